#pragma once
// Workbooks made in the tests: a ZIP of given members, and the smallest
// workbook around given sheet XML.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace meridora::search::testing {

using Members = std::vector<std::pair<std::string, std::string>>;

// Members are deflated (`stored` keeps them as they are).
void write_zip(const std::filesystem::path& path, const Members& members, bool stored = false);

struct SheetXml {
    std::string name;
    std::string rows;  // the content of <sheetData>
};

// The members of a workbook with these sheets; `shared` is the content of
// <sst> (none when empty), `styles` the content of <styleSheet>.
Members workbook_members(const std::vector<SheetXml>& sheets, const std::string& shared = {},
                         const std::string& styles = {});

// An inline-string cell and a row of them, for sheet XML written by hand.
std::string inline_cell(const std::string& ref, const std::string& text);
std::string row_of(int number, const std::vector<std::string>& texts);

// A workbook whose sheets hold these rows of texts (inline strings).
void write_text_workbook(const std::filesystem::path& path,
                         const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& sheets);

}  // namespace meridora::search::testing
