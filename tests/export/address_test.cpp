// Addresses for people: the register's coded forms and plain texts.

#include "export/address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using meridora::txexport::readable_address;
using meridora::txexport::readable_addresses;

TEST(ReadableAddress, CodedFormsAndPlainTexts) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"MSC:Warszawa;UL:Aleja Wojska Polskiego;NR_PORZ:31|MSC:Warszawa;UL:ulica Generała Józefa Zajączka;NR_PORZ:7",
         "Warszawa, al. Wojska Polskiego 31; Warszawa, ul. Generała Józefa Zajączka 7"},
        // The kind as stored: shortened, kept, or none where none is stored.
        {"MSC:Kłodzko;UL:ul. Łużycka;NR_PORZ:5", "Kłodzko, ul. Łużycka 5"},
        {"MSC:Kłodzko;UL:Łużycka;NR_PORZ:5", "Kłodzko, Łużycka 5"},
        {"MSC:Kraków;UL:plac Wolnica;NR_PORZ:1", "Kraków, pl. Wolnica 1"},
        {"MSC:Warszawa;UL:Aleje Jerozolimskie;NR_PORZ:44", "Warszawa, al. Jerozolimskie 44"},
        {"MSC:Ustka;UL:Alejowa;NR_PORZ:2", "Ustka, Alejowa 2"},
        // A village without streets; premises numbers; postcodes; keys in any case and spacing.
        {"MSC:Nowa Wieś;NR_PORZ:12", "Nowa Wieś 12"},
        {"MSC:Nysa;UL:Długa;NR_PORZ:5;NR_LOK:3a", "Nysa, Długa 5/3a"},
        {" msc : Nysa ; ul:Długa ; ; nr_porz: 5 ", "Nysa, Długa 5"},
        {"KOD_POCZ:00-950;MSC:Warszawa;UL:Długa;NR_PORZ:1", "00-950 Warszawa, Długa 1"},
        {"MSC:Nysa;UL:;NR_PORZ:", "Nysa"},
        {"MSC:Nysa;GMINA:Nysa-obszar wiejski", "Nysa, GMINA: Nysa-obszar wiejski"},
        // One address twice in one value: once.
        {"MSC:Nysa;NR_PORZ:1|MSC:Nysa;NR_PORZ:1", "Nysa 1"},
        // Plain texts pass unchanged.
        {"ul. Długa 5, Nysa", "ul. Długa 5, Nysa"},
        {"  Nowa Wieś 12 ", "Nowa Wieś 12"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readable_address(c.stored), c.shown) << c.stored;
}

TEST(ReadableAddress, SeveralValuesDistinctInTheirOrder) {
    EXPECT_EQ(readable_addresses({"MSC:Nysa;UL:Długa;NR_PORZ:5;NR_LOK:3", "MSC:Nysa;UL:Długa;NR_PORZ:5",
                                  "MSC:Nysa;UL:Długa;NR_PORZ:5|MSC:Nysa;UL:Krótka;NR_PORZ:1", ""}),
              "Nysa, Długa 5/3; Nysa, Długa 5; Nysa, Krótka 1");
    EXPECT_EQ(readable_addresses({}), "");
    // Plain texts are cut at ";" and their pieces trimmed, so that one met again as a piece or coded is dropped.
    EXPECT_EQ(readable_addresses({"ul. Długa 5;  Nysa ", "MSC:Nysa;NR_LOK:2", " Nysa", "Nysa lok. 2;;"}),
              "ul. Długa 5; Nysa; Nysa lok. 2");
    // A deal of many premises: each address once, however many came before it.
    std::vector<std::string> many;
    std::string shown;
    for (int i = 1; i <= 12; ++i) {
        many.push_back("MSC:Nysa;NR_PORZ:" + std::to_string(i));
        shown += (i > 1 ? "; Nysa " : "Nysa ") + std::to_string(i);
    }
    many.insert(many.end(), {"MSC:Nysa;NR_PORZ:11", "MSC:Nysa;NR_PORZ:2", "Nysa 12"});
    EXPECT_EQ(readable_addresses(std::vector<std::string_view>(many.begin(), many.end())), shown);
}

TEST(ReadableAddress, AppendedAfterOtherTextWhichCountsForNothing) {
    std::string out = "Nysa";
    const std::vector<std::string_view> stored = {"MSC:Nysa", "Nysa|x", "MSC:Ustka;NR_PORZ:4"};
    meridora::txexport::append_readable_addresses(out, stored);
    EXPECT_EQ(out, "NysaNysa; Nysa|x; Ustka 4");
    meridora::txexport::append_readable_addresses(out, {});
    EXPECT_EQ(out, "NysaNysa; Nysa|x; Ustka 4");
}
