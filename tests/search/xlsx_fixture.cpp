/*
 * Turns plain texts and hand-written sheet XML into XLSX files on disk. Texts pass through
 * inline_cell and row_of into sheet XML, workbook_members wraps that XML into a list of named
 * members with the relationships between them, and write_zip packs the list. The list is an
 * ordinary vector, so a test can alter it before packing. Cell texts and sheet names are escaped
 * here, while row XML, shared strings and styles go in as given and must already be well formed.
 */
#include "search/xlsx_fixture.hpp"

#include <zip.h>

#include <stdexcept>

namespace meridora::search::testing {

namespace {

// Works in a single pass, so the ampersands it adds are not escaped again. Quotes stay unchanged,
// so a sheet name, which goes into an attribute, must not hold a double quote.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Takes a zero-based index. Letters count without a zero digit, hence the subtraction in both
// places: 25 gives Z, and 26 becomes 27, yields A, leaves 1, yields A again, so AA.
std::string column_letters(int index) {
    std::string s;
    for (++index; index > 0; index = (index - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (index - 1) % 26));
    return s;
}

}  // namespace

void write_zip(const std::filesystem::path& path, const Members& members, bool stored) {
    int err = 0;
    // Truncation drops an archive already at this path, so a test can write to one path repeatedly
    // without keeping old members.
    zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : members) {
        // The final 0 leaves the bytes with the caller: libzip reads them during zip_close, so
        // `members` must stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
        if (index < 0) throw std::runtime_error("zip_file_add failed");
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    // Compression and writing happen here, so a full disk or unwritable folder shows up now and
    // not when members are added.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

// Sheets follow two fixed members, so sheet i sits at position i + 2.
Members workbook_members(const std::vector<SheetXml>& sheets, const std::string& shared, const std::string& styles) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    Members m;
    m.push_back({"[Content_Types].xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"});
    m.push_back({"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                "<Relationship Id=\"rId1\" Type=\"" +
                                    rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    std::string wb = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                     "\"><sheets>";
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (size_t i = 0; i < sheets.size(); ++i) {
        // One number ties the parts together: the first sheet gets rId1 and sheet1.xml.
        std::string n = std::to_string(i + 1);
        wb += "<sheet name=\"" + escape(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + n +
                ".xml\"/>";
        m.push_back({"xl/worksheets/sheet" + n + ".xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + ns + "\"><sheetData>" +
                         sheets[i].rows + "</sheetData></worksheet>"});
    }
    wb += "</sheets></workbook>";
    if (!shared.empty()) {
        // The letter endings keep these ids apart from the numbered sheet ids.
        rels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        m.push_back({"xl/sharedStrings.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + ns + "\">" +
                                                 shared + "</sst>"});
    }
    if (!styles.empty()) {
        rels += "<Relationship Id=\"rIdT\" Type=\"" + rel + "/styles\" Target=\"/xl/styles.xml\"/>";
        m.push_back({"xl/styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + ns +
                                          "\">" + styles + "</styleSheet>"});
    }
    rels += "</Relationships>";
    // These two come last because their text is complete only after the sheets and optional parts
    // are known.
    m.push_back({"xl/workbook.xml", wb});
    m.push_back({"xl/_rels/workbook.xml.rels", rels});
    return m;
}

std::string inline_cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + escape(text) + "</t></is></c>";
}

std::string row_of(int number, const std::vector<std::string>& texts) {
    std::string row = "<row r=\"" + std::to_string(number) + "\">";
    // An empty text writes no cell but still uses up its column: "a", "", "b" in row 3 give A3 and
    // C3.
    for (size_t c = 0; c < texts.size(); ++c)
        if (!texts[c].empty()) row += inline_cell(column_letters(static_cast<int>(c)) + std::to_string(number), texts[c]);
    return row + "</row>";
}

void write_text_workbook(const std::filesystem::path& path,
                         const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& sheets) {
    std::vector<SheetXml> xml;
    for (const auto& [name, rows] : sheets) {
        std::string body;
        for (size_t r = 0; r < rows.size(); ++r)
            body += row_of(static_cast<int>(r + 1), rows[r]);
        xml.push_back({name, body});
    }
    // The temporary member list lives until write_zip returns, which covers the zip_close inside
    // it.
    write_zip(path, workbook_members(xml));
}

}  // namespace meridora::search::testing
