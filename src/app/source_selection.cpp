// The two sources of a working file: a GeoPackage on disk, or a county package
// downloaded on a worker thread under the progress overlay.

#include "app/meridora_app.hpp"

#include "app/background.hpp"
#include "core/folders.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cctype>

namespace meridora::app {

namespace {

// Provides the working file, either a GeoPackage picked on disk or a county package fetched by a
// worker, and keeps the unit lists from which the county is chosen. The local table fills
// voivodeships and all_counties; choosing a voivodeship copies its counties into counties, and
// lookup maps lead from a displayed name back to its record. Both sources end in
// _register_working_file, the download by way of _finish_download_success once its overlay is
// closed. The home screen must exist before the table is loaded, because its combobox is
// configured on the way.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// Lower case for ASCII and the Polish letters, enough for matching names of units.
std::string lower(const std::string& s) {
    static const std::pair<const char*, const char*> polish[] = {{"Ą", "ą"}, {"Ć", "ć"}, {"Ę", "ę"},
                                                                 {"Ł", "ł"}, {"Ń", "ń"}, {"Ó", "ó"},
                                                                 {"Ś", "ś"}, {"Ź", "ź"}, {"Ż", "ż"}};
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        // Only bytes from 0x80 up can begin one of these letters, so ASCII skips the table. In
        // "Łódź" the two bytes of "Ł" match and are replaced together; "ó" and "ź" are not among
        // the capitals and pass through below byte by byte.
        if (static_cast<unsigned char>(s[i]) >= 0x80) {
            for (const auto& [up, low] : polish) {
                std::size_t n = std::char_traits<char>::length(up);
                if (s.compare(i, n, up) == 0) {
                    out += low;
                    i += n;
                    done = true;
                    break;
                }
            }
        }
        if (!done) {
            // The cast matters: a byte of a UTF-8 letter can be negative as plain char, and
            // tolower is undefined for such values.
            out += char(std::tolower(static_cast<unsigned char>(s[i])));
            ++i;
        }
    }
    return out;
}

std::string name_of(const nlohmann::json& record) {
    // A record without a name gives an empty string instead of being dropped, so a list of names
    // has one entry per record, in the same order. The lookups use the same text as their key.
    return json_text(record, "name").value_or("");
}

}  // namespace

void MeridoraApp::_load_local_teryt_data() {
    UnitTable table;
    try {
        table = load_local_teryt_database();
    } catch (const std::exception& e) {
        // On failure the lists keep what they held and only the status line changes.
        home_status.set(std::string("Nie udało się wczytać lokalnej bazy TERYT: ") + e.what());
        return;
    }
    _set_voivodeships(table.voivodeships);
    // Keeps the counties of the whole country as the source for filtering. The home screen's own
    // list is not touched here; it is filled when a voivodeship is chosen.
    all_counties.assign(table.counties.begin(), table.counties.end());
    home_status.set(
        "Lokalna baza województw i powiatów została wczytana. Możesz wybrać powiat i pobrać plik RCN.");
}

std::vector<std::string> names_of(const std::vector<nlohmann::json>& records) {
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const auto& r : records)
        names.push_back(name_of(r));
    return names;
}

void MeridoraApp::_set_voivodeships(const nlohmann::json& records) {
    voivodeships.assign(records.begin(), records.end());
    // Emptied first so that names from an earlier table cannot be found any more. If two records
    // share a name, the later one wins.
    voivodeship_lookup.clear();
    for (const auto& v : voivodeships)
        voivodeship_lookup[name_of(v)] = v;
    auto names = names_of(voivodeships);
    tk::Obj values = tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()));
    tk_.call({home_screen->voivodeship_combo, "configure", "-values", values});
    // The search screen may not have been built yet, or its widgets may be gone, so both are
    // checked before its copy of the list is updated.
    if (find_screen && tk_.exists(find_screen->voiv_combo))
        tk_.call({find_screen->voiv_combo, "configure", "-values", values});
}

void MeridoraApp::_set_counties(const std::vector<nlohmann::json>& records) {
    counties = records;
    county_lookup.clear();
    for (const auto& c : counties)
        county_lookup[name_of(c)] = c;
    auto names = names_of(counties);
    tk_.call({home_screen->county_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()))});
    if (!names.empty()) {
        // Selects the first county at once, so choosing a voivodeship is enough to have a county.
        // With an empty list there is no entry 0 to select, hence the test above.
        tk_.call({home_screen->county_combo, "current", 0});
        home_status.set("Lista powiatów jest gotowa. Wybierz folder i pobierz plik.");
    } else {
        home_status.set("Dla wybranego województwa nie znaleziono powiatów w lokalnej bazie.");
    }
}

