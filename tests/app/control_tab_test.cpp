// The classification-control list as a window over many rows: scrollbar, wheel and
// keys move the window, the tree view never holds more than fits.

#include "app_fixture.hpp"

#include "core/groups.hpp"

#include <cstdio>

namespace meridora::apptest {
namespace {

// Holds 1000 audit rows that cycle through three groups and shows them in a control tab. Tests
// call start() before show(), which needs the running app, and may change the rows in between.
class ControlTabTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        for (int i = 0; i < 1000; ++i) {
            char id[32];
            // The padded number equals the row's index, so a test can read the window's position
            // from an id: TX-0500 is row 500.
            std::snprintf(id, sizeof id, "TX-%04d", i);
            // 1000 is 3 × 333 + 1, so group 0 gets 334 rows and the other two 333 each. The flags
            // and counts below follow the group: 1 adds a building, 2 adds two premises as well.
            std::size_t g = std::size_t(i % 3);
            AuditRow r;
            r.txid = id;
            r.has_unbuilt = "tak";
            r.has_built = g ? "tak" : "nie";
            r.has_local = g == 2 ? "tak" : "nie";
            r.count_dzialki = 1;
            r.count_budynki = g ? 1 : 0;
            r.count_lokale = g == 2 ? 2 : 0;
            r.group_key = std::string(GROUP_KEYS[g]);
            r.group_label = std::string(group_label(GROUP_KEYS[g]));
            rows.push_back(r);
        }
    }
    // A shown control tab in a plain toplevel of 600 pixels height.
    std::unique_ptr<app::ControlTab> show() { return show(rows); }
    std::unique_ptr<app::ControlTab> show(const std::vector<AuditRow>& shown) {
        std::string top = tk->widget("toplevel", ".");
        tk->call({"wm", "geometry", top, "900x600"});
        auto tab = std::make_unique<app::ControlTab>(*app, top, shown);
        tk->call({"pack", tab->frame, "-fill", "both", "-expand", 1});
        // The page size depends on the height the tree really gets, so the layout must be done
        // before a test reads it.
        settle();
        return tab;
    }
    // The id is the first column. Both helpers need at least one row on view.
    std::string first_id(app::ControlTab& tab) { return tab.shown_rows().front().front(); }
    std::string last_id(app::ControlTab& tab) { return tab.shown_rows().back().front(); }
    std::vector<AuditRow> rows;
};

TEST_F(ControlTabTest, ATreeViewOfOnePageShowsAWindowOverAllRows) {
    start();
    auto tab = show();
    EXPECT_EQ(tab->row_count(), 1000u);
    std::size_t page = tab->page_size();
    EXPECT_GT(page, 5u);
    EXPECT_LT(page, 25u);  // only what fits in 600 pixels
    EXPECT_EQ(tk->call_list({tab->tree, "children", ""}).size(), page);
    // Columns are the id, three flags, the building and premises counts, the group label and the
    // notes; the parcel count of 1 is not among them.
    EXPECT_EQ(tab->shown_rows().front(),
              (std::vector<std::string>{"TX-0000", "tak", "nie", "nie", "0", "0", "Niezabudowane", ""}));
    // Every item is on view: the last one has a box.
    EXPECT_FALSE(tk->call({tab->tree, "bbox", tk->call_list({tab->tree, "children", ""}).back()}).empty());
    EXPECT_EQ(tk->call({tab->summary_label, "cget", "-text"}),
              "Niezabudowane: 334 | Zabudowane bez lokali: 333 | Lokalowe: 333");

    // The scrollbar's thumb covers one page.
    auto thumb = tk->call_list({tab->scrollbar, "get"});
    // The scrollbar reports the first and last visible fractions, so a page of 20 rows would end
    // at 0.02.
    EXPECT_DOUBLE_EQ(std::stod(thumb[0]), 0.0);
    EXPECT_NEAR(std::stod(thumb[1]), double(page) / 1000, 1e-9);
}

TEST_F(ControlTabTest, ScrollbarWheelAndKeysMoveTheWindow) {
    start();
    auto tab = show();
    std::size_t page = tab->page_size();
    // Calling this command with the arguments a Tk scrollbar passes tests the real wiring without
    // dragging the thumb.
    std::string sb_cmd = tk->call({tab->scrollbar, "cget", "-command"});

    // 0.5 of 1000 rows puts row 500 at the top.
    tk->call({sb_cmd, "moveto", 0.5});
    EXPECT_EQ(first_id(*tab), "TX-0500");
    tk->call({sb_cmd, "scroll", 2, "units"});
    EXPECT_EQ(first_id(*tab), "TX-0502");
    tk->call({sb_cmd, "scroll", -1, "pages"});
    // A page step keeps one row in common with the page before: with 20 rows on view, 502 goes
    // back 19 to 483.
    EXPECT_EQ(tab->first_row(), 502 - (page - 1));
    // The far end is clamped so that the last page stays full, and the negative fraction below is
    // clamped to row 0.
    tk->call({sb_cmd, "moveto", 1.0});
    EXPECT_EQ(last_id(*tab), "TX-0999");
    tk->call({sb_cmd, "moveto", -3});
    EXPECT_EQ(first_id(*tab), "TX-0000");

    // The wheel over the list moves three rows a notch.
    tk->call({"event", "generate", tab->tree, "<Button-5>"});
    EXPECT_EQ(first_id(*tab), "TX-0003");
    tk->call({"event", "generate", tab->tree, "<MouseWheel>", "-delta", 120});
    EXPECT_EQ(first_id(*tab), "TX-0000");

    // Key events go to the widget with the focus, so without this the tree might not get them.
    tk->call({"focus", "-force", tab->tree});
    tk->call({"event", "generate", tab->tree, "<End>"});
    EXPECT_EQ(last_id(*tab), "TX-0999");
    tk->call({"event", "generate", tab->tree, "<Home>"});
    EXPECT_EQ(first_id(*tab), "TX-0000");
    tk->call({"event", "generate", tab->tree, "<Next>"});
    EXPECT_EQ(tab->first_row(), page - 1);
}

