#include "export/workbook.hpp"

#include "core/first_error.hpp"
#include "core/stats.hpp"
#include "core/real_text.hpp"
#include "core/safe_write.hpp"
#include "core/stop_point.hpp"
#include "core/text.hpp"
#include "core/tx_values.hpp"
#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/groups.hpp"
#include "export/cells.hpp"
#include "export/geometry.hpp"
#include "export/package.hpp"
#include "export/sheet_rows.hpp"
#include "export/workbook_container.hpp"
#include "export/xlsxwriter_layout.hpp"
#include "places/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>


namespace fs = std::filesystem;

namespace meridora::txexport {

namespace {

constexpr std::uint32_t MAX_ROWS = LXW_ROW_MAX;
constexpr size_t MAX_CELL_CHARS = 32767;

const std::vector<std::string_view> SUMMARY_TITLES = {
    "Grupa", "Liczba transakcji", "Suma cen transakcji [zł]", "Plik źródłowy", "Wygenerowano"};
const std::vector<std::string_view> CONTROL_TITLES = {
    "Nr transakcji", "Działki?", "Budynki?", "Lokale?", "#Dz", "#Bud", "#Lok", "Grupa", "Uwagi"};

// At most the number of characters a spreadsheet cell can hold, cut on a character boundary.
std::string_view cell_text(std::string_view text) {
    if (text.size() <= MAX_CELL_CHARS) return text;
    size_t pos = 0;
    for (size_t n = 0; n < MAX_CELL_CHARS && pos < text.size(); ++n)
        places::decode_utf8(text, pos);
    return text.substr(0, pos);
}

void check(lxw_error err) {
    if (err != LXW_NO_ERROR)
        throw std::runtime_error(std::string("Błąd zapisu skoroszytu: ") + lxw_strerror(err));
}

struct Formats {
    lxw_format* header;
    lxw_format* data;
    lxw_format* number;
};

// A cell whose text lives elsewhere.
using CellView = std::variant<std::monostate, std::string_view, double>;

// Writes one sheet row by row (the workbook streams rows to disk in order):
// the header through the library, the data rows straight into its row file.
class SheetWriter {
public:
    SheetWriter(lxw_worksheet* ws, const std::vector<std::string_view>& titles, const Formats& f,
                std::string name)
        : ws_(ws), titles_(titles), f_(f), name_(std::move(name)) {
        for (auto t : titles)
            money_.push_back(is_money_or_area_column(t));
        check(worksheet_set_row(ws_, 0, 24, nullptr));
        for (size_t c = 0; c < titles.size(); ++c) {
            std::string title(titles[c]);
            check(worksheet_write_string(ws_, 0, static_cast<lxw_col_t>(c), title.c_str(), f_.header));
        }
    }

    // Called once every sheet exists and every format is registered.
    void start(const CellStyles& styles) { rows_.emplace(1, styles); }

    template <class Cells>
    void append(const Cells& cells) {
        if (row_ + 1 >= MAX_ROWS)
            throw std::runtime_error("Arkusz \"" + name_ + "\" przekracza limit wierszy skoroszytu (" +
                                     format_int(MAX_ROWS) + ").");
        ++row_;
        rows_->begin_row();
        for (size_t c = 0; c < titles_.size(); ++c) {
            auto col = static_cast<std::uint16_t>(c);
            if (c >= cells.size()) {
                rows_->blank(col, f_.data);
                continue;
            }
            const auto& cell = cells[c];
            if (auto* d = std::get_if<double>(&cell); d && !std::isfinite(*d)) {
                // A spreadsheet has no number for infinity or NaN: say it in text.
                write_text(col, real_text(*d));
            } else if (d) {
                rows_->number(col, *d, money_[c] ? f_.number : f_.data);
            } else if (auto text = text_in(cell)) {
                write_text(col, *text);
            } else {
                rows_->blank(col, f_.data);
            }
        }
        rows_->end_row();
    }

    void finish() {
        rows_->finish();
        style_xlsx_sheet(ws_, titles_, row_);
    }

    // What the container puts into this sheet's member.
    const SheetBody& body() const { return rows_->body(); }

private:
    static std::optional<std::string_view> text_in(const Cell& cell) {
        if (auto* s = std::get_if<std::string>(&cell)) return *s;
        return std::nullopt;
    }
    static std::optional<std::string_view> text_in(const CellView& cell) {
        if (auto* s = std::get_if<std::string_view>(&cell)) return *s;
        return std::nullopt;
    }

