// The transaction export screen driven as a person would: a real export of a
// small package without network, the progress in the overlay, refusals,
// failures, the ring charts on resize and after a new working file.

#include "app_fixture.hpp"

#include "core/fixture.hpp"
#include "places/names.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace meridora::apptest {
namespace {

namespace fs = std::filesystem;

// An exporter that reports one stage, then waits for the test before it answers.
class HeldExporter {
public:
    // Set answer or error_text before release(): the call reads them only once its wait is over.
    txexport::ExportSummary answer;
    std::string error_text;

    // Blocks its calling thread until release(), so it has to run off the event loop. A non-empty
    // error_text wins over answer.
    txexport::ExportSummary operator()(const std::string&, const std::string&, const ProgressFn& progress) {
        // Reported before the wait, so a test can look at the stage in the overlay while the
        // export is still held.
        if (progress) progress("Zapis arkuszy: Lokalowe", 5, 10);
        std::unique_lock lock(m_);
        // The predicate makes a release() that came before the call count, and ignores spurious
        // wake-ups.
        cv_.wait(lock, [this] { return released_; });
        if (!error_text.empty()) throw std::runtime_error(error_text);
        return answer;
    }
    // The flag is not lowered again, so one object holds back one export; a later call on it
    // passes straight through. A second held export needs a new HeldExporter.
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

// Runs the export screen either with the real exporter, after start(), or with one the test
// controls, after start_held(). The usual order is start, open_with_package(), queue an answer for
// the save dialog, then export_and_wait(), after which the texts, charts and recorded dialogs are
// compared.
class ExportScreenTest : public AppTest {
protected:
    // Released first, so a test that stopped halfway does not leave an exporter waiting while the
    // window is taken down.
    void TearDown() override {
        if (held) held->release();
        AppTest::TearDown();
    }
    void start_held() {
        held = std::make_shared<HeldExporter>();
        // Through the member, so a test may put a new exporter in between two exports.
        exporter = [this](const std::string& in, const std::string& out, const ProgressFn& p) {
            // The local copy keeps this exporter alive for the whole call, even if the test puts
            // another one in held meanwhile.
            auto h = held;
            return (*h)(in, out, p);
        };
        start();
    }
    // Writes the package, makes it the working file and opens the export screen.
    std::string open_with_package(const std::string& name = "1465_transakcje_ceny.gpkg") {
        std::string path = use_small_package(name);
        app->open_xlsx_tool();
        settle();
        return path;
    }
    // Presses the export button and waits for the outcome's message box.
    void export_and_wait() {
        // Returns nothing because the ASSERT macros need a void function. A test must queue the
        // save answer before calling it, or the dialog counts as cancelled and no outcome follows.
        std::size_t before = dialogs->shown.size();
        tk->call({app->xlsx_screen->button, "invoke"});
        if (held) {
            // The overlay shows that the export has begun; only then is the exporter let go.
            ASSERT_TRUE(pump([&] { return app->xlsx_screen->overlay != nullptr; }));
            held->release();
        }
        // One export records two dialogs, the save dialog and the outcome message, so the count
        // has to reach before + 2. The overlay must be gone as well.
        ASSERT_TRUE(pump([&] { return dialogs->shown.size() > before + 1 && !app->xlsx_screen->overlay; }));
        settle();
    }
    // The width the chart was last drawn for: its background rectangle.
    int drawn_width(const std::string& canvas) {
        // Tk lists canvas items from the bottom of the stacking order, so the first one is the
        // background.
        auto items = tk->call_list({canvas, "find", "all"});
        if (items.empty()) return 0;
        auto coords = tk->call_list({canvas, "coords", items.front()});
        // A rectangle has four coordinates, left, top, right and bottom, and index 2 is its right
        // edge. Anything else on the bottom, such as a text with two coordinates, gives 0.
        return coords.size() == 4 ? int(std::stod(coords[2])) : 0;
    }
    const tk::RecordingDialogs::Shown& last_dialog() { return dialogs->shown.back(); }

