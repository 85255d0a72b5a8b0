// The two sources of a working file: a GeoPackage on disk, or a county package
// downloaded on a worker thread under the progress overlay.

#include "app/meridora_app.hpp"

#include "app/background.hpp"
#include "core/folders.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cctype>

namespace meridora::app {

namespace {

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
            out += char(std::tolower(static_cast<unsigned char>(s[i])));
            ++i;
        }
    }
    return out;
}

std::string name_of(const nlohmann::json& record) {
    return json_text(record, "name").value_or("");
}

}  // namespace

void MeridoraApp::_load_local_teryt_data() {
    UnitTable table;
    try {
        table = load_local_teryt_database();
    } catch (const std::exception& e) {
        home_status.set(std::string("Nie udało się wczytać lokalnej bazy TERYT: ") + e.what());
        return;
    }
    _set_voivodeships(table.voivodeships);
    all_counties.assign(table.counties.begin(), table.counties.end());
    home_status.set(
        "Lokalna baza województw i powiatów została wczytana. Możesz wybrać powiat i pobrać plik RCN.");
}

std::vector<std::string> MeridoraApp::_names_of(const std::vector<nlohmann::json>& records) const {
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const auto& r : records)
        names.push_back(name_of(r));
    return names;
}

void MeridoraApp::_set_voivodeships(const nlohmann::json& records) {
    voivodeships.assign(records.begin(), records.end());
    voivodeship_lookup.clear();
    for (const auto& v : voivodeships)
        voivodeship_lookup[name_of(v)] = v;
    auto names = _names_of(voivodeships);
    tk::Obj values = tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()));
    tk_.call({voivodeship_combo, "configure", "-values", values});
    if (!find_voiv_combo.empty() && tk_.exists(find_voiv_combo))
        tk_.call({find_voiv_combo, "configure", "-values", values});
}

void MeridoraApp::_set_counties(const std::vector<nlohmann::json>& records) {
    counties = records;
    county_lookup.clear();
    for (const auto& c : counties)
        county_lookup[name_of(c)] = c;
    auto names = _names_of(counties);
    tk_.call({county_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()))});
    if (!names.empty()) {
        tk_.call({county_combo, "current", 0});
        home_status.set("Lista powiatów jest gotowa. Wybierz folder i pobierz plik.");
    } else {
        home_status.set("Dla wybranego województwa nie znaleziono powiatów w lokalnej bazie.");
    }
}

std::vector<std::string> MeridoraApp::_filter_names(const std::vector<std::string>& names,
                                                    const std::string& query) {
    std::string q = lower(trim(query));
    if (q.empty()) return names;
    std::vector<std::string> starts, contains;
    for (const auto& n : names) {
        std::string l = lower(n);
        auto pos = l.find(q);
        if (pos == 0)
            starts.push_back(n);
        else if (pos != std::string::npos)
            contains.push_back(n);
    }
    starts.insert(starts.end(), contains.begin(), contains.end());
    return starts;
}

std::string MeridoraApp::_extract_county_code(const std::string& text) {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto letter_like = [&](std::size_t i) {
        // Bytes of multi-byte UTF-8 letters count as letters too.
        return word(text[i]) || static_cast<unsigned char>(text[i]) >= 0x80;
    };
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        bool digits = std::all_of(text.begin() + long(i), text.begin() + long(i) + 4,
                                  [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) continue;
        if (i > 0 && letter_like(i - 1)) continue;
        if (i + 4 < text.size() && letter_like(i + 4)) continue;
        return text.substr(i, 4);
    }
    return "";
}

void MeridoraApp::show_all_voivodeships() {
    auto names = _names_of(voivodeships);
    tk_.call({voivodeship_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()))});
}

void MeridoraApp::show_all_counties() {
    auto names = _names_of(counties);
    tk_.call({county_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()))});
}

void MeridoraApp::show_all_find_voivodeships() {
    if (find_voiv_combo.empty()) return;
    auto names = _names_of(voivodeships);
    tk_.call({find_voiv_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()))});
}

void MeridoraApp::show_all_find_counties() {
    if (find_county_combo.empty()) return;
    std::vector<nlohmann::json> offered;
    auto it = voivodeship_lookup.find(find_voivodeship_var.get());
    if (it != voivodeship_lookup.end()) {
        std::string code = json_text(it->second, "code").value_or("");
        for (const auto& c : all_counties)
            if (json_text(c, "voiv_code") == code) offered.push_back(c);
    } else {
        offered = all_counties;
    }
    auto names = _names_of(offered);
    tk_.call({find_county_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(names.begin(), names.end()))});
}

namespace {
bool navigation_key(const std::string& k) {
    return k == "Up" || k == "Tab" || k == "Down" || k == "Left" || k == "Right" || k == "Escape" ||
           k == "Return";
}
}  // namespace

void MeridoraApp::on_voivodeship_typing(const tk::Event& event) {
    if (navigation_key(event.keysym)) return;
    auto filtered = _filter_names(_names_of(voivodeships), selected_voivodeship.get());
    tk_.call({voivodeship_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(filtered.begin(), filtered.end()))});
    if (!filtered.empty()) tk_.call({"event", "generate", voivodeship_combo, "<Down>"});
}

void MeridoraApp::on_county_typing(const tk::Event& event) {
    if (navigation_key(event.keysym)) return;
    auto filtered = _filter_names(_names_of(counties), selected_county.get());
    tk_.call({county_combo, "configure", "-values",
              tk::Obj::list(std::vector<tk::Obj>(filtered.begin(), filtered.end()))});
    if (!filtered.empty()) tk_.call({"event", "generate", county_combo, "<Down>"});
}

void MeridoraApp::on_voivodeship_change() {
    auto it = voivodeship_lookup.find(selected_voivodeship.get());
    if (it == voivodeship_lookup.end()) return;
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
    selected_path.set(*chosen);
    home_status.set("Plik został wskazany. Możesz ustawić go jako plik roboczy.");
}

void MeridoraApp::use_local_file() {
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
    if (auto it = county_lookup.find(county_text); it != county_lookup.end()) {
        record = it->second;
        code = json_text(it->second, "code").value_or("");
    } else {
        code = _extract_county_code(county_text);
    }
    std::string folder = trim(download_folder.get());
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
    download_overlay = overlay;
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
    if (overlay) overlay->close();
    if (download_overlay == overlay) download_overlay.reset();
    home_status.set("Nie udało się pobrać pliku z Geoportalu.");
    dialogs().error("Błąd pobierania", error_text);
}

void MeridoraApp::_finish_download_success(const std::shared_ptr<ProgressOverlay>& overlay,
                                           const std::string& package_path, const std::string& county_label) {
    if (overlay) overlay->close();
    if (download_overlay == overlay) download_overlay.reset();
    selected_path.set(package_path);
    _register_working_file(package_path, "Pobrano i rozpakowano plik dla powiatu: " + county_label);
}

}  // namespace meridora::app
