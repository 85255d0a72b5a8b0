/*
 * Checks how parcel identifiers become place names: splitting the identifier, parsing the
 * service's answer, and resolving names through the cache file and HTTP requests. The fixture
 * points the user data folder at a temporary directory, so the cache tests start without a file
 * and leave the real one alone. A fake service stands in for ULDK, checks the URL it is given and
 * records each id list, which lets tests count requests. What resolve_obreb_names returns is then
 * compared with what load_obreb_cache reads back.
 */
#include "places/names.hpp"

#include "core/folders.hpp"
#include "places/text.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

using namespace meridora;
using namespace meridora::places;
namespace fs = std::filesystem;

namespace {

// Every test gets its own user data folder.
class PlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv(testkit::USER_DATA_ENV);
        // Kept apart from the text, so that TearDown can tell a variable that was unset from one
        // that was set but empty.
        had_old_ = old != nullptr;
        // Copied at once, because changing the environment may invalidate the pointer getenv
        // returned.
        if (old) old_ = old;
        testkit::setenv(testkit::USER_DATA_ENV, tmp_.path().string().c_str(), 1);
    }
    void TearDown() override {
        if (had_old_)
            testkit::setenv(testkit::USER_DATA_ENV, old_.c_str(), 1);
        else
            testkit::unsetenv(testkit::USER_DATA_ENV);
        // An installed function may point to a FakeUldk local to the test that has just ended, so
        // it must not stay for the next one.
        set_http_get({});
    }
    fs::path cache_path() const { return tmp_.path() / "MERIDORA RCN" / "obreby_cache.json"; }

    testkit::TempDir tmp_;
    std::string old_;
    bool had_old_ = false;
};

// A fake service: records the id lists asked for and answers from `names`.
struct FakeUldk {
    std::map<std::string, std::string> names;
    std::vector<std::string> requests;
    // When set, a request is recorded first and then throws, so failed requests still count.
    bool fail = false;

    // The returned function keeps a pointer to this object, which must outlive every call and must
    // not be moved.
    HttpGet get() {
        return [this](const std::string& url, double timeout) -> std::string {
            EXPECT_EQ(timeout, 30.0);
            const std::string prefix = "https://uldk.gugik.gov.pl/?request=GetRegionById&id=";
            EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
            // The id list is what lies between the fixed prefix and the 17 characters of
            // "&result=id,region".
            auto ids = url.substr(prefix.size(), url.find("&result=id,region") - prefix.size());
            EXPECT_EQ(url.substr(url.size() - 17), "&result=id,region");
            requests.push_back(ids);
            if (fail) throw std::runtime_error("timeout");
            std::string body = "0\r\n";
            size_t pos = 0;
            // Walks the comma-separated list: for "a,b" pos goes 0, 2, 4 and stops, since 4 is
            // past the size of 3.
            while (pos <= ids.size()) {
                size_t end = ids.find(',', pos);
                if (end == std::string::npos) end = ids.size();
                auto id = ids.substr(pos, end - pos);
                // An unknown id gets no line at all, which is how the tests provoke the fallback
                // names.
                if (auto it = names.find(id); it != names.end()) body += id + "|" + it->second + "\n";
                pos = end + 1;
            }
            return body;
        };
    }
};