std::vector<std::string> filter_names(const std::vector<std::string>& names, const std::string& query) {
    // Both sides are lowered before comparing, and spaces around the query are ignored. A blank
    // query returns all names.
    std::string q = lower(trim(query));
    if (q.empty()) return names;
    std::vector<std::string> starts, contains;
    for (const auto& n : names) {
        std::string l = lower(n);
        // Names that begin with the query come first, then those that contain it, each group in
        // its original order. For "wro" the list "Nowy Wrocław", "Wrocław" becomes "Wrocław",
        // "Nowy Wrocław".
        auto pos = l.find(q);
        if (pos == 0)
            starts.push_back(n);
        else if (pos != std::string::npos)
            contains.push_back(n);
    }
    starts.insert(starts.end(), contains.begin(), contains.end());
    return starts;
}

namespace {

// A letter, digit or underscore, decided by code point: the letters of Polish
// and other scripts are word characters, dashes, quotes and other punctuation
// and symbols ("—1465", "„1465”") are not.
bool word_code_point(char32_t cp) {
    if (cp < 0x80) return std::isalnum(static_cast<unsigned char>(cp)) || cp == '_';
    if (is_space_code_point(cp)) return false;
    // The multiplication and division signs lie in the middle of the Latin-1 letters, so they are
    // excluded one by one.
    if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7) return false;  // Latin-1 punctuation and signs
    if (cp >= 0x2000 && cp <= 0x2BFF) return false;            // punctuation, symbols, arrows, shapes
    if (cp >= 0x3000 && cp <= 0x303F) return false;            // CJK punctuation
    if (cp >= 0xFE30 && cp <= 0xFE6F) return false;            // compatibility punctuation
    // The gap between the two ranges is deliberate in effect: full-width digits, 0xFF10 to 0xFF19,
    // remain word characters.
    if ((cp >= 0xFF01 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20)) return false;  // full-width signs
    // Whatever no rule above has excluded counts as a letter, for example "ł" at 0x142.
    return cp != 0xFFFD;  // a malformed byte is no letter
}

}  // namespace

std::string MeridoraApp::_extract_county_code(const std::string& text) {
    // Split into code points, keeping where each starts.
    std::vector<std::pair<std::size_t, char32_t>> cps;
    // decode_utf8 moves pos past the character it reads, which is what advances the loop; start
    // keeps the byte offset from before the call.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        cps.emplace_back(start, decode_utf8(text, pos));
    }
    auto digit = [](char32_t cp) { return cp >= '0' && cp <= '9'; };
    // Finds the first run of exactly four digits that stands alone. Adding to i instead of
    // subtracting from the size keeps texts shorter than four characters from wrapping around
    // below zero.
    for (std::size_t i = 0; i + 4 <= cps.size(); ++i) {
        if (!std::all_of(cps.begin() + long(i), cps.begin() + long(i) + 4,
                         [&](const auto& c) { return digit(c.second); }))
            continue;
        // In "14651" the window at 0 fails because a digit follows, and the window at 1 because a
        // digit precedes it. "a1465" fails too, while "powiat 1465 (x)" gives "1465".
        if (i > 0 && word_code_point(cps[i - 1].second)) continue;
        if (i + 4 < cps.size() && word_code_point(cps[i + 4].second)) continue;
        // The stored offset is in bytes, as substr needs, and four ASCII digits are four bytes
        // even if longer characters come before them.
        return text.substr(cps[i].first, 4);
    }
    return "";
}

void MeridoraApp::show_all_voivodeships() {
    auto names = names_of(voivodeships);
    tk_.call({home_screen->voivodeship_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()))});
}

void MeridoraApp::show_all_counties() {
    // Uses counties, the list for the chosen voivodeship, and not all_counties.
    auto names = names_of(counties);
    tk_.call({home_screen->county_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()))});
}

namespace {
bool navigation_key(const std::string& k) {
    // These keys move through the list or leave it without typing text. Handling them would filter
    // again and open the list anew, so Escape could not keep it closed.
    return k == "Up" || k == "Tab" || k == "Down" || k == "Left" || k == "Right" || k == "Escape" ||
           k == "Return";
}
}  // namespace

void MeridoraApp::on_voivodeship_typing(const tk::Event& event) {
    if (navigation_key(event.keysym)) return;
    auto filtered = filter_names(names_of(voivodeships), selected_voivodeship.get());
    tk_.call({home_screen->voivodeship_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(filtered.begin(), filtered.end()))});
    // The generated key makes the combobox open its list with the matches. Without a match it
    // stays closed, as there would be nothing to show.
    if (!filtered.empty()) tk_.call({"event", "generate", home_screen->voivodeship_combo, "<Down>"});
}

void MeridoraApp::on_county_typing(const tk::Event& event) {
    if (navigation_key(event.keysym)) return;
    auto filtered = filter_names(names_of(counties), selected_county.get());
    tk_.call({home_screen->county_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(filtered.begin(), filtered.end()))});
    if (!filtered.empty()) tk_.call({"event", "generate", home_screen->county_combo, "<Down>"});
}

