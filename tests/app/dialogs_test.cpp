// Tk's own file dialogs opened for real on the test display: whatever the
// locale the program starts in, their buttons and captions speak Polish.

#include "app/tk/dialogs.hpp"
#include "app_fixture.hpp"

#include <functional>
#include <map>

namespace meridora::apptest {
namespace {

class DialogsTest : public AppTest {};

// Waits on the dialog's own loop until its buttons are on screen, reads its
// texts, takes a picture and presses "Anuluj".
class DialogReader {
public:
    DialogReader(tk::Interp& tk, std::function<void()> take_picture) : tk_(tk), take_picture_(std::move(take_picture)) {
        timers_.push_back(tk_.after(0, [this] { look(); }));
    }
    std::map<std::string, std::string> texts;

private:
    void look() {
        const std::string f2 = ".__tk_filedialog.contents.f2";
        if (tk_.exists(f2 + ".cancel") && tk_.call_bool({"winfo", "viewable", f2 + ".cancel"})) {
            for (const char* w : {"ok", "cancel", "lab", "lab2"})
                texts[w] = tk_.call({f2 + "." + w, "cget", "-text"});
            take_picture_();
            tk_.call({f2 + ".cancel", "invoke"});
            return;
        }
        // A dialog that never shows must not hold the test for ever.
        if (++tries_ < 6000) timers_.push_back(tk_.after(10, [this] { look(); }));
        else if (tk_.exists(".__tk_filedialog")) tk_.call({"destroy", ".__tk_filedialog"});
    }
    tk::Interp& tk_;
    std::function<void()> take_picture_;
    int tries_ = 0;
    std::vector<tk::Timer> timers_;
};

}  // namespace

TEST_F(DialogsTest, TheSaveAndOpenDialogsSpeakPolish) {
#if defined(_WIN32)
    // There Tk shows the system's own modal dialogs, in the system's language,
    // which no Tcl event of the test can reach or close.
    GTEST_SKIP() << "Tk's file dialogs on Windows are the system's, modal and in its own language";
#endif
    start();
    tk::TkDialogs real(*tk);
    const std::vector<tk::FileType> types = {{"Arkusz XLSX", "*.xlsx"}, {"Wszystkie pliki", "*"}};
    {
        DialogReader reader(*tk, [this] { screenshot("dialog_save"); });
        EXPECT_FALSE(real.save_file("Zapisz analizę", ".xlsx", tmp->path().string(), "analiza.xlsx", types));
        EXPECT_EQ(reader.texts["ok"], "Zapisz");
        EXPECT_EQ(reader.texts["cancel"], "Anuluj");
        EXPECT_EQ(reader.texts["lab"], "Nazwa pliku:");
        EXPECT_EQ(reader.texts["lab2"], "Pliki typu:");
    }
    {
        DialogReader reader(*tk, [this] { screenshot("dialog_open"); });
        EXPECT_FALSE(real.open_file("Wybierz plik", types));
        EXPECT_EQ(reader.texts["ok"], "Otwórz");
        EXPECT_EQ(reader.texts["cancel"], "Anuluj");
    }
}

}  // namespace meridora::apptest