    void write_text(std::uint16_t col, std::string_view raw) {
        // Text from the package is not always valid UTF-8 (a cp1250 address, a
        // file name with stray bytes); raw, it would make the sheet invalid XML.
        std::string cleaned;
        std::string_view text = is_xml_text(raw) ? raw : std::string_view(cleaned = xml_text(raw));
        rows_->text(col, cell_text(text), f_.data);
    }

    lxw_worksheet* ws_;
    const std::vector<std::string_view>& titles_;
    Formats f_;
    std::string name_;
    std::vector<bool> money_;
    std::optional<SheetRows> rows_;
    lxw_row_t row_ = 0;
};

// The workbook goes to a temporary file beside the output and is renamed over
// it only when complete, so a failure never leaves a half file under the name.
class OutputFile {
public:
    OutputFile(const std::string& source_path, const std::string& output_path)
        : final_(path_from_text(output_path)) {
        refuse_output_over_input(path_from_text(source_path), final_);
        check_target_writable(final_);
        remove_stale_temporaries(final_.parent_path());
        tmp_.emplace(final_);
        // Created now so that a folder that cannot take the workbook fails before the long work.
        errno = 0;
        std::ofstream probe(tmp_->path(), std::ios::binary | std::ios::trunc);
        if (!probe) throw std::runtime_error(file_error_text("zapisać pliku", final_, errno ? errno : EIO));
    }

    std::string tmp_text() const { return path_text(tmp_->path()); }
    void commit() { tmp_->commit(); }

private:
    fs::path final_;
    std::optional<TemporaryFile> tmp_;
};

struct WorkbookDeleter {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

// The rows written into the sheets that are filled side by side, told as one
// figure of all rows; the stage names the sheets still under way.
class SheetProgress {
public:
    static constexpr std::int64_t STEP = 2048;  // rows between two reports of one sheet

    SheetProgress(const ProgressFn& progress, std::vector<std::string> names, std::vector<std::int64_t> totals)
        : progress_(progress), names_(std::move(names)), totals_(std::move(totals)), done_(totals_.size(), 0) {
        for (auto t : totals_)
            all_total_ += t;
        std::lock_guard lock(m_);
        report();
    }

    // Safe from any thread.
    void add(size_t sheet, std::int64_t rows) {
        if (!progress_ || rows == 0) return;
        std::lock_guard lock(m_);
        done_[sheet] += rows;
        all_done_ += rows;
        report();
    }

private:
    void report() {
        if (!progress_) return;
        std::string stage = "Zapis arkuszy";
        const char* sep = ": ";
        for (size_t i = 0; i < names_.size(); ++i) {
            if (done_[i] >= totals_[i]) continue;
            stage += sep + names_[i];
            sep = ", ";
        }
        progress_(stage, all_done_, all_total_);
    }