void MeridoraApp::on_voivodeship_change() {
    auto it = voivodeship_lookup.find(selected_voivodeship.get());
    if (it == voivodeship_lookup.end()) return;
    // Must come before _set_counties, which selects the first county; clearing afterwards would
    // wipe that selection. It also drops the old county when the new list is empty.
    selected_county.set("");
    std::string code = json_text(it->second, "code").value_or("");
    std::vector<nlohmann::json> own;
    for (const auto& c : all_counties)
        if (json_text(c, "voiv_code") == code) own.push_back(c);
    _set_counties(own);
}

void MeridoraApp::browse_local_file() {
    auto chosen =
        dialogs().open_file("Wybierz plik GPKG", {{"GeoPackage", "*.gpkg"}, {"Wszystkie pliki", "*.*"}});
    if (!chosen) return;
    // Only fills in the path. The file is checked and registered later, by use_local_file.
    selected_path.set(*chosen);
    home_status.set("Plik został wskazany. Możesz ustawić go jako plik roboczy.");
}

void MeridoraApp::use_local_file() {
    // The trimmed path is used for both the check and the registration, so spaces pasted around it
    // do no harm. If the check throws, nothing is registered.
    std::string path = trim(selected_path.get());
    try {
        ensure_valid_input(path);
    } catch (const std::exception& e) {
        dialogs().error("Błąd pliku", e.what());
        return;
    }
    _register_working_file(path, "Plik z dysku został ustawiony jako plik roboczy.");
}

void MeridoraApp::browse_download_folder() {
    auto chosen = dialogs().choose_folder("Wybierz folder pobrania i rozpakowania");
    if (chosen) download_folder.set(*chosen);
}

void MeridoraApp::download_selected_county() {
    std::string county_text = selected_county.get();
    std::optional<nlohmann::json> record;
    std::string code;
    // An exact name from the list gives a record and its code. Other text is searched for a code,
    // so "powiat 1465" still works, but without a record the label becomes "TERYT 1465".
    if (auto it = county_lookup.find(county_text); it != county_lookup.end()) {
        record = it->second;
        code = json_text(it->second, "code").value_or("");
    } else {
        code = _extract_county_code(county_text);
    }
    std::string folder = trim(download_folder.get());
    // Covers both text without a code and a record that lacks one. The two checks run before the
    // overlay is made, so a refusal has nothing to close.
    if (code.empty()) {
        dialogs().warning("Brak powiatu", "Wybierz powiat z rozwijanej listy.");
        return;
    }
    if (folder.empty()) {
        dialogs().warning("Brak folderu", "Wskaż folder, do którego plik ma zostać pobrany i rozpakowany.");
        return;
    }
    home_status.set("Trwa pobieranie i rozpakowanie pliku RCN z Geoportalu...");
    tk_.update_idletasks();
    auto overlay = std::make_shared<ProgressOverlay>(
        tk_, root, "Pobieranie pliku RCN",
        "Pobieram archiwum z Geoportalu, sprawdzam plik i rozpakowuję dane do wskazanego folderu.");
    // The member keeps the overlay alive once this function returns, because the callbacks hold
    // only weak handles.
    download_overlay = overlay;
    // Fixed now, so the final message names the county that was requested even if the selection
    // has changed since.
    std::string label = record ? name_of(*record) : "TERYT " + code;

    // The worker gets copies and a weak handle of the overlay, which it never touches:
    // the overlay is only used, and destroyed, on the event loop.
    std::weak_ptr<ProgressOverlay> weak = overlay;
    run_in_background<std::string>(
        poster_, [downloader = services_.downloader, code, folder] { return downloader(code, folder); },
        [this, weak, label](const std::string& path) { _finish_download_success(weak.lock(), path, label); },
        [this, weak](const std::string& error) { _finish_download_error(weak.lock(), error); },
        "Nieznany błąd pobierania.");
}

void MeridoraApp::_finish_download_error(const std::shared_ptr<ProgressOverlay>& overlay,
                                         const std::string& error_text) {
    // Closed first, so the error dialog does not open over an overlay that still shows progress.
    close_overlay(overlay, download_overlay);
    home_status.set("Nie udało się pobrać pliku z Geoportalu.");
    dialogs().error("Błąd pobierania", error_text);
}

void MeridoraApp::_finish_download_success(const std::shared_ptr<ProgressOverlay>& overlay,
                                           const std::string& package_path, const std::string& county_label) {
    close_overlay(overlay, download_overlay);
    // The field shows the downloaded file just as it shows one picked from disk, before the same
    // registration takes over.
    selected_path.set(package_path);
    _register_working_file(package_path, "Pobrano i rozpakowano plik dla powiatu: " + county_label);
}

}  // namespace meridora::app
