/*
 * Reads xlsx workbooks: zip members are inflated in chunks, pushed through expat and turned into
 * rows of display text. Opening follows the relationships from the archive root to the workbook,
 * then lists its sheets and works out which cell styles mean dates. Sheet rows are streamed later,
 * on request, and the shared strings are loaded when a cell or a search first needs them, which
 * can happen in the middle of a sheet pass. Three counters bound the work: bytes inflated per
 * workbook, expat memory per thread and shared strings per process.
 */
#include "search/xlsx_reader.hpp"

#include "core/text.hpp"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace meridora::search {

namespace {

// One read from the archive and one expat buffer. XmlPass::run casts the byte count to int, so the
// size has to stay within that range.
constexpr std::size_t CHUNK = 256 * 1024;
constexpr std::uint32_t MAX_COLUMNS = 16384;  // column XFD

// Being noreturn lets callers test a value, call this and then use the value without an else
// branch.
[[noreturn]] void damaged(const std::string& why) { throw XlsxDamaged(why); }

// The name after a namespace prefix ("x:row" -> "row").
std::string_view local_name(const XML_Char* name) {
    std::string_view n(name);
    auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Walks expat's array of name and value pairs, which ends with a null name. Prefixes are ignored,
// so "r:id" is found as "id". The returned pointer belongs to expat and is good only during the
// callback, so handlers copy what they keep.
const XML_Char* attribute(const XML_Char** atts, std::string_view wanted) {
    for (; atts[0]; atts += 2)
        if (local_name(atts[0]) == wanted) return atts[1];
    return nullptr;
}

// "_x000D_" in stored text stands for the character U+000D.
std::string decode_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // The escape is seven characters long: '_', 'x', four digits, '_'. The length test comes
        // before the look at s[i + 6], so a cut-off escape at the end of the text is copied as it
        // stands.
        if (s[i] == '_' && i + 7 <= s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            unsigned value = 0;
            auto [end, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, value, 16);
            // Parsing must end exactly after the fourth digit, or something like "_x0G00_" would
            // pass as a short number. Surrogate values are no characters on their own and cannot
            // be written as UTF-8, so such an escape stays as literal text.
            if (ec == std::errc() && end == s.data() + i + 6 && (value < 0xD800 || value > 0xDFFF)) {
                append_utf8(out, static_cast<char32_t>(value));
                // Decoded output is not scanned again. "_x005F_x000D_" gives "_" from its first
                // seven characters, and the remaining "x000D_" is copied, so the result is the
                // literal text "_x000D_".
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Decodes just the tail of `text` from `from` on, which lets callers finish one string at the end
// of a shared arena. The decoded copy is built first because the source view points into the
// string being replaced. The search for "_x" spares ordinary text that copy.
void decode_escapes_in_place(std::string& text, std::size_t from) {
    if (std::string_view(text).substr(from).find("_x") == std::string_view::npos) return;
    std::string decoded = decode_escapes(std::string_view(text).substr(from));
    text.replace(from, std::string::npos, decoded);
}

// Joins a relationship target to the folder of the part that names it.
std::string resolve_target(const std::string& source_part, const std::string& target) {
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        // With source "xl/workbook.xml" and target "worksheets/sheet1.xml" the path is
        // "xl/worksheets/sheet1.xml". An empty source, used for the archive root, has no folder
        // and leaves the target alone.
        auto slash = source_part.rfind('/');
        path = (slash == std::string::npos ? std::string() : source_part.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive so that a path ending in '/' yields one last empty segment, which is
    // dropped; the step to end + 1 then passes the size and ends the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            // A ".." at the root has nothing to remove and is ignored, so the result cannot climb
            // above the archive root.
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// The part holding the relationships of `part` ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
std::string rels_part_of(const std::string& part) {
    // An empty part name gives "_rels/.rels", the relationships of the package itself; open()
    // starts from there.
    auto slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Built-in number formats that show dates or times.
void builtin_date_kind(unsigned id, bool& date, bool& time) {
    date = (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
           (id >= 50 && id <= 58);
    time = (id >= 18 && id <= 22) || (id >= 32 && id <= 35) || (id >= 45 && id <= 47);
}

// A custom format shows a date when, outside quoted text, escapes and
// bracketed codes (colours, locales), it uses day, month or year codes; "m"
// next to hours or seconds ("h:mm", "mm:ss") means minutes.
void custom_date_kind(std::string_view code, bool& date, bool& time) {
    // The flags gather over the whole code and are judged after the loop, so the order of the
    // codes does not matter. "h:mm" sets h and m, giving a time and no date; "yyyy-mm-dd hh:mm"
    // gives both; "mmm" alone gives a date.
    bool y = false, d = false, m = false, h = false, s = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Setting bit 0x20 lowers ASCII letters, so "YYYY" and "yyyy" count alike. The punctuation
        // tests below use the original character.
        char c = static_cast<char>(code[i] | 0x20);
        if (code[i] == '"') {
            auto end = code.find('"', i + 1);
            // An unclosed quote or bracket ends the scan, and the codes seen before it still
            // count.
            if (end == std::string_view::npos) break;
            i = end;
        } else if (code[i] == '\\' || code[i] == '_' || code[i] == '*') {
            // These three take the next character as a literal, a width or a fill, so it must not
            // be read as a date code.
            ++i;
        } else if (code[i] == '[') {
            auto end = code.find(']', i);
            if (end == std::string_view::npos) break;
            char first = end > i + 1 ? static_cast<char>(code[i + 1] | 0x20) : '\0';
            if (first != 'h' && first != 'm' && first != 's') i = end;  // elapsed [h], [mm], [ss] are times
        } else {
            y = y || c == 'y';
            d = d || c == 'd';
            m = m || c == 'm';
            h = h || c == 'h';
            s = s || c == 's';
        }
    }
    time = h || s;
    date = y || d || (m && !time);
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian calendar).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Division in C++ rounds toward zero; the shift for negative values makes it round down, which
    // keeps `doe` within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next civil
    // year.
    if (m <= 2) ++y;
}

// --- The archive ---------------------------------------------------------------

struct ZipDeleter {
    // Discarding closes the archive without writing anything back.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// One member inflated in chunks, within its bounds.
class MemberStream {
public:
    // `inflated` counts every byte inflated for the workbook, against `limits.max_workbook_bytes`.
    MemberStream(zip_t* zip, const std::string& name, std::uint64_t max_bytes, const XlsxLimits& limits,
                 std::uint64_t& inflated)
        : name_(name), inflated_(inflated), workbook_limit_(limits.max_workbook_bytes) {
        // The index is looked up once and used for both the size check and the opening, so the
        // limits apply to the very entry that is read.
        zip_int64_t index = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) damaged("brak części " + name);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
            damaged("nie można odczytać części " + name);
        declared_ = st.size;
        if (declared_ > max_bytes) damaged("część " + name + " jest za duża");
        // Small members may compress as well as they like; the ratio counts only above the floor.
        // The division truncates, so 100.9 is compared as 100, and a compressed size of 0 is
        // treated as 1 to avoid dividing by zero.
        if (declared_ > limits.ratio_floor_bytes && declared_ / std::max<std::uint64_t>(st.comp_size, 1) > limits.max_ratio)
            damaged("część " + name + " ma nieprawdopodobny stopień kompresji");
        file_.reset(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
        if (!file_) damaged(std::string("nie można otworzyć części ") + name + ": " + zip_strerror(zip));
    }

    // Bytes read into `buf`; 0 at the end.
    std::size_t read(char* buf, std::size_t size) {
        zip_int64_t n = zip_fread(file_.get(), buf, size);
        if (n < 0) damaged("uszkodzona część " + name_ + ": " + zip_file_strerror(file_.get()));
        read_ += static_cast<std::uint64_t>(n);
        // The counter is shared by all passes over the workbook and is not reset, so reading the
        // same sheet twice counts its bytes twice.
        inflated_ += static_cast<std::uint64_t>(n);
        if (inflated_ > workbook_limit_) damaged("skoroszyt rozpakowuje się do zbyt wielu danych");
        // A header that understates the size must not let a bomb through.
        if (read_ > declared_) damaged("część " + name_ + " jest dłuższa, niż podaje archiwum");
        // Zero bytes mean the end, and only there can a member that is too short be told from one
        // still being read. A caller that stops early does not reach this check.
        if (n == 0 && read_ != declared_) damaged("część " + name_ + " jest krótsza, niż podaje archiwum");
        return static_cast<std::size_t>(n);
    }

private:
    std::string name_;
    std::unique_ptr<zip_file_t, ZipFileDeleter> file_;
    std::uint64_t declared_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t& inflated_;
    std::uint64_t workbook_limit_;
};

// --- Bounded memory for the XML parser -------------------------------------------

// Expat holds a start tag or a run of text whole; its allocations on this
// thread (nested passes included) are counted against a cap, and over it
// the parser fails as out of memory, which reads as a damaged part.
struct ParserMemory {
    // Counts the sizes asked for, without the headers. It is per thread, so a parser has to be
    // freed on the thread that allocated for it; XmlPass lives within one call and meets this.
    std::uint64_t used = 0;
    std::uint64_t cap = UINT64_MAX;
};
thread_local ParserMemory parser_memory;

// Room in front of the block for its size. It is a whole alignment unit, so the pointer handed to
// expat stays aligned for any ordinary type.
constexpr std::size_t HEADER = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;

void* counted_malloc(std::size_t n) {
    // The inner min makes the remaining room 0 instead of wrapping round when `used` exceeds the
    // cap. With cap 100 and used 120, a request for 1 byte is refused.
    if (n > parser_memory.cap - std::min(parser_memory.cap, parser_memory.used)) return nullptr;
    auto* p = static_cast<char*>(std::malloc(n + HEADER));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    parser_memory.used += n;
    return p + HEADER;
}

void counted_free(void* user) {
    if (!user) return;
    char* p = static_cast<char*>(user) - HEADER;
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    parser_memory.used -= std::min<std::uint64_t>(n, parser_memory.used);
    std::free(p);
}

// Only growth is held to the cap, by the difference in size. On failure the old block stays valid
// and stays counted, as the realloc contract requires.
void* counted_realloc(void* user, std::size_t n) {
    if (!user) return counted_malloc(n);
    char* p = static_cast<char*>(user) - HEADER;
    std::size_t old;
    std::memcpy(&old, p, sizeof old);
    if (n > old && n - old > parser_memory.cap - std::min(parser_memory.cap, parser_memory.used)) return nullptr;
    auto* q = static_cast<char*>(std::realloc(p, n + HEADER));
    if (!q) return nullptr;
    // realloc carried the old header over, so the new size has to be written before the next free
    // or realloc reads it.
    std::memcpy(q, &n, sizeof n);
    parser_memory.used = parser_memory.used - std::min<std::uint64_t>(old, parser_memory.used) + n;
    return q + HEADER;
}

const XML_Memory_Handling_Suite COUNTED_MEMORY = {counted_malloc, counted_realloc, counted_free};

// --- XML through expat ---------------------------------------------------------

// Handler: start(name, atts), end(name), text(s, len); any may throw. Returns
// false once the handler asked to stop (`stop()`), true at the document's end.
template <class Handler>
class XmlPass {
public:
    // The parser is created without namespace processing, so names arrive with their prefixes and
    // the callbacks strip them through local_name. The handler is held by reference and must
    // outlive the pass.
    XmlPass(Handler& h, std::uint64_t max_parser_bytes)
        : h_(h), parser_(XML_ParserCreate_MM(nullptr, &COUNTED_MEMORY, nullptr)) {
        if (!parser_) throw std::bad_alloc();
        parser_memory.cap = max_parser_bytes;
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlPass::on_start, &XmlPass::on_end);
        XML_SetCharacterDataHandler(parser_, &XmlPass::on_text);
        // Workbook parts never carry a document type; refusing it refuses every entity definition.
        XML_SetStartDoctypeDeclHandler(parser_, &XmlPass::on_doctype);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~XmlPass() { XML_ParserFree(parser_); }
    XmlPass(const XmlPass&) = delete;
    XmlPass& operator=(const XmlPass&) = delete;

    // Called from inside a handler callback. XML_FALSE makes the stop final, and expat then
    // reports an error status, which run() tells from real errors by `stopped_`.
    void stop() {
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    bool run(MemberStream& in, const std::string& part) {
        for (;;) {
            // Reading straight into expat's own buffer saves a copy. The buffer also has to hold
            // an unfinished token from earlier chunks, so an overlong tag or the memory cap shows
            // up here as null.
            void* buf = XML_GetBuffer(parser_, CHUNK);
            if (!buf) damaged("część " + part + " ma element za długi do odczytania");
            std::size_t n = in.read(static_cast<char*>(buf), CHUNK);
            if (XML_ParseBuffer(parser_, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
                // The order matters: a handler's exception and a requested stop both come back as
                // a parse error, and only what remains is faulty XML.
                if (error_) std::rethrow_exception(error_);
                if (stopped_) return false;
                damaged("błąd XML w części " + part + ": " + XML_ErrorString(XML_GetErrorCode(parser_)) +
                        " (wiersz " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ")");
            }
            // The empty read has already been passed to expat as the final chunk, which is what
            // makes it report a document that ends too early.
            if (n == 0) return true;
        }
    }

private:
    template <class F>
    static void guarded(void* ud, F&& f) {
        auto* self = static_cast<XmlPass*>(ud);
        if (self->error_ || self->stopped_) return;
        try {
            f(self->h_);
        } catch (...) {
            self->error_ = std::current_exception();
            XML_StopParser(self->parser_, XML_FALSE);
        }
    }
    static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
        guarded(ud, [&](Handler& h) { h.start(local_name(name), atts); });
    }
    static void on_end(void* ud, const XML_Char* name) {
        guarded(ud, [&](Handler& h) { h.end(local_name(name)); });
    }
    static void on_text(void* ud, const XML_Char* s, int len) {
        guarded(ud, [&](Handler& h) { h.text(s, static_cast<std::size_t>(len)); });
    }
    static void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        guarded(ud, [](Handler&) { damaged("część skoroszytu z deklaracją DOCTYPE"); });
    }

    Handler& h_;
    XML_Parser parser_;
    bool stopped_ = false;
    std::exception_ptr error_;
};

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// The relationship types the reader follows; all others are passed over
// unkept, so a part listing millions of relationships costs no memory.
bool followed_type(std::string_view type) {
    // Only the end of the type is compared, because the URI in front of it differs between the
    // transitional and strict forms of the format.
    for (std::string_view end : {"/officeDocument", "/worksheet", "/sharedStrings", "/styles"})
        if (type.ends_with(end)) return true;
    return false;
}

struct RelsHandler {
    std::string source;
    std::size_t max_kept;
    std::map<std::string, Relationship> by_id;
    void start(std::string_view name, const XML_Char** atts) {
        if (name != "Relationship") return;
        const char* id = attribute(atts, "Id");
        const char* type = attribute(atts, "Type");
        const char* target = attribute(atts, "Target");
        const char* mode = attribute(atts, "TargetMode");
        // External targets lie outside the archive and are not parts, so they are dropped along
        // with incomplete entries.
        if (!id || !type || !target || (mode && std::string_view(mode) == "External")) return;
        if (!followed_type(type)) return;
        if (by_id.size() >= max_kept) damaged("za dużo odnośników w części " + source);
        // emplace keeps the first relationship when an id is repeated.
        by_id.emplace(id, Relationship{type, resolve_target(source, target)});
    }
    void end(std::string_view) {}
    void text(const char*, std::size_t) {}
};

struct WorkbookHandler {
    std::size_t max_sheets;
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
    bool date1904 = false;
    void start(std::string_view name, const XML_Char** atts) {
        if (name == "sheet") {
            const char* n = attribute(atts, "name");
            // This matches "r:id" by its local name and not "sheetId". The value is a key into the
            // workbook's relationships, resolved later in open().
            const char* id = attribute(atts, "id");
            if (!n || !id) damaged("arkusz bez nazwy lub odnośnika");
            if (sheets.size() >= max_sheets) damaged("skoroszyt ma za dużo arkuszy");
            sheets.emplace_back(n, id);
        } else if (name == "workbookPr") {
            const char* d = attribute(atts, "date1904");
            // An absent attribute means the 1900 date system.
            date1904 = d && (std::string_view(d) == "1" || std::string_view(d) == "true");
        }
    }
    void end(std::string_view) {}
    void text(const char*, std::size_t) {}
};

// Which cell formats show dates and times.
// A spreadsheet allows 64 000 cell formats and format codes of 255 characters.
constexpr std::size_t MAX_FORMATS = 1 << 17;
constexpr std::size_t MAX_FORMAT_CODE_BYTES = 4096;

struct StylesHandler {
    std::map<unsigned, std::string> custom;
    std::vector<unsigned> xf_formats;
    // Cells refer to the list inside cellXfs by position. Other lists in the styles part also hold
    // "xf" elements, and counting those would shift every index.
    bool in_cell_xfs = false;
    void start(std::string_view name, const XML_Char** atts) {
        if (name == "numFmt") {
            const char* id = attribute(atts, "numFmtId");
            const char* code = attribute(atts, "formatCode");
            unsigned v = 0;
            if (!id || !code || std::from_chars(id, id + std::strlen(id), v).ec != std::errc()) return;
            if (custom.size() >= MAX_FORMATS || std::strlen(code) > MAX_FORMAT_CODE_BYTES)
                damaged("nieprawidłowe formaty liczb w stylach");
            // A repeated id takes the last code.
            custom[v] = code;
        } else if (name == "cellXfs") {
            in_cell_xfs = true;
        } else if (name == "xf" && in_cell_xfs) {
            if (xf_formats.size() >= MAX_FORMATS) damaged("za dużo formatów komórek w stylach");
            const char* id = attribute(atts, "numFmtId");
            unsigned v = 0;
            if (id) std::from_chars(id, id + std::strlen(id), v);
            // An entry with a missing or unreadable id is stored as format 0 and not skipped, so
            // later entries keep their positions.
            xf_formats.push_back(v);
        }
    }
    void end(std::string_view name) {
        if (name == "cellXfs") in_cell_xfs = false;
    }
    void text(const char*, std::size_t) {}
};

// Shared strings: one arena of text and where each string starts.
struct SharedStrings {
    std::string arena;
    std::vector<std::size_t> starts{0};
    std::string_view at(std::size_t i) const {
        return std::string_view(arena).substr(starts[i], starts[i + 1] - starts[i]);
    }
    std::size_t size() const { return starts.size() - 1; }
};

// One cell's text: 32 767 characters of up to four bytes, and room for
// "_xHHHH_" escapes, which take seven bytes for one character.
constexpr std::size_t MAX_STRING_BYTES = 32767 * 7;

// A string may be spread over several runs, each with its own "t", and expat may split one run
// over several calls; the pieces are simply appended. Text within "rPh", the phonetic reading, is
// left out.
struct SharedStringsHandler {
    SharedStrings& sst;
    std::uint64_t max_bytes;  // text and index together
    int in_t = 0;
    int in_rph = 0;
    std::size_t si_start = 0;
    void start(std::string_view name, const XML_Char**) {
        if (name == "si") si_start = sst.arena.size();
        else if (name == "t") ++in_t;
        else if (name == "rPh") ++in_rph;
    }
    void end(std::string_view name) {
        if (name == "t") --in_t;
        else if (name == "rPh") --in_rph;
        else if (name == "si") {
            // Decoding waits for the end of the string, because an escape may be cut in two
            // between text calls.
            decode_escapes_in_place(sst.arena, si_start);
            // An empty "si" adds an entry too, so the indexes stored in cells stay right.
            sst.starts.push_back(sst.arena.size());
            check();
        }
    }
    void text(const char* s, std::size_t n) {
        if (in_t == 0 || in_rph != 0) return;
        // Checked before appending, so a single string cannot grow the arena far past what a cell
        // can hold.
        if (sst.arena.size() - si_start + n > MAX_STRING_BYTES) damaged("tekst wspólny dłuższy niż komórka");
        sst.arena.append(s, n);
        check();
    }
    void check() const {
        if (sst.arena.size() + sst.starts.size() * sizeof(std::size_t) > max_bytes)
            damaged("za dużo tekstów wspólnych");
    }
};

// The memory all readers of the process may hold in shared strings at once.
// A reader takes its share before it loads them and returns it when it is
// destroyed; it takes it whole, so two readers never wait on each other's rest.
class SharedStringsBudget {
public:
    // Blocks until the whole share is free, which may mean until other readers are destroyed. The
    // return value is what was really taken and is what must be given back.
    std::uint64_t take(std::uint64_t wanted, std::uint64_t total) {
        std::unique_lock lock(mutex_);
        // The largest bound any reader was given is the budget.
        if (total > total_) {
            // Only the increase is added, since part of the old total may be out. With a total of
            // 100 and 60 taken, a reader bringing 150 raises the free amount from 40 to 90.
            free_ += total - total_;
            total_ = total;
        }
        // Without this clip a request above the whole budget would wait for ever.
        wanted = std::min(wanted, total);
        freed_.wait(lock, [&] { return free_ >= wanted; });
        free_ -= wanted;
        return wanted;
    }
    void give_back(std::uint64_t n) {
        if (n == 0) return;
        {
            std::lock_guard lock(mutex_);
            free_ += n;
        }
        // Waiters want different amounts, so waking just one could pick a reader that still has to
        // wait while another could go on.
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t free_ = 0, total_ = 0;
};

SharedStringsBudget& shared_strings_budget() {
    static SharedStringsBudget budget;
    return budget;
}

}  // namespace

// --- Text forms ------------------------------------------------------------------

std::string number_text(double value) {
    if (value == 0) return "0";  // no "-0"
    // Fixed notation writes out the zeros of very large and very small values. The longest double
    // needs under 330 characters, so the buffer holds any of them.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string out(buf, res.ec == std::errc() ? res.ptr : buf);
    // The texts use a decimal comma: 1234.5 becomes "1234,5".
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

// Turns a day count with a fraction into "YYYY-MM-DD", "HH:MM:SS" or both. In the 1900 system
// 44320.520833333336 gives day 44320 and 45000 seconds, so "2021-05-04 12:30:00". An empty result
// tells number_cell to fall back to a plain number.
std::string serial_date_text(double serial, bool date1904, bool with_date, bool with_time) {
    // Beyond 9999-12-31 or before the epoch the value is shown as a number.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) return {};
    // Rounding to whole seconds comes before the split into day and time, so a value a hair below
    // midnight carries into the next day: 44319.999999 becomes 2021-05-04 00:00:00.
    auto total_seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    std::int64_t days = total_seconds / 86400;
    std::int64_t secs = total_seconds % 86400;
    char buf[48];
    std::string out;
    if (with_date) {
        std::int64_t y;
        unsigned m, d;
        if (date1904) {
            civil_from_days(days - 24107, y, m, d);  // 1904-01-01 is day 0
        } else if (days == 60) {
            y = 1900, m = 2, d = 29;  // the 1900 system's leap day that never was
        } else {
            // The invented day 60 makes later serials one too high, hence two offsets: serial 1
            // gives -25567, which is 1900-01-01, and serial 61 gives -25508, which is 1900-03-01.
            civil_from_days(days - (days < 60 ? 25568 : 25569), y, m, d);
            // Day 0 is shown as 1900-01-00, the way the 1900 system writes it, and not as the last
            // day of 1899.
            if (days == 0) y = 1900, m = 1, d = 0;
        }
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
        out = buf;
    }
    if (with_time) {
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                      static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
        out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
}

// --- The reader --------------------------------------------------------------------

namespace {

enum class CellType { number, shared, inline_text, text, boolean, error, iso_date };

struct DateKind {
    bool date = false;
    bool time = false;
};

}  // namespace

// All state of one open workbook. Reading changes it (the inflated count, the shared strings), so
// one reader must not be used by two threads at once.
struct XlsxReader::Impl {
    // The share is 0 if the strings were never loaded, and giving back 0 does nothing.
    ~Impl() { shared_strings_budget().give_back(sst_share); }

    XlsxLimits limits;
    std::uint64_t inflated = 0;  // bytes inflated for this workbook so far
    std::uint64_t sst_share = 0;  // taken from the process's shared strings budget
    std::unique_ptr<zip_t, ZipDeleter> zip;
    std::vector<XlsxSheet> sheets;
    std::string sst_part;
    bool sst_loaded = false;
    SharedStrings sst;
    bool date1904 = false;
    std::vector<DateKind> xf_dates;  // by cell style index

    template <class Handler>
    void parse_part(const std::string& part, Handler& h, std::uint64_t max_bytes) {
        MemberStream in(zip.get(), part, max_bytes, limits, inflated);
        XmlPass<Handler> pass(h, limits.max_parser_bytes);
        pass.run(in, part);
    }

    std::map<std::string, Relationship> relationships(const std::string& part) {
        // Allows one relationship per sheet and three more, for the workbook, the shared strings
        // and the styles.
        RelsHandler h{part, limits.max_sheets + 3, {}};
        parse_part(rels_part_of(part), h, limits.max_part_bytes);
        return std::move(h.by_id);
    }

    void open(const std::filesystem::path& path) {
        int err = 0;
#if defined(_WIN32)
        zip_error_t ze;
        zip_error_init(&ze);
        zip_source_t* src = zip_source_win32w_create(path.c_str(), 0, -1, &ze);
        zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
        // A successful open takes over the source; after a failed one it still belongs to the
        // caller and has to be freed here.
        if (!z && src) zip_source_free(src);
        err = zip_error_code_zip(&ze);
        zip_error_fini(&ze);
#else
        zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
#endif
        if (!z) {
            zip_error_t ze2;
            // Both platform branches leave their result in `err`, so the message is built in one
            // place.
            zip_error_init_with_code(&ze2, err);
            std::string why = zip_error_strerror(&ze2);
            zip_error_fini(&ze2);
            damaged("nie można otworzyć archiwum: " + why);
        }
        zip.reset(z);

        std::string workbook_part;
        for (const auto& [id, rel] : relationships(""))
            if (rel.type.ends_with("/officeDocument")) workbook_part = rel.target;
        if (workbook_part.empty()) damaged("brak skoroszytu w archiwum");

        WorkbookHandler wb{limits.max_sheets, {}, false};
        parse_part(workbook_part, wb, limits.max_part_bytes);
        date1904 = wb.date1904;
        // The workbook's relationships are read after the workbook itself; sheets name only ids,
        // and these are matched to parts below, in workbook order.
        auto rels = relationships(workbook_part);
        std::string styles_part;
        for (const auto& [id, rel] : rels) {
            if (rel.type.ends_with("/sharedStrings")) sst_part = rel.target;
            if (rel.type.ends_with("/styles")) styles_part = rel.target;
        }
        // Each part is read once, however many sheet names point to it (in
        // any letter case: members are found without regard to it).
        std::set<zip_int64_t> members;
        for (const auto& [name, id] : wb.sheets) {
            auto it = rels.find(id);
            if (it == rels.end()) damaged("arkusz " + name + " bez części");
            if (!it->second.type.ends_with("/worksheet")) continue;
            zip_int64_t member = zip_name_locate(zip.get(), it->second.target.c_str(), ZIP_FL_NOCASE);
            // A part missing from the archive has no index and stays in the list, so the error
            // appears when that sheet is read and not at opening.
            if (member >= 0 && !members.insert(member).second) continue;
            sheets.push_back({name, it->second.target});
        }
        if (!styles_part.empty()) load_styles(styles_part);
    }

    void load_styles(const std::string& part) {
        StylesHandler h;
        parse_part(part, h, limits.max_part_bytes);
        xf_dates.reserve(h.xf_formats.size());
        // The formats are resolved only after the pass, so the order of number formats and cell
        // formats in the part is of no consequence. A custom code takes precedence over the
        // built-in meaning of the same id.
        for (unsigned id : h.xf_formats) {
            DateKind k;
            auto it = h.custom.find(id);
            if (it != h.custom.end()) custom_date_kind(it->second, k.date, k.time);
            else builtin_date_kind(id, k.date, k.time);
            xf_dates.push_back(k);
        }
    }

    // Loads on first use, so a workbook whose shared strings are never asked for does not wait for
    // the budget. Without such a part the table is empty, and any index into it is rejected by
    // end_cell.
    const SharedStrings& shared_strings() {
        if (!sst_loaded) {
            if (!sst_part.empty()) {
                // The strings hold less than their XML: its size, within the bound, is the share.
                zip_stat_t st;
                zip_stat_init(&st);
                std::uint64_t wanted = limits.max_shared_strings_bytes;
                if (zip_stat(zip.get(), sst_part.c_str(), ZIP_FL_NOCASE, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
                    wanted = std::min<std::uint64_t>(wanted, 2 * st.size + (1 << 20));
                // The share is stored before parsing starts, so the destructor returns it even if
                // the part proves damaged. It is also the bound the handler enforces.
                sst_share = shared_strings_budget().take(wanted, limits.max_shared_strings_bytes);
                SharedStringsHandler h{sst, sst_share};
                parse_part(sst_part, h, limits.max_shared_strings_part_bytes);
            }
            sst_loaded = true;
        }
        return sst;
    }
};

namespace {

// Reads the rows of one sheet: the state of the element walk and the row being built.
class SheetHandler {
public:
    SheetHandler(XlsxReader::Impl& wb, const std::function<bool(const XlsxRow&)>& on_row)
        : wb_(wb), on_row_(on_row) {}

    // The pass needs the handler at construction, so the link back is set afterwards. It has to be
    // set before the pass runs, since end_row uses it to stop.
    void set_pass(XmlPass<SheetHandler>* pass) { pass_ = pass; }

    void start(std::string_view name, const XML_Char** atts) {
        switch (name.size()) {
            case 1:
                if (name[0] == 'c' && in_row_) start_cell(atts);
                else if (name[0] == 'v' && in_cell_) in_v_ = true;
                else if (name[0] == 't' && in_is_) ++in_t_;
                break;
            case 2:
                if (name == "is" && in_cell_) in_is_ = true;
                break;
            case 3:
                if (name == "row") start_row(atts);
                else if (name == "rPh") ++in_rph_;
                break;
            default:
                break;
        }
    }

    void end(std::string_view name) {
        switch (name.size()) {
            case 1:
                if (name[0] == 'c' && in_cell_) end_cell();
                else if (name[0] == 'v') in_v_ = false;
                else if (name[0] == 't' && in_t_ > 0) --in_t_;
                break;
            case 2:
                if (name == "is") in_is_ = false;
                break;
            case 3:
                if (name == "row" && in_row_) end_row();
                else if (name == "rPh" && in_rph_ > 0) --in_rph_;
                break;
            default:
                break;
        }
    }

    void text(const char* s, std::size_t n) {
        // Only values and inline strings are kept; formula text, for one, falls outside both and
        // is dropped.
        if (in_v_ || (in_is_ && in_t_ > 0 && in_rph_ == 0)) {
            arena_.append(s, n);
            if (arena_.size() > wb_.limits.max_row_bytes) damaged("wiersz arkusza jest za długi");
        }
    }

private:
    static std::uint32_t parse_uint(const char* s) {
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(s, s + std::strlen(s), v);
        if (ec != std::errc()) damaged(std::string("nieprawidłowa liczba: ") + s);
        return v;
    }

    void start_row(const XML_Char** atts) {
        in_row_ = true;
        const char* r = attribute(atts, "r");
        // A row without a number follows the one before it, and the first such row is 1.
        row_number_ = r ? parse_uint(r) : row_number_ + 1;
        next_column_ = 0;
        arena_.clear();
        spans_.clear();
    }

    void start_cell(const XML_Char** atts) {
        in_cell_ = true;
        in_v_ = in_is_ = false;
        in_t_ = in_rph_ = 0;
        cell_start_ = arena_.size();
        // A cell without an address takes the column after the previous cell.
        std::uint32_t column = next_column_;
        type_ = CellType::number;
        style_ = 0;
        for (; atts[0]; atts += 2) {
            std::string_view key = local_name(atts[0]);
            const char* value = atts[1];
            if (key == "r") {
                column = 0;
                const char* p = value;
                for (; *p >= 'A' && *p <= 'Z'; ++p) {
                    // Letters are digits in base 26 counted from 1. "AB12" gives 1, then 1 * 26 +
                    // 2 = 28, and the decrement below makes it the zero-based column 27. The row
                    // digits are not read. Checking the limit at each letter keeps a long address
                    // from overflowing.
                    column = column * 26 + static_cast<std::uint32_t>(*p - 'A' + 1);
                    if (column > MAX_COLUMNS) damaged(std::string("nieprawidłowy adres komórki: ") + value);
                }
                if (p == value) damaged(std::string("nieprawidłowy adres komórki: ") + value);
                --column;
            } else if (key == "t") {
                std::string_view t(value);
                type_ = t == "s"           ? CellType::shared
                        : t == "inlineStr" ? CellType::inline_text
                        : t == "str"       ? CellType::text
                        : t == "b"         ? CellType::boolean
                        : t == "e"         ? CellType::error
                        : t == "d"         ? CellType::iso_date
                                           : CellType::number;
            } else if (key == "s") {
                style_ = parse_uint(value);
            }
        }
        // The address loop already bounds explicit columns; this catches a cell without an address
        // that follows the last column.
        if (column >= MAX_COLUMNS) damaged("komórka poza ostatnią kolumną");
        column_ = column;
        next_column_ = column + 1;
    }

    void end_cell() {
        in_cell_ = in_v_ = in_is_ = false;
        std::string_view raw = std::string_view(arena_).substr(cell_start_);
        switch (type_) {
            case CellType::shared: {
                if (raw.empty()) break;
                // The first such cell may start a second parser while this sheet's parser waits in
                // its callback. `raw` stays valid, as the strings go into an arena of their own.
                const auto& sst = wb_.shared_strings();
                std::size_t index = 0;
                auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), index);
                if (ec != std::errc() || p != raw.data() + raw.size() || index >= sst.size())
                    damaged("odnośnik do nieistniejącego tekstu wspólnego");
                std::string_view s = sst.at(index);
                arena_.resize(cell_start_);
                arena_.append(s);
                break;
            }
            case CellType::inline_text:
                decode_escapes_in_place(arena_, cell_start_);
                break;
            case CellType::boolean:
                // Any other value stays as stored.
                if (raw == "1" || raw == "0") replace_cell(raw == "1" ? "PRAWDA" : "FAŁSZ");
                break;
            case CellType::number:
                number_cell(raw);
                break;
            case CellType::iso_date:
                iso_date_cell(raw);
                break;
            case CellType::text:
            case CellType::error:
                break;
        }
        // Checked again after text(), because a short index may have been replaced by a long
        // shared string.
        if (arena_.size() > wb_.limits.max_row_bytes) damaged("wiersz arkusza jest za długi");
        // Empty cells leave no span, so the row simply lacks those columns.
        if (arena_.size() > cell_start_) spans_.push_back({column_, cell_start_, arena_.size() - cell_start_});
    }

    void replace_cell(std::string_view text) {
        // The copy is needed because `text` may point into the very part of the arena that is
        // about to be cut off.
        std::string copy(text);
        arena_.resize(cell_start_);
        arena_.append(copy);
    }

    void number_cell(std::string_view raw) {
        if (raw.empty()) return;
        double value = 0;
        // The whole text must be consumed. Scientific notation such as "1E-3" is accepted.
        auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
        // Text that is no finite number stays as stored.
        if (ec != std::errc() || p != raw.data() + raw.size() || !std::isfinite(value)) return;
        std::string text;
        // A style index beyond the list is treated as having no date format.
        if (style_ < wb_.xf_dates.size() && (wb_.xf_dates[style_].date || wb_.xf_dates[style_].time))
            text = serial_date_text(value, wb_.date1904, wb_.xf_dates[style_].date, wb_.xf_dates[style_].time);
        if (text.empty()) text = number_text(value);
        replace_cell(text);
    }

    // "2021-05-04T12:30:00" as a date form; anything else stays as stored.
    void iso_date_cell(std::string_view raw) {
        auto digits = [&](std::size_t from, std::size_t n) {
            if (raw.size() < from + n) return false;
            for (std::size_t i = from; i < from + n; ++i)
                if (raw[i] < '0' || raw[i] > '9') return false;
            return true;
        };
        if (!(digits(0, 4) && raw.size() >= 10 && raw[4] == '-' && digits(5, 2) && raw[7] == '-' && digits(8, 2)))
            return;
        std::string text(raw.substr(0, 10));
        // A time of midnight is left out, so a plain day shows without "00:00:00". Anything after
        // the seconds is dropped.
        if (raw.size() >= 19 && raw[10] == 'T' && digits(11, 2) && raw[13] == ':' && digits(14, 2) &&
            raw[16] == ':' && digits(17, 2) && raw.substr(11, 8) != "00:00:00")
            text += " " + std::string(raw.substr(11, 8));
        replace_cell(text);
    }

    void end_row() {
        in_row_ = false;
        // Cells normally come in column order, so the sort is seldom needed. It is stable, which
        // keeps cells with the same column in file order.
        if (!std::is_sorted(spans_.begin(), spans_.end(),
                            [](const Span& a, const Span& b) { return a.column < b.column; }))
            std::stable_sort(spans_.begin(), spans_.end(),
                             [](const Span& a, const Span& b) { return a.column < b.column; });
        // Views are made only now, when the arena has stopped growing. The next row clears the
        // arena, so they last no longer than the callback below.
        cells_.clear();
        for (const auto& s : spans_)
            cells_.push_back({s.column, std::string_view(arena_).substr(s.offset, s.length)});
        // A false answer ends the sheet early without an error. An exception from the callback is
        // caught in XmlPass and thrown again from run().
        if (!on_row_(XlsxRow{row_number_, cells_})) pass_->stop();
    }

    struct Span {
        std::uint32_t column;
        std::size_t offset;
        std::size_t length;
    };

    XlsxReader::Impl& wb_;
    const std::function<bool(const XlsxRow&)>& on_row_;
    XmlPass<SheetHandler>* pass_ = nullptr;
    bool in_row_ = false, in_cell_ = false, in_v_ = false, in_is_ = false;
    int in_t_ = 0, in_rph_ = 0;
    std::uint32_t row_number_ = 0, next_column_ = 0, column_ = 0, style_ = 0;
    CellType type_ = CellType::number;
    std::size_t cell_start_ = 0;
    std::string arena_;
    std::vector<Span> spans_;
    std::vector<XlsxCell> cells_;
};

}  // namespace

XlsxReader::XlsxReader(const std::filesystem::path& path, XlsxLimits limits) : impl_(std::make_unique<Impl>()) {
    // The limits must be in place before opening, which already reads parts against them.
    impl_->limits = limits;
    impl_->open(path);
}

// Defined here because destroying the unique_ptr needs the complete Impl.
XlsxReader::~XlsxReader() = default;

const std::vector<XlsxSheet>& XlsxReader::sheets() const { return impl_->sheets; }

void XlsxReader::read_rows(std::size_t sheet, const std::function<bool(const XlsxRow&)>& on_row) {
    // An index outside the list throws std::out_of_range.
    const auto& part = impl_->sheets.at(sheet).member;
    MemberStream in(impl_->zip.get(), part, impl_->limits.max_sheet_bytes, impl_->limits, impl_->inflated);
    SheetHandler h(*impl_, on_row);
    XmlPass<SheetHandler> pass(h, impl_->limits.max_parser_bytes);
    h.set_pass(&pass);
    pass.run(in, part);
}

// Hands over the inflated XML as it is, without parsing. Chunk borders fall anywhere, even inside
// a tag or a character, so a search has to carry text over between calls. A view is good only
// during its call, as the buffer is reused.
void XlsxReader::read_sheet_bytes(std::size_t sheet, const std::function<bool(std::string_view)>& on_chunk) {
    const auto& part = impl_->sheets.at(sheet).member;
    MemberStream in(impl_->zip.get(), part, impl_->limits.max_sheet_bytes, impl_->limits, impl_->inflated);
    std::string buf(CHUNK, '\0');
    for (;;) {
        std::size_t n = in.read(buf.data(), buf.size());
        if (n == 0 || !on_chunk(std::string_view(buf.data(), n))) return;
    }
}

bool XlsxReader::any_shared_string(const std::function<bool(std::string_view)>& pred) {
    // Loads the strings if no cell has needed them yet, so this can wait for the budget and can
    // throw on a damaged part. The search stops at the first match.
    const auto& sst = impl_->shared_strings();
    for (std::size_t i = 0; i < sst.size(); ++i)
        if (pred(sst.at(i))) return true;
    return false;
}

}  // namespace meridora::search