    const ProgressFn& progress_;
    std::mutex m_;
    std::vector<std::string> names_;
    std::vector<std::int64_t> totals_, done_;
    std::int64_t all_done_ = 0, all_total_ = 0;
};

std::string sheet_title(std::string_view label) {
    std::string_view t = label;
    size_t pos = 0;
    for (size_t n = 0; n < 31 && pos < t.size(); ++n)
        places::decode_utf8(t, pos);
    return std::string(t.substr(0, pos));
}

}  // namespace

double column_width(std::string_view title) {
    static const std::vector<std::pair<double, std::vector<std::string_view>>> WIDTHS = {
        {12, {"Udział", "Liczba izb"}},
        {14, {"Data transakcji", "Trans. VAT", "Rodzaj rynku", "Pow. działki [ha]", "Udział w działce"}},
        {16, {"Sprzedający", "Kupujący", "Prawo", "Cena 1m2 gruntu [zł]", "Cena 1m2 lokalu [zł]"}},
        {20, {"Powierzchnia budynków łącznie [m2]", "Cena 1m2 pow. budynku [zł]"}},
        {22, {"Rodzaj budynków"}},
        {24, {"Nazwa gminy", "Id działek", "Przeznaczenie MPZP", "Sposób użytku", "Id budynków"}},
        {28, {"Adresy działek", "Adresy budynków", "Id lokali", "Adresy lokali"}},
        {36, {"Numer transakcji", "Opis"}},
    };
    for (const auto& [width, titles] : WIDTHS)
        if (std::find(titles.begin(), titles.end(), title) != titles.end()) return width;
    return 18;
}

void style_xlsx_sheet(lxw_worksheet* sheet, const std::vector<std::string_view>& titles,
                      std::uint32_t last_row) {
    for (size_t c = 0; c < titles.size(); ++c) {
        auto col = static_cast<lxw_col_t>(c);
        check(worksheet_set_column(sheet, col, col, column_width(titles[c]), nullptr));
    }
    worksheet_freeze_panes(sheet, 1, 0);
    if (!titles.empty())
        check(worksheet_autofilter(sheet, 0, 0, last_row, static_cast<lxw_col_t>(titles.size() - 1)));
}

GroupedExport build_grouped_transaction_export(const std::string& source_path, const places::HttpGet& http) {
    PackageData data = read_package(source_path, http);
    GroupedExport out;
    for (auto key : GROUP_KEYS)
        out.rows_by_group[std::string(key)];
    for (std::uint32_t tx : data.order) {
        std::string_view key = GROUP_KEYS[data.cp.group[tx]];
        ExportRow row = build_transaction_export_row(data.cp.txids[tx], data.rows_of(tx), key, data.gmina_lookup,
                                                     data.obreb_lookup, data.values_in_m2, data.date_text(tx));
        TxNotes notes = data.notes_of(tx);
        notes.add(row.notes);
        out.rows_by_group[std::string(key)].push_back(std::move(row));
        out.audit_rows.push_back(data.audit_row(tx));
        out.audit_rows.back().notes = notes;
    }
    return out;
}

namespace {

// The small workbook the library writes: structure, styles, and every sheet
// with its header row; the sheets' rows come from SheetWriter, side by side.
class WorkbookFrame {
public:
    WorkbookFrame(const fs::path& file, const std::string& shown) : file_(file), shown_(shown) {
        lxw_workbook_options options{};
        // Strings inline, as the rows the program writes have them.
        options.constant_memory = LXW_TRUE;
        std::string name = path_text(file);
        wb_.reset(workbook_new_opt(name.c_str(), &options));
        if (!wb_) throw std::runtime_error("Nie można utworzyć skoroszytu: " + shown);
        f_.header = workbook_add_format(wb_.get());
        format_set_bold(f_.header);
        format_set_font_color(f_.header, 0xFFFFFF);
        format_set_pattern(f_.header, LXW_PATTERN_SOLID);
        format_set_bg_color(f_.header, 0x4F46E5);
        format_set_align(f_.header, LXW_ALIGN_VERTICAL_TOP);
        format_set_text_wrap(f_.header);
        f_.data = workbook_add_format(wb_.get());
        format_set_align(f_.data, LXW_ALIGN_VERTICAL_TOP);
        format_set_text_wrap(f_.data);
        f_.number = workbook_add_format(wb_.get());
        format_set_align(f_.number, LXW_ALIGN_VERTICAL_TOP);
        format_set_text_wrap(f_.number);
        format_set_num_format(f_.number, "#,##0.00");
    }

    // Sheets keep the order they are added in.
    SheetWriter& add_sheet(const std::string& title, const std::vector<std::string_view>& columns) {
        lxw_worksheet* ws = workbook_add_worksheet(wb_.get(), title.c_str());
        if (!ws) throw std::runtime_error("Nie można dodać arkusza " + title);
        sheets_.push_back(std::make_unique<SheetWriter>(ws, columns, f_, title));
        return *sheets_.back();
    }

    // Once every sheet exists: from here on the sheets may be filled side by side.
    void start() {
        styles_.emplace(std::initializer_list<lxw_format*>{f_.header, f_.data, f_.number});
        for (auto& sheet : sheets_)
            sheet->start(*styles_);
    }

