#pragma once
// A real MeridoraApp on the test display, with recording dialogs and launcher, a fixed
// clock and a scriptable downloader.

#include "app/meridora_app.hpp"
#include "core/fixture.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace meridora::apptest {

// A small county package: three parcels sold alone, one parcel with a building,
// one premises. Prices: 100 000 + 50 000 + 25 000,50 = 175 000,50; 400 000; 300 000.
std::vector<testfix::Row> small_county();

// Blocks the download worker until the test lets it go, then answers as told.
class FakeDownloader {
public:
    std::string answer_path;  // returned on success
    std::string error_text;   // thrown when not empty
    bool hold = false;        // wait for release() before answering

    std::string operator()(const std::string& code, const std::string& folder);
    void release();
    std::vector<std::pair<std::string, std::string>> calls();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::pair<std::string, std::string>> calls_;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the window; tests may change `platform` or the resource folder before.
    void start();
    // Builds the tool screens that the start leaves until they are first reached.
    void reach_all_screens();

    // Event loop until `cond` holds (bounded).
    bool pump(const std::function<bool()>& cond);
    void settle();
    // Handles the pending events without waiting for more; false when they keep
    // coming (a layout that never comes to rest), where settle() would hang.
    [[nodiscard]] bool comes_to_rest();
    // As pump, but false as soon as one round of events never ends.
    bool pump_to_rest(const std::function<bool()>& cond);
    // Makes `package` the working file, opens the analysis screen and runs its
    // first analysis; false when it did not finish.
    [[nodiscard]] bool analyse_working_file(const std::string& package);

    std::string cget(const std::string& widget, const std::string& option);
    std::string title();
    // Every widget below `root` whose -text is exactly `text`.
    std::vector<std::string> widgets_with_text(const std::string& text, const std::string& root = ".");
    // Clicks a plain button (by its exact text) with `invoke`.
    void press(const std::string& text);
    bool viewable(const std::string& widget);
    // Saves the screen area of the main window (and anything over it) as PNG into the
    // build folder's screenshots; returns the file path.
    std::string screenshot(const std::string& name);

    // Writes the small county package into the temp folder and makes it the working file.
    std::string use_small_package(const std::string& name = "1465_transakcje_ceny.gpkg");
    // The texts drawn on a canvas, in drawing order.
    std::vector<std::string> canvas_texts(const std::string& canvas);

    // A .gpkg-named file of `bytes` bytes in the temp folder.
    std::string make_file(const std::string& name, std::size_t bytes = 1024);

    std::unique_ptr<testkit::TempDir> tmp;
    std::unique_ptr<tk::Interp> tk;
    std::shared_ptr<tk::RecordingDialogs> dialogs;
    std::shared_ptr<tk::RecordingLauncher> launcher;
    std::shared_ptr<FakeDownloader> downloader;
    app::Platform platform = app::Platform::other;
    app::Splitter splitter;  // empty: the real split
    app::Exporter exporter;  // empty: the real export
    std::unique_ptr<app::MeridoraApp> app;
};

}  // namespace meridora::apptest
