// Uses each Windows library once, the way the program does, and says what it
// found; the first failure ends the run with status 1.
//   check-deps core --out DIR --proj-data DIR   libraries without a window
//   check-deps tk                               Tcl and Tk with a ttk window
#include <CLI/CLI.hpp>
#include <cairo-pdf.h>
#include <cairo.h>
#include <curl/curl.h>
#include <expat.h>
#include <nlohmann/json.hpp>
#include <pango/pangocairo.h>
#include <pixman.h>
#include <proj.h>
#include <sqlite3.h>
#include <tcl.h>
#include <tk.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// UTF-8 text with letters outside ASCII, drawn in the PDF and compared byte for byte after the
// workbook round trip. check_tk spells the same words inside its Tcl script, so a change here does
// not reach that check.
constexpr const char* kPolish = "Zażółć gęślą jaźń";

// Thrown by require and caught in main, which prints what and returns 1. It does not derive from
// std::exception, so a handler for that type would not catch it.
struct Failure {
  std::string what;
};

void require(bool ok, const std::string& what) {
  if (!ok) throw Failure{what};
}

void check_sqlite() {
  sqlite3* db = nullptr;
  require(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite3_open");
  char* error = nullptr;
  const char* setup =
      "CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy);"
      "INSERT INTO r VALUES (1, 0, 1, 0, 1), (2, 5, 6, 5, 6);"
      "CREATE TABLE t (a TEXT);"
      "INSERT INTO t VALUES ('Zażółć');";
  require(sqlite3_exec(db, setup, nullptr, nullptr, &error) == SQLITE_OK,
          std::string("SQLite R*Tree: ") + (error ? error : "?"));
  sqlite3_stmt* stmt = nullptr;
  // The query asks about the x range alone: at 0.5 the first box fits (0 <= 0.5 <= 1) and the
  // second does not (5 > 0.5), so id 1 is the one right answer.
  require(sqlite3_prepare_v2(db, "SELECT id FROM r WHERE minx <= 0.5 AND maxx >= 0.5", -1,
                             &stmt, nullptr) == SQLITE_OK,
          "SQLite R*Tree query");
  // The order matters: the column may be read once a step has given a row, and the second step
  // must report the end, which shows that the other box was not returned.
  require(sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1 &&
              sqlite3_step(stmt) == SQLITE_DONE,
          "SQLite R*Tree answer");
  sqlite3_finalize(stmt);
  require(sqlite3_prepare_v2(db, "SELECT a FROM t", -1, &stmt, nullptr) == SQLITE_OK,
          "SQLite select");
  // This call exists in SQLite builds with column metadata switched on, and needs no step. The
  // name belongs to the statement, so it is compared before the finalize below.
  const char* table = sqlite3_column_table_name(stmt, 0);
  require(table && std::string_view(table) == "t", "SQLite column metadata");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::printf("sqlite3 %s: R*Tree, column metadata\n", sqlite3_libversion());
}

// 595 by 842 points is an A4 page; the text starts 72 points, one inch, from the left and top
// edges.
void check_pdf(const std::string& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  require(cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS, "cairo PDF surface");
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Arial,Liberation Sans,DejaVu Sans 18");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, kPolish, -1);
  // Every Polish letter has a glyph: a missing one would print as a box.
  require(pango_layout_get_unknown_glyphs_count(layout) == 0, "pango: glyphs missing");
  cairo_move_to(cr, 72, 72);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  // Finishing the surface writes out the rest of the file, so a write error shows in the status
  // after it; the status has to be read before the surface is destroyed.
  require(cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS, "cairo PDF write");
  cairo_surface_destroy(surface);
  std::printf("cairo %s, pango %s, pixman %s: PDF %s\n", cairo_version_string(),
              pango_version_string(), pixman_version_string(), path.c_str());
}

void check_proj(const std::string& data_dir) {
  PJ_CONTEXT* ctx = proj_context_create();
  const char* paths[] = {data_dir.c_str()};
  // PROJ looks for proj.db in this folder; without the database the EPSG codes below cannot be
  // resolved.
  proj_context_set_search_paths(ctx, 1, paths);
  PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:2180", nullptr);
  require(raw != nullptr, "PROJ: EPSG:4326 -> EPSG:2180 (proj.db?)");
  // EPSG:4326 gives latitude first. The normalized transformation takes longitude first and
  // returns easting first, which is why 21.006725 leads the input and x is checked against 637
  // 001.59. It is a new object, so the raw one can go at once.
  PJ* pj = proj_normalize_for_visualization(ctx, raw);
  proj_destroy(raw);
  require(pj != nullptr, "PROJ normalize");
  // The Palace of Culture in Warsaw; the figures are Linux PROJ's own.
  PJ_COORD out = proj_trans(pj, PJ_FWD, proj_coord(21.006725, 52.231924, 0, 0));
  require(std::fabs(out.xy.x - 637'001.59) < 0.01 && std::fabs(out.xy.y - 486'994.10) < 0.01,
          "PROJ: Warsaw at " + std::to_string(out.xy.x) + " " + std::to_string(out.xy.y));
  proj_destroy(pj);
  proj_context_destroy(ctx);
  std::printf("PROJ %s: Warsaw -> EPSG:2180 %.2f %.2f\n", proj_info().release, out.xy.x,
              out.xy.y);
}

void check_curl() {
  require(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // A curl built without TLS may report no backend name; the empty text then fails the search for
  // Schannel instead of a null pointer being read.
  std::string ssl = info->ssl_version ? info->ssl_version : "";
  require((info->features & CURL_VERSION_SSL) && ssl.find("Schannel") != std::string::npos,
          "curl without Schannel: '" + ssl + "'");
  CURL* easy = curl_easy_init();
  require(easy != nullptr, "curl_easy_init");
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  std::printf("curl %s: %s\n", info->version, ssl.c_str());
}

// Collects the text of the <t> elements of a shared-strings part.
struct Texts {
  bool inside = false;
  // Appended to, since expat may hand over the text of one element in several calls.
  std::string text;
};

void check_workbook(const std::string& path) {
  lxw_workbook* workbook = workbook_new(path.c_str());
  require(workbook != nullptr, "libxlsxwriter workbook_new");
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Arkusz");
  worksheet_write_string(sheet, 0, 0, kPolish, nullptr);
  // Closing writes the file and frees the workbook, so the archive can be opened from here on and
  // the workbook pointer must not be used again.
  require(workbook_close(workbook) == LXW_NO_ERROR, "libxlsxwriter workbook_close");

  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  require(archive != nullptr, "libzip zip_open");
  // An .xlsx file is a ZIP archive, and the cell's text is kept in this shared-strings part, not
  // in the sheet.
  zip_file_t* member = zip_fopen(archive, "xl/sharedStrings.xml", 0);
  require(member != nullptr, "libzip: no xl/sharedStrings.xml");
  std::string xml;
  char buffer[4096];
  zip_int64_t n;
  while ((n = zip_fread(member, buffer, sizeof buffer)) > 0) xml.append(buffer, size_t(n));
  zip_fclose(member);
  zip_close(archive);

  Texts texts;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &texts);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char**) {
        if (std::string_view(name) == "t") static_cast<Texts*>(data)->inside = true;
      },
      [](void* data, const XML_Char*) { static_cast<Texts*>(data)->inside = false; });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    auto* t = static_cast<Texts*>(data);
    if (t->inside) t->text.append(s, size_t(len));
  });
  // The last argument marks the buffer as the final piece, so an unfinished document is an error
  // too.
  require(XML_Parse(parser, xml.data(), int(xml.size()), 1) == XML_STATUS_OK, "expat parse");
  XML_ParserFree(parser);
  require(texts.text == kPolish, "workbook text read back as '" + texts.text + "'");

  nlohmann::json j = nlohmann::json::parse(nlohmann::json{{"tekst", texts.text}}.dump());
  require(j.at("tekst") == kPolish, "nlohmann-json round trip");
  std::printf("libxlsxwriter %s, libzip %s, expat %s: %s\n", LXW_VERSION, zip_libzip_version(),
              XML_ExpatVersion(), path.c_str());
}

