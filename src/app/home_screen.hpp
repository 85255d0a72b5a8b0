#pragma once
// The home screen: where the working file comes from (a file on disk or a
// county download) and, once there is one, the tiles of the tools. It
// owns its widgets and the Tcl commands it registers; the source selection
// behind its fields works on the window's shared lists and variables.

#include "app/tk/tk.hpp"

#include <functional>
#include <string>
#include <vector>

namespace meridora::app {

class MeridoraApp;

class HomeScreen {
public:
    // Builds the screen, with its scrolling canvas, in `frame`.
    HomeScreen(MeridoraApp& app, const std::string& frame);
    HomeScreen(const HomeScreen&) = delete;
    HomeScreen& operator=(const HomeScreen&) = delete;

    // One tool tile: icon, title, description and an "Otwórz →" button.
    std::string build_tile(const std::string& parent, const std::string& icon, const std::string& title,
                           const std::string& description, std::function<void()> action);
    // Shows the tiles (once a working file is set).
    void show_action_tiles();

    const std::string frame;
    std::string canvas, content;
    std::string voivodeship_combo, county_combo, alert_wrap;
    std::string tiles_card;  // empty until the tiles are first shown
    std::string file_entry, folder_entry, use_file_button, download_button;
    std::vector<std::string> tiles;
    bool tiles_visible = false;

private:
    void build_canvas();
    void build_content();
    void build_action_tiles();
    std::string tiles_column_;
    // Letters typed while a combobox's list is open still reach the field.
    void keep_typing_in_field(const std::string& combo, std::function<void(const tk::Event&)> typing);

    MeridoraApp& app_;
    tk::Interp& tk_;
    std::string win_id_;
};

}  // namespace meridora::app