TEST_F(ControlTabTest, TheSelectionStaysWithItsRowAndArrowsPassThePageEdge) {
    start();
    auto tab = show();
    auto items = tk->call_list({tab->tree, "children", ""});
    std::string last = items.back();
    tk->call({tab->tree, "selection", "set", last});
    // Arrow keys start from the tree's focus item, which is separate from the selection, so both
    // are set.
    tk->call({tab->tree, "focus", last});
    settle();
    std::string chosen = tk->call_list({tab->tree, "item", last, "-values"}).front();

    // Down on the last row on view moves the window by one; the selection follows its row.
    tk->call({"focus", "-force", tab->tree});
    tk->call({"event", "generate", tab->tree, "<Down>"});
    settle();
    EXPECT_EQ(tab->first_row(), 1u);
    auto sel = tk->call_list({tab->tree, "selection"});
    ASSERT_EQ(sel.size(), 1u);
    // Items are reused while their values change. With 20 rows on view the bottom item held
    // TX-0019 and now holds TX-0020, so the same item is selected but shows another id.
    EXPECT_EQ(sel[0], last);
    EXPECT_NE(tk->call_list({tab->tree, "item", sel[0], "-values"}).front(), chosen);

    // Scrolling the selected row out of view leaves nothing selected on view; back, it is selected again.
    std::string now = tk->call_list({tab->tree, "item", sel[0], "-values"}).front();
    tab->scroll_to(500);
    // The same items now show rows from 500 on, so an empty selection proves that it belongs to
    // the row and not to the item.
    EXPECT_TRUE(tk->call_list({tab->tree, "selection"}).empty());
    tab->scroll_to(1);
    sel = tk->call_list({tab->tree, "selection"});
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(tk->call_list({tab->tree, "item", sel[0], "-values"}).front(), now);
}

TEST_F(ControlTabTest, FewRowsFillOnlyTheirOwnItemsAndNoRowsShowNothing) {
    start();
    std::vector<AuditRow> two(rows.begin(), rows.begin() + 2), none;
    auto tab = show(two);
    EXPECT_EQ(tab->page_size(), 2u);
    // Both rows already fit, so there is nowhere to scroll and the first row stays 0.
    tab->scroll_by(10);
    EXPECT_EQ(tab->first_row(), 0u);
    auto empty = show(none);
    EXPECT_EQ(empty->page_size(), 0u);
    EXPECT_EQ(tk->call({empty->summary_label, "cget", "-text"}),
              "Niezabudowane: 0 | Zabudowane bez lokali: 0 | Lokalowe: 0");
    auto thumb = tk->call_list({empty->scrollbar, "get"});
    // With no rows the thumb fills the whole bar, a case that page divided by row count could not
    // give, being 0 / 0.
    EXPECT_DOUBLE_EQ(std::stod(thumb[1]), 1.0);
}

// What the reading decided shows beside each transaction, and the summary counts older versions.
TEST_F(ControlTabTest, NotesShowBesideTheirTransactionsAndOlderVersionsAreCounted) {
    start();
    // Row 0 gets two notes, joined by a semicolon in its last column, yet adds one to the count;
    // with row 2 that makes 2. The summary part for older versions is absent when no row has that
    // note, as the first test's text shows.
    rows[0].notes.add(TxNote::older_version);
    rows[0].notes.add(TxNote::unit_from_map);
    rows[2].notes.add(TxNote::older_version);
    auto tab = show();
    EXPECT_EQ(tab->shown_rows().front().back(),
              "starsze wersje transakcji pominięte; jednostka powierzchni gruntu z mapy");
    EXPECT_EQ(tab->shown_rows()[1].back(), "");
    EXPECT_EQ(tk->call({tab->summary_label, "cget", "-text"}),
              "Niezabudowane: 334 | Zabudowane bez lokali: 333 | Lokalowe: 333 | Ze starszymi wersjami: 2");
}

}  // namespace
}  // namespace meridora::apptest