TEST(Identifiers, SplitOnlyAtTheStart) {
    struct Case {
        const char* id;
        const char* gmina;
        const char* obreb;
    };
    // The pattern must match from the first character after trimming: six digits, "_", one digit,
    // "." and four digits. A prefix such as "PL.", a dash or a missing digit gives two empty
    // parts.
    const Case cases[] = {
        {"020101_1.0001.123/4", "020101_1", "0001"},
        {"020101_1.0001", "020101_1", "0001"},
        {"020101_1.00015.7", "020101_1", "0001"},  // further digits are ignored
        {" 020101_1.0001\xC2\xA0", "020101_1", "0001"},  // read from the trimmed text
        {"\t020101_1.0001.5 ", "020101_1", "0001"},
        {"PL.020101_1.0001", "", ""},
        {"020101-1.0001.1", "", ""},
        {"020101_1.001", "", ""},
        {"02010_1.0001.1", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        auto r = extract_gmina_and_obreb(c.id);
        EXPECT_EQ(r.gmina_code, c.gmina) << c.id;
        EXPECT_EQ(r.obreb_number, c.obreb) << c.id;
        // An empty expected gmina stands for no match, where the joined identifier must be empty
        // too rather than a lone ".".
        EXPECT_EQ(extract_obreb_identifier(c.id), *c.gmina ? std::string(c.gmina) + "." + c.obreb : "")
            << c.id;
    }
    // Text a caller trimmed already reads the same.
    EXPECT_EQ(extract_obreb_identifier(trim_space(" 020101_1.0001\xC2\xA0")), "020101_1.0001");
}

TEST(CollectSpatialNames, DistinctNamesInOrderWithFallbacks) {
    GminaTable gminas = {{"020101_1", "Bolesławiec"}, {"020102_2", ""}};
    ObrebMap obreby = {{"020101_1.0002", "Łąki"}, {"020101_1.0003", ""}};
    std::vector<std::string_view> ids = {"020101_1.0002.5", "020101_1.0001.7", "020101_1.0002.9", "nic",
                                         "020102_2.0003.1", "999999_9.0004.1", "020101_1.0003.1",
                                         " 020102_2.0005.1\xC2\xA0"};
    auto names = collect_spatial_names(ids, gminas, obreby);
    // An unknown code stands for itself, as 999999_9 does, but a known code with an empty name
    // does not fall back: 020102_2 is missing here.
    EXPECT_EQ(names.gmina_names, "Bolesławiec\n999999_9");  // empty names are dropped by the join
    // Order is that of first appearance, so "Łąki" (0002) precedes 0001. Two different gminas have
    // a 0003, yet the name is listed once, and "nic" adds nothing.
    EXPECT_EQ(names.obreb_names, "Łąki\nObręb 0001\nObręb 0003\nObręb 0004\nObręb 0005");
    auto none = collect_spatial_names({}, gminas, obreby);
    EXPECT_EQ(none.gmina_names, "");
    EXPECT_EQ(none.obreb_names, "");
}

TEST(ParseUldkResponse, StatusLineAndAnswers) {
    auto names = parse_uldk_response(
        "0\r\n020101_1.0001|Alfa\n\n 020101_1.0002 \n020101_1.0003 | Beta | x\r"
        "020101_1.0001|Alfa 2\n");
    // An id without "|" gives no entry, only the first "|" separates, a lone "\r" ends a line too,
    // and the later answer for 0001 replaces the earlier one.
    EXPECT_EQ(names, (ObrebMap{{"020101_1.0001", "Alfa 2"}, {"020101_1.0003", "Beta | x"}}));
    // Any status but 0 rejects the whole answer, even when usable lines follow; so does a missing
    // status line.
    EXPECT_THROW(parse_uldk_response("-1\n020101_1.0001|Alfa"), std::runtime_error);
    EXPECT_THROW(parse_uldk_response(""), std::runtime_error);
    EXPECT_THROW(parse_uldk_response("\n \r\n"), std::runtime_error);
    try {
        parse_uldk_response("1");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Nie udało się pobrać nazw obrębów z usługi ULDK.");
    }
    // Invalid UTF-8 becomes the replacement character.
    EXPECT_EQ(parse_uldk_response("0\nX|A\xFF"
                                  "B")
                  .at("X"),
              "A\xEF\xBF\xBD"
              "B");
}

TEST_F(PlacesTest, BatchesOfEightyInAscendingOrder) {
    FakeUldk uldk;
    std::vector<std::string> ids;
    // 170 distinct ids, in falling order and each given twice, must come out as sorted requests of
    // 80, 80 and 10.
    for (int i = 170; i >= 1; --i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "020101_1.%04d", i);
        ids.push_back(buf);
        ids.push_back(buf);  // repeats are asked once
    }
    // An empty id is neither asked for nor stored: the cache below holds exactly 170 entries.
    ids.push_back("");
    uldk.names["020101_1.0001"] = "Alfa";
    auto cache = resolve_obreb_names(ids, uldk.get());
    ASSERT_EQ(uldk.requests.size(), 3u);
    // Two ids of 13 characters and a comma make 27.
    EXPECT_EQ(uldk.requests[0].substr(0, 27), "020101_1.0001,020101_1.0002");
    // 79 commas separate 80 ids.
    EXPECT_EQ(std::count(uldk.requests[0].begin(), uldk.requests[0].end(), ','), 79);
    EXPECT_EQ(std::count(uldk.requests[1].begin(), uldk.requests[1].end(), ','), 79);
    EXPECT_EQ(uldk.requests[2],
              "020101_1.0161,020101_1.0162,020101_1.0163,020101_1.0164,020101_1.0165,"
              "020101_1.0166,020101_1.0167,020101_1.0168,020101_1.0169,020101_1.0170");
    EXPECT_EQ(cache.size(), 170u);
    EXPECT_EQ(cache.at("020101_1.0001"), "Alfa");
    // The fake knows only 0001, so the other ids get a name made from their last four digits.
    EXPECT_EQ(cache.at("020101_1.0170"), "Obręb 0170");
    EXPECT_EQ(load_obreb_cache(), cache);
}