int check_tk(const char* argv0) {
  // Has to run before the first interpreter is created: Tcl works out the program's path here and
  // uses it to find its library.
  Tcl_FindExecutable(argv0);
  Tcl_Interp* interp = Tcl_CreateInterp();
  require(Tcl_Init(interp) == TCL_OK, std::string("Tcl_Init: ") + Tcl_GetStringResult(interp));
  require(Tk_Init(interp) == TCL_OK, std::string("Tk_Init: ") + Tcl_GetStringResult(interp));
  // The loop waits up to 100 rounds of 50 ms, about 5 seconds. The answer is kept in ok before the
  // window is destroyed, and the closing "set ok" makes it the script's result, which the check
  // below compares with 1.
  const char* script =
      "ttk::style theme use clam\n"
      "ttk::label .l -text {Zażółć gęślą jaźń}\n"
      "pack .l\n"
      // Without a window manager the map can take a moment under Wine.
      "for {set i 0} {$i < 100 && ![winfo ismapped .l]} {incr i} {update; after 50}\n"
      "set ok [winfo ismapped .l]\n"
      "destroy .\n"
      "set ok";
  require(Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) == TCL_OK,
          std::string("Tk: ") + Tcl_GetStringResult(interp));
  require(std::string_view(Tcl_GetStringResult(interp)) == "1", std::string("Tk: label not mapped: ") + Tcl_GetStringResult(interp));
  std::printf("Tcl/Tk %s: ttk window shown and closed\n", TK_PATCH_LEVEL);
  Tcl_DeleteInterp(interp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Checks the Windows libraries"};
  app.require_subcommand(1);
  std::string out_dir, proj_data;
  CLI::App* core = app.add_subcommand("core", "libraries without a window");
  core->add_option("--out", out_dir, "folder for the PDF and the workbook")->required();
  core->add_option("--proj-data", proj_data, "PROJ's data folder (proj.db)")->required();
  CLI::App* tk = app.add_subcommand("tk", "Tcl and Tk");
  CLI11_PARSE(app, argc, argv);
  try {
    if (tk->parsed()) return check_tk(argv[0]);
    check_sqlite();
    check_pdf(out_dir + "\\check.pdf");
    check_proj(proj_data);
    check_curl();
    check_workbook(out_dir + "\\check.xlsx");
  } catch (const Failure& f) {
    std::fprintf(stderr, "BŁĄD: %s\n", f.what.c_str());
    return 1;
  }
  return 0;
}
