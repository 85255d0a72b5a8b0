#include "export/rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace meridora::txexport;

namespace {

// Every kind of value comes back from its column, absent columns give nothing,
// and a row too long for 16-bit offsets still finds the values after its long text.
TEST(RowArena, ValuesComeBackByColumn) {
    const std::string long_text(70000, 'x');
    const std::string error = "geometria ucięta";
    // Texts up to 255 bytes are kept with a shorter length than longer ones.
    for (const std::string& address :
         {std::string("ul. Żelazna 85"), std::string(255, 'a'), std::string(256, 'b'), long_text}) {
        SCOPED_TRACE(address.size());
        RowArena arena;
        Row row = arena.add({
            {Col::lok_adres, std::string_view(address)},
            {Col::dok_data, std::string_view("2024-05-06")},
            {Col::tran_cena_brutto, 861144.5},
            {Col::nier_udzial, std::string_view()},
            {Col::lok_liczba_izb, std::int64_t{4}},
            {Col::geometry, MeasuredArea{12.5, {}}},
            {Col::bud_adres, Blob{std::string_view("\x01\x02", 2)}},
            {Col::bud_pow_uzyt, MeasuredArea{std::nullopt, error}},
            {Col::lok_pow_uzyt, Value{}},
        });
        EXPECT_EQ(std::get<std::string_view>(row.get(Col::lok_adres)), address);
        EXPECT_EQ(std::get<std::string_view>(row.get(Col::dok_data)), "2024-05-06");
        EXPECT_EQ(std::get<double>(row.get(Col::tran_cena_brutto)), 861144.5);
        EXPECT_EQ(std::get<std::string_view>(row.get(Col::nier_udzial)), "");
        EXPECT_EQ(std::get<std::int64_t>(row.get(Col::lok_liczba_izb)), 4);
        EXPECT_EQ(std::get<MeasuredArea>(row.get(Col::geometry)).area, 12.5);
        EXPECT_EQ(std::get<Blob>(row.get(Col::bud_adres)).bytes, std::string_view("\x01\x02", 2));
        EXPECT_EQ(std::get<MeasuredArea>(row.get(Col::bud_pow_uzyt)).error, error);
        for (Col absent : {Col::lok_pow_uzyt, Col::tran_vat, Col::dzi_id_dzialki, Col::lok_nr_lokalu})
            EXPECT_TRUE(is_nothing(row.get(absent))) << column_name(absent);
    }
    RowArena arena;
    EXPECT_TRUE(is_nothing(arena.add({}).get(Col::dok_data)));
    EXPECT_TRUE(is_nothing(Row().get(Col::dok_data)));
}

// Rewinding drops what was added after the mark, across the arena's blocks too: the rows
// before it still read back, and the room after it is used again.
TEST(RowArena, RewindDropsOnlyWhatCameAfterTheMark) {
    const std::string address(1000, 'a');
    for (const int before : {1, 5000}) {  // the mark in the first block, or past it
        SCOPED_TRACE(before);
        RowArena arena;
        std::vector<Row> kept;
        for (int i = 0; i < before; ++i)
            kept.push_back(arena.add({{Col::lok_adres, std::string_view(address)}, {Col::lok_liczba_izb, std::int64_t{i}}}));
        const RowArena::Mark mark = arena.mark();
        const std::size_t used = arena.bytes_used();
        const std::string dropped(1000, 'd');
        const unsigned char* first_dropped = arena.add({{Col::lok_adres, std::string_view(dropped)}}).data();
        for (int i = 0; i < 9000; ++i)  // well past the next block
            arena.add({{Col::lok_adres, std::string_view(dropped)}});
        arena.rewind(mark);
        EXPECT_EQ(arena.bytes_used(), used);
        const Row after = arena.add({{Col::dok_data, std::string_view("2024-05-06")}});
        EXPECT_EQ(after.data(), first_dropped);
        for (int i = 0; i < before; ++i) {
            ASSERT_EQ(std::get<std::int64_t>(kept[i].get(Col::lok_liczba_izb)), i);
            ASSERT_EQ(std::get<std::string_view>(kept[i].get(Col::lok_adres)), address);
        }
        EXPECT_EQ(std::get<std::string_view>(after.get(Col::dok_data)), "2024-05-06");
        EXPECT_TRUE(is_nothing(after.get(Col::lok_adres)));
    }
}

}  // namespace