    // Null in tests that run the real exporter, which is why export_and_wait() and TearDown()
    // check it.
    std::shared_ptr<HeldExporter> held;
};

TEST_F(ExportScreenTest, RealExportWithoutNetworkFillsTextsAndCharts) {
    // No network: precinct names fall back, the export still succeeds.
    places::set_http_get([](const std::string&, double) -> std::string { throw std::runtime_error("brak sieci"); });
    start();
    std::string input = open_with_package();
    std::string output = (tmp->path() / "wynik" / "transakcje.xlsx").string();
    fs::create_directories(tmp->path() / "wynik");
    dialogs->save_answers.push_back(output);
    export_and_wait();
    // The hook is set through a free function and would outlive this fixture, so it is emptied
    // again, and only after the export that uses it has ended.
    places::set_http_get({});

    ASSERT_GE(dialogs->shown.size(), 2u);
    // The outcome message is the last dialog, so the save dialog is the one before it.
    const auto& save = dialogs->shown[dialogs->shown.size() - 2];
    EXPECT_EQ(save.kind, "save");
    EXPECT_EQ(save.title, "Zapisz transakcje do XLSX");
    EXPECT_EQ(save.default_ext, ".xlsx");
    EXPECT_EQ(save.initial_dir, tmp->path().string());
    // The county prefix the split's files get too.
    EXPECT_EQ(save.initial_file, "Powiat WARSZAWA 1465_transakcje_grupy.xlsx");
    EXPECT_EQ(save.text, "*.xlsx");
    EXPECT_EQ(last_dialog().kind, "message:info");
    EXPECT_EQ(last_dialog().title, "Eksport zakończony");
    EXPECT_EQ(last_dialog().text, "Eksport transakcji do XLSX przebiegł prawidłowo.");

    EXPECT_TRUE(fs::is_regular_file(output));
    EXPECT_EQ(app->xlsx_screen->output_text.get(), "Zapisano plik: " + output);
    EXPECT_EQ(app->xlsx_screen->status_text.get(),
              "Gotowe. Wyeksportowano transakcje do XLSX: Niezabudowane 3, Zabudowane 1, Lokalowe 1.");
    EXPECT_TRUE(viewable(app->xlsx_screen->summary_card));
    // Five transactions in all, so 3 / 5 gives 60.0% and each single one 20.0%.
    EXPECT_EQ(canvas_texts(app->xlsx_screen->count_chart),
              (std::vector<std::string>{"Liczba transakcji — udział grup", "Niezabudowane", "3  ·  60.0%",
                                        "Zabudowane bez lokali", "1  ·  20.0%", "Lokalowe", "1  ·  20.0%"}));
    // Shares of the sum 875 000,50: 175 000,50 is 20.0%, 400 000 is 45.7% and 300 000 is 34.3%.
    // The order of the groups is the same in both charts.
    EXPECT_EQ(canvas_texts(app->xlsx_screen->amount_chart),
              (std::vector<std::string>{"Wartość transakcji — udział grup", "Niezabudowane",
                                        "175 000,50 zł  ·  20.0%", "Zabudowane bez lokali",
                                        "400 000,00 zł  ·  45.7%", "Lokalowe", "300 000,00 zł  ·  34.3%"}));
    screenshot("export_screen");
}

TEST_F(ExportScreenTest, OverlayShowsTheStageAndCountsUseThousandSeparators) {
    start_held();
    // Two counts of a thousand or more show the separator, and the third group is left out on
    // purpose.
    held->answer = {{"niezabudowane", {12345, 1.0e6}}, {"zabudowane_bez_lokali", {1000, 5.0e5}}};
    open_with_package();
    dialogs->save_answers.push_back((tmp->path() / "out.xlsx").string());
    std::size_t before = dialogs->shown.size();
    tk->call({app->xlsx_screen->button, "invoke"});

    // Checked without pumping: the overlay has to be there as soon as the button's command
    // returns.
    ASSERT_TRUE(app->xlsx_screen->overlay);
    EXPECT_EQ(app->xlsx_screen->status_text.get(), "Trwa przetwarzanie transakcji do arkusza XLSX...");
    EXPECT_EQ(tk->call({"wm", "title", app->xlsx_screen->overlay->window}), "Eksport do XLSX");
    // The stage comes from the exporter by way of the event loop, so it needs pumping. The label
    // may not exist yet, and the empty check keeps cget from being called on an empty widget name.
    ASSERT_TRUE(pump([&] {
        return !app->xlsx_screen->overlay->stage_label.empty() &&
               cget(app->xlsx_screen->overlay->stage_label, "-text") == "Zapis arkuszy: Lokalowe (5 z 10, 50%)";
    }));
    held->release();
    ASSERT_TRUE(pump([&] { return dialogs->shown.size() > before + 1 && !app->xlsx_screen->overlay; }));

    // A group missing from the summary counts 0.
    EXPECT_EQ(app->xlsx_screen->status_text.get(),
              "Gotowe. Wyeksportowano transakcje do XLSX: Niezabudowane 12 345, Zabudowane 1 000, Lokalowe 0.");
}

TEST_F(ExportScreenTest, RefusalsAndCancelChangeNothing) {
    start_held();
    open_with_package();
    // Kept to show that neither the refusal nor the cancelled dialog writes to the status line.
    const std::string status = app->xlsx_screen->status_text.get();

    // A file that is gone: the file error, and no save dialog.
    app->selected_path.set((tmp->path() / "zniknal.gpkg").string());
    settle();
    EXPECT_EQ(cget(app->xlsx_screen->file_lbl, "-text"),
              "Nie wskazano pliku — wróć do ekranu głównego i wczytaj plik GPKG.");
    std::size_t before = dialogs->shown.size();
    tk->call({app->xlsx_screen->button, "invoke"});
    // Exactly one new dialog means that the error came instead of the save dialog, not after it.
    ASSERT_EQ(dialogs->shown.size(), before + 1);
    EXPECT_EQ(last_dialog().kind, "message:error");
    EXPECT_EQ(last_dialog().title, "Błąd pliku");
    EXPECT_FALSE(last_dialog().text.empty());

    // An empty field falls back to the working file; cancelling the dialog changes no text.
    app->selected_path.set("  ");
    before = dialogs->shown.size();
    tk->call({app->xlsx_screen->button, "invoke"});
    // No save answer is queued, so the dialog is recorded and counts as cancelled; no message may
    // follow it.
    ASSERT_EQ(dialogs->shown.size(), before + 1);
    EXPECT_EQ(last_dialog().kind, "save");
    EXPECT_FALSE(app->xlsx_screen->overlay);
    EXPECT_EQ(app->xlsx_screen->status_text.get(), status);
    EXPECT_EQ(app->xlsx_screen->output_text.get(), "");

    // The package itself named in the dialog: refused, the package whole.
    const std::string package = app->working_gpkg_path;
    // The size before the attempt, compared at the end, shows that the refusal came before
    // anything was written over the package.
    const auto size = fs::file_size(package);
    dialogs->save_answers.push_back(package);
    tk->call({app->xlsx_screen->button, "invoke"});
    EXPECT_EQ(last_dialog().kind, "message:error");
    EXPECT_NE(last_dialog().text.find("zastąpiłby plik wejściowy"), std::string::npos) << last_dialog().text;
    // Had the export been let through, it would now be waiting in the held exporter with its
    // overlay open.
    EXPECT_FALSE(app->xlsx_screen->overlay);
    EXPECT_EQ(fs::file_size(package), size);
}

TEST_F(ExportScreenTest, FailureKeepsTheLastResult) {
    start_held();
    held->answer = {{"niezabudowane", {2, 10.0}}, {"zabudowane_bez_lokali", {1, 5.0}}, {"lokalowe", {1, 5.0}}};
    open_with_package();
    dialogs->save_answers.push_back((tmp->path() / "a.xlsx").string());
    export_and_wait();
    // The output line and chart texts of the successful export, to be compared after the failed
    // one.
    std::string output = app->xlsx_screen->output_text.get();
    auto charts = canvas_texts(app->xlsx_screen->count_chart);

    held->release();
    // The first exporter is already released and would not wait again. The app's exporter function
    // looks up held at each call, so the new one is used without restarting the window.
    held = std::make_shared<HeldExporter>();
    held->error_text = "Nie można zapisać pliku b.xlsx: dysk pełny";
    dialogs->save_answers.push_back((tmp->path() / "b.xlsx").string());
    export_and_wait();

    EXPECT_EQ(last_dialog().kind, "message:error");
    EXPECT_EQ(last_dialog().title, "Błąd eksportu");
    EXPECT_EQ(last_dialog().text, "Nie można zapisać pliku b.xlsx: dysk pełny");
    // Only the status line tells of the failure; the output line and the charts go on showing
    // a.xlsx, the last export that worked.
    EXPECT_EQ(app->xlsx_screen->status_text.get(), "Wystąpił błąd podczas eksportu do XLSX.");
    EXPECT_EQ(app->xlsx_screen->output_text.get(), output);
    EXPECT_EQ(canvas_texts(app->xlsx_screen->count_chart), charts);
}

TEST_F(ExportScreenTest, ChartsFollowResizeUntilANewWorkingFile) {
    start_held();
    held->answer = {{"niezabudowane", {3, 30.0}}, {"zabudowane_bez_lokali", {1, 10.0}}, {"lokalowe", {0, 0.0}}};
    open_with_package();
    dialogs->save_answers.push_back((tmp->path() / "a.xlsx").string());
    export_and_wait();
    auto counts = canvas_texts(app->xlsx_screen->count_chart);
    // Index 0 is the chart's title, 1 the first group's name and 2 its value: 3 of 4 transactions,
    // 75.0%.
    EXPECT_EQ(counts[2], "3  ·  75.0%");

    // Wider window: both charts drawn again at the new width, same values.
    tk->call({"wm", "geometry", ".", "1900x1100"});
    // Redrawing follows the resize through the event loop, so the wait compares each chart's drawn
    // width with the width its widget has now.
    ASSERT_TRUE(pump([&] {
        int w = tk->call_int({"winfo", "width", app->xlsx_screen->count_chart});
        return w > 420 && drawn_width(app->xlsx_screen->count_chart) == w &&
               drawn_width(app->xlsx_screen->amount_chart) == tk->call_int({"winfo", "width", app->xlsx_screen->amount_chart});
    }));
    EXPECT_EQ(canvas_texts(app->xlsx_screen->count_chart), counts);

    // A new working file: texts back to their start, empty charts that stay empty on resize.
    std::string second = (tmp->path() / "0201_transakcje_ceny.gpkg").string();
    testfix::write_package(second, small_county());
    // Registered directly, without going through the home screen's file field and button.
    app->_register_working_file(second, "Plik z dysku został ustawiony jako plik roboczy.");
    settle();
    EXPECT_EQ(app->xlsx_screen->output_text.get(), "");
    EXPECT_EQ(app->xlsx_screen->status_text.get(),
              "Eksport do XLSX utworzy jeden wiersz dla jednej transakcji z podziałem na grupy nieruchomości.");
    // With the stored summary emptied, a later redraw has no old figures to bring back.
    EXPECT_TRUE(app->xlsx_screen->summary_info.empty());
    // An empty chart has a title of its own, different from the one above a filled chart, followed
    // by the no-data text.
    const std::vector<std::string> empty_count{"Liczba transakcji w grupach", "Brak danych do wykresu"};
    EXPECT_EQ(canvas_texts(app->xlsx_screen->count_chart), empty_count);
    EXPECT_EQ(canvas_texts(app->xlsx_screen->amount_chart),
              (std::vector<std::string>{"Łączna kwota transakcji w grupach", "Brak danych do wykresu"}));
    EXPECT_TRUE(viewable(app->xlsx_screen->summary_card));  // a shown card stays shown
    tk->call({"wm", "geometry", ".", "1600x1100"});
    settle();
    // The second resize forces another redraw, which would show the former figures if the chart
    // had kept them.
    EXPECT_EQ(canvas_texts(app->xlsx_screen->count_chart), empty_count);
}

}  // namespace
}  // namespace meridora::apptest