TEST_F(PlacesTest, AnswersFallbacksAndCachedEntriesArePersisted) {
    FakeUldk uldk;
    uldk.names["020101_1.0001"] = "Alfa";
    auto first = resolve_obreb_names({"020101_1.0002", "020101_1.0001"}, uldk.get());
    EXPECT_EQ(first, (ObrebMap{{"020101_1.0001", "Alfa"}, {"020101_1.0002", "Obręb 0002"}}));

    // Known identifiers, fallbacks included, are not asked for again and nothing is rewritten.
    auto mtime = fs::last_write_time(cache_path());
    // Emptied so that the next check sees only what the second call asks for.
    uldk.requests.clear();
    auto second = resolve_obreb_names({"020101_1.0002", "020101_1.0001"}, uldk.get());
    EXPECT_TRUE(uldk.requests.empty());
    EXPECT_EQ(second, first);
    // An unchanged time shows that a call without new names leaves the file alone.
    EXPECT_EQ(fs::last_write_time(cache_path()), mtime);

    // The file: sorted keys, two-space indent, Polish letters written as themselves.
    EXPECT_EQ(testkit::read_file(cache_path()),
              "{\n  \"020101_1.0001\": \"Alfa\",\n  \"020101_1.0002\": \"Obręb 0002\"\n}");
}

TEST_F(PlacesTest, FailingServiceGivesFallbackNames) {
    FakeUldk uldk;
    uldk.fail = true;
    auto cache = resolve_obreb_names({"146501_8.0101", "146501_8.0102"}, uldk.get());
    EXPECT_EQ(cache, (ObrebMap{{"146501_8.0101", "Obręb 0101"}, {"146501_8.0102", "Obręb 0102"}}));
    // Both ids travelled in one request, and its failure was neither repeated nor passed on to the
    // caller.
    EXPECT_EQ(uldk.requests.size(), 1u);

    // Without an installed HTTP function every request fails the same way.
    auto offline = resolve_obreb_names({"146501_8.0103"});
    EXPECT_EQ(offline.at("146501_8.0103"), "Obręb 0103");
    // Fallback names are saved after a failure as well: two from the first call and one from the
    // second.
    EXPECT_EQ(load_obreb_cache().size(), 3u);

    // The process-wide function is used when none is passed.
    uldk.fail = false;
    // A fresh id is needed here, because the earlier ones are now in the cache and would cause no
    // request.
    uldk.names["146501_8.0104"] = "Śródmieście";
    set_http_get(uldk.get());
    EXPECT_EQ(resolve_obreb_names({"146501_8.0104"}).at("146501_8.0104"), "Śródmieście");
}

TEST_F(PlacesTest, EmptyNamesAreAskedForAgain) {
    FakeUldk uldk;
    // An answer with an empty name differs from no answer: it gets no lasting fallback, so the
    // second call below sends a second request.
    uldk.names["020101_1.0001"] = "";
    resolve_obreb_names({"020101_1.0001"}, uldk.get());
    EXPECT_TRUE(load_obreb_cache().empty());  // saved, but skipped on reading
    resolve_obreb_names({"020101_1.0001"}, uldk.get());
    EXPECT_EQ(uldk.requests.size(), 2u);
}

TEST_F(PlacesTest, TolerantCacheReading) {
    // The folder is not there yet in a fresh user data directory, and the cases write the file
    // directly.
    fs::create_directories(cache_path().parent_path());
    struct Case {
        const char* content;
        ObrebMap expected;
    };
    // Anything but a JSON object reads as an empty cache. Inside an object, empty keys and the
    // values "", null, false and 0 are dropped, while 7 and true are kept as text.
    const Case cases[] = {
        {"[\"020101_1.0001\"]", {}},
        {"{nie json", {}},
        {"", {}},
        {"\"tekst\"", {}},
        {"{\"a\": \"A\", \"\": \"x\", \"b\": \"\", \"c\": null, \"d\": false, \"e\": 0, \"f\": 7, \"g\": "
         "true}",
         {{"a", "A"}, {"f", "7"}, {"g", "true"}}},
    };
    for (const auto& c : cases) {
        testkit::write_file(cache_path(), c.content);
        EXPECT_EQ(load_obreb_cache(), c.expected) << c.content;
    }
    // An unreadable cache (here: a folder in its place) is an empty cache...
    fs::remove(cache_path());
    fs::create_directory(cache_path());
    EXPECT_TRUE(load_obreb_cache().empty());
    // ...but failing to write it is an error.
    FakeUldk uldk;
    // Unlike a failing service, a failed save reaches the caller, although the names themselves
    // were resolved.
    EXPECT_THROW(resolve_obreb_names({"020101_1.0001"}, uldk.get()), std::runtime_error);
}

TEST_F(PlacesTest, SavingReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    save_obreb_cache({{"b", "B"}, {"a", "Ą"}});
    // The second save must not merge with the first: "a" and "b" are gone afterwards.
    save_obreb_cache({{"c", "C"}});
    EXPECT_EQ(testkit::read_file(cache_path()), "{\n  \"c\": \"C\"\n}");
    save_obreb_cache({});
    // An empty map still writes a valid file instead of removing it.
    EXPECT_EQ(testkit::read_file(cache_path()), "{}");
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache_path().parent_path()))
        ++files;
    // Counts everything in the folder, so a temporary file left by any of the three saves would
    // show up whatever its name.
    EXPECT_EQ(files, 1);
}

}  // namespace