    // Writes the small workbook, then `target` from it with every sheet's rows.
    void save(const fs::path& target) {
        lxw_error err = workbook_close(wb_.release());
        if (err != LXW_NO_ERROR) {
            std::string why = lxw_strerror(err);
            if (err == LXW_ERROR_CREATING_XLSX_FILE || err == LXW_ERROR_CREATING_TMPFILE)
                why += ": " + std::string(std::strerror(errno));
            throw std::runtime_error("Nie można zapisać pliku " + shown_ + ": " + why);
        }
        std::map<std::string, SheetBody> bodies;
        for (std::size_t i = 0; i < sheets_.size(); ++i)
            bodies[worksheet_member(static_cast<unsigned>(i + 1))] = sheets_[i]->body();
        assemble_workbook(file_, target, bodies, shown_);
    }

private:
    fs::path file_;
    std::string shown_;
    std::unique_ptr<lxw_workbook, WorkbookDeleter> wb_;
    Formats f_{};
    std::optional<CellStyles> styles_;
    std::vector<std::unique_ptr<SheetWriter>> sheets_;
};

// How a transaction's stored outlines read, straight from its rows.
GeometryNote geometry_note_of(const PackageData& data, std::uint32_t tx) {
    GeometryNote note;
    if (data.defective_geometries == 0) return note;
    for (std::size_t t : {0u, 1u}) {
        if (data.first[t].empty()) continue;
        for (std::uint32_t i = data.first[t][tx]; i < data.first[t][tx + 1]; ++i)
            note.add(data.rows[t][i].get(Col::geometry));
    }
    return note;
}

// One group's sheet: its transactions by date text (rows of one date in
// identifier order, undated rows first), and their count and price sum.
GroupSummary fill_group_sheet(const PackageData& data, std::size_t g, SheetWriter& sheet, SheetProgress& progress,
                              FirstError& errors, std::vector<TxNotes>& notes) {
    std::string_view key = GROUP_KEYS[g];
    std::vector<std::uint32_t> by_id;
    for (std::uint32_t tx : data.order)
        if (data.cp.group[tx] == g) by_id.push_back(tx);
    std::vector<std::uint32_t> id_pos(by_id.size());  // sheet order: positions in by_id
    std::iota(id_pos.begin(), id_pos.end(), 0u);
    std::stable_sort(id_pos.begin(), id_pos.end(), [&](std::uint32_t a, std::uint32_t b) {
        return data.date_text(by_id[a]) < data.date_text(by_id[b]);
    });
    std::vector<std::uint32_t> txs;
    txs.reserve(id_pos.size());
    for (std::uint32_t pos : id_pos)
        txs.push_back(by_id[pos]);
    by_id = {};

    // The prices are added in identifier order, not sheet order: floating-point sums
    // depend on the order, and the total must not change with the dates.
    std::vector<double> prices(txs.size(), 0.0);
    std::int64_t unreadable_geometry = 0, repaired_geometry = 0;
    std::size_t written = 0;
    for (std::uint32_t tx : txs) {
        if (written % 4096 == 0 && errors.failed()) break;
        ExportRow row =
            build_transaction_export_row(data.cp.txids[tx], data.rows_of(tx), key, data.gmina_lookup,
                                         data.obreb_lookup, data.values_in_m2, data.date_text(tx));
        if (auto* price = std::get_if<double>(&row.cells[2])) prices[id_pos[written]] = *price;
        notes[tx].add(row.notes);  // this group's transactions only: no other thread writes them
        // While its rows are at hand.
        const GeometryNote note = geometry_note_of(data, tx);
        unreadable_geometry += note.unreadable;
        repaired_geometry += note.repaired;
        ++written;
        sheet.append(row.cells);
        if (written % SheetProgress::STEP == 0) progress.add(g, SheetProgress::STEP);
    }
    progress.add(g, static_cast<std::int64_t>(written % SheetProgress::STEP));
    GroupSummary sum;
    sum.count = static_cast<std::int64_t>(written);
    for (double p : prices)
        sum.total_price += p;
    sum.unreadable_geometry = unreadable_geometry;
    sum.repaired_geometry = repaired_geometry;
    for (std::uint32_t tx : txs) {
        const bool undated = data.date_text(tx).empty();
        sum.undated += undated;
        sum.implausible += undated && (data.date_notes[tx] & DATE_IMPLAUSIBLE);
        sum.from_instant += !undated && (data.date_notes[tx] & DATE_FROM_INSTANT);
        sum.older_versions += data.notes_of(tx).has(TxNote::older_version);
    }
    return sum;
}

// The classification-control sheet: one row per transaction in identifier order.
void fill_control_sheet(const PackageData& data, const std::array<std::string, 3>& labels,
                        const std::vector<TxNotes>& notes, SheetWriter& sheet, SheetProgress& progress,
                        FirstError& errors) {
    std::size_t n = 0;
    const std::array<std::string, 4> date_notes = {date_note_text(0), date_note_text(1), date_note_text(2),
                                                    date_note_text(3)};
    // Few distinct sets of notes: each one's text made once.
    std::map<std::uint16_t, std::string> texts;
    for (std::uint32_t tx : data.order) {
        if (++n % 4096 == 0 && errors.failed()) break;
        // The audit row's cells, as views: no strings to make for every transaction.
        const auto& c = data.cp.counts[tx];
        const auto yes_no = [](std::int64_t count) { return std::string_view(count > 0 ? "tak" : "nie"); };
        // One remarks cell: what the date rule, the rest of the reading and the geometry reading did.
        TxNotes tx_notes = notes[tx];
        geometry_note_of(data, tx).add_to(tx_notes);
        auto [text, added] = texts.try_emplace(tx_notes.bits());
        if (added) text->second = notes_text(tx_notes);
        const std::uint8_t note = data.date_notes[tx] & (DATE_FROM_INSTANT | DATE_IMPLAUSIBLE);
        std::string joined;
        std::string_view remarks = date_notes[note];
        if (!text->second.empty()) {
            joined = remarks.empty() ? text->second : std::string(remarks) + "; " + text->second;
            remarks = joined;
        }
        sheet.append(std::array<CellView, 9>{
            data.cp.txids[tx], yes_no(c[0]), yes_no(c[1]), yes_no(c[2]), static_cast<double>(c[0]),
            static_cast<double>(c[1]), static_cast<double>(c[2]), std::string_view(labels[data.cp.group[tx]]),
            remarks});
        if (n % SheetProgress::STEP == 0) {
            progress.add(3, SheetProgress::STEP);
            stop_point(STOP_EXPORT_ROWS);
        }
    }
    progress.add(3, static_cast<std::int64_t>(n % SheetProgress::STEP));
}

}  // namespace

ExportSummary export_grouped_transactions_xlsx(const std::string& source_path, const std::string& output_path,
                                               const places::HttpGet& http, const ProgressFn& progress) {
    ensure_valid_input(source_path);
    OutputFile output(source_path, output_path);
    PackageData data = read_package(source_path, http, progress);

    // The small workbook lives beside the output until the output is assembled.
    TemporaryFile frame_file(path_from_text(output_path));
    WorkbookFrame frame(frame_file.path(), output_path);
    SheetWriter& summary = frame.add_sheet("Podsumowanie", SUMMARY_TITLES);
    std::array<std::string, 3> labels;
    std::array<SheetWriter*, 3> sheets{};
    for (std::size_t g = 0; g < GROUP_KEYS.size(); ++g) {
        labels[g] = group_label(GROUP_KEYS[g]);
        sheets[g] = &frame.add_sheet(sheet_title(labels[g]), group_columns(GROUP_KEYS[g]));
    }
    SheetWriter& control = frame.add_sheet("Kontrola klasyfikacji", CONTROL_TITLES);
    frame.start();

    std::vector<std::int64_t> sheet_rows(GROUP_KEYS.size() + 1, 0);  // the groups, then the control sheet
    for (std::uint32_t tx : data.order) {
        ++sheet_rows[data.cp.group[tx]];
        ++sheet_rows.back();
    }
    std::vector<std::string> sheet_names(labels.begin(), labels.end());
    sheet_names.push_back("Kontrola klasyfikacji");
    SheetProgress sheet_progress(progress, std::move(sheet_names), std::move(sheet_rows));

    // Each group's sheet on its own thread; the control sheet names what building the
    // rows decided, so it follows them.
    std::array<GroupSummary, 3> sums;
    FirstError errors;
    std::vector<TxNotes> notes(data.cp.notes);
    {
        std::array<std::jthread, 3> groups;
        for (std::size_t g = 0; g < groups.size(); ++g)
            groups[g] = std::jthread([&, g] {
                errors.run([&] { sums[g] = fill_group_sheet(data, g, *sheets[g], sheet_progress, errors, notes); });
            });
    }
    errors.run([&] { fill_control_sheet(data, labels, notes, control, sheet_progress, errors); });
    errors.rethrow();

    const std::string generated = local_time_text("%Y-%m-%d %H:%M");
    ExportSummary result;
    for (std::size_t g = 0; g < GROUP_KEYS.size(); ++g) {
        sheets[g]->finish();
        result[std::string(GROUP_KEYS[g])] = sums[g];
        summary.append(std::vector<Cell>{labels[g], static_cast<double>(sums[g].count), sums[g].total_price,
                                         source_path, generated});
    }
    control.finish();
    summary.finish();

    if (progress) progress("Zapis pliku XLSX", 0, 0);
    frame.save(path_from_text(output.tmp_text()));
    output.commit();
    return result;
}

}  // namespace meridora::txexport
