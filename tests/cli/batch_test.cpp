// Many counties in one run, against a loopback stand-in for the geoportal:
// codes and folders, the state file and its lock, retries, resuming, a killed
// run, and the overview's figures against each county's statistics workbook.

#include "cli/batch.hpp"

#include "core/folders.hpp"
#include "core/units.hpp"
#include "market/batch.hpp"
#include "net/test_server.hpp"
#include "reports/stats_xlsx.hpp"
#include "testkit/testkit.hpp"

#include "gpkggen/gpkggen.hpp"

#include <CLI/CLI.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include "core/platform.hpp"

#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
// POSIX leaves it to the program to declare this variable. It has to stand at global scope: inside
// the unnamed namespace below it would name a different variable. The POSIX version of Child
// passes it on, so the started program inherits the test's environment.
extern char** environ;
#endif

namespace fs = std::filesystem;
using namespace meridora;
using namespace meridora::market;
using meridora::nettest::Connection;
using meridora::nettest::Request;
using meridora::nettest::TestServer;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// A county package zipped as the geoportal serves it.
std::string zipped_package(const fs::path& scratch, const std::string& code, std::int64_t transactions) {
    const fs::path gpkg = scratch / (code + "_transakcje_ceny.gpkg");
    gpkggen::Options o;
    o.county_code = code;
    o.transactions = transactions;
    // The code doubles as the seed, so 1401 and 1402 get different data while each of them gets
    // the same data in every run.
    o.seed = static_cast<std::uint64_t>(std::stoi(code));
    gpkggen::generate_package(gpkg.string(), o);
    const fs::path zip_path = scratch / (code + ".zip");
    int err = 0;
    zip_t* za = zip_open(zip_path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    // libzip only notes the file here and reads it in zip_close, so the package must stay on disk
    // until then. Start 0 and length -1 mean the whole file.
    zip_source_t* src = zip_source_file(za, gpkg.string().c_str(), 0, -1);
    if (!src || zip_file_add(za, gpkg.filename().string().c_str(), src, ZIP_FL_ENC_UTF_8) < 0)
        throw std::runtime_error(zip_strerror(za));
    // The archive is written at this point, so a failure here means there is nothing to read back.
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    std::string bytes = testkit::read_file(zip_path);
    // Only the bytes are kept. The scratch folder is also the test's own folder, and a package
    // left there could be taken for something the run produced.
    fs::remove(zip_path);
    fs::remove(gpkg);
    return bytes;
}

// The request path for a county. It has to match the path in url_template() with the code filled
// in, since requests are both answered and counted by comparing with it.
std::string target_of(const std::string& code) {
    return "/GPKG/" + code + "_transakcje_ceny.gpkg.zip";
}

// The stand-in: three counties of Mazovia. 1401 is served at once, 1402
// answers 503 twice before it is served, 1403 has no package (404). A county
// in `held` gets its headers and half its bytes, then nothing more.
class Geoportal {
public:
    // Builds the packages that will be served. They are stored without the mutex because no client
    // has the server's address yet, and after the constructor the map is only read.
    explicit Geoportal(const fs::path& scratch) {
        for (const auto& [code, tx] : {std::pair{"1401", 40}, std::pair{"1402", 60}})
            packages_[code] = zipped_package(scratch, code, tx);
    }
    // The code is left as a placeholder for the run to fill in for each county.
    std::string url_template() const { return server_.url("/GPKG/{powiat_code}_transakcje_ceny.gpkg.zip"); }
    // Counts what reached the server since it was built, answers of 503 and 404 included. Tests
    // with several runs therefore expect running totals or subtract an earlier count.
    int requests_for(const std::string& code) const {
        int n = 0;
        for (const auto& r : server_.requests())
            if (r.target == target_of(code)) ++n;
        return n;
    }
    // Holds one county at a time; a second call replaces the first. The value is looked at when a
    // request arrives, so neither this nor release() changes a request already being answered.
    void hold(const std::string& code) {
        std::lock_guard lock(mutex_);
        held_ = code;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_.clear();
    }
    // Applies to 1402 alone. Leaving out the second argument also clears a Retry-After set
    // earlier.
    void set_failures_before_success(int n, std::string retry_after = "") {
        std::lock_guard lock(mutex_);
        unavailable_left_ = n;
        retry_after_ = std::move(retry_after);
    }
    const std::string& package(const std::string& code) const { return packages_.at(code); }

private:
    std::map<std::string, std::string> packages_;
    mutable std::mutex mutex_;
    std::string held_;
    int unavailable_left_ = 2;
    std::string retry_after_;  // sent with each 503 when set
    // Declared last so that it is built after the fields its handler uses and destroyed before
    // them; a request can then never meet a field that is gone.
    TestServer server_{nullptr, [this](const Request& req, Connection& conn) { answer(req, conn); }};

    // Decides under the lock and replies after releasing it. A held connection may stay open for a
    // long time, and with the lock kept neither other requests nor release() could get on. The
    // order of the replies matters: a due 503 comes first, then 404 for an unknown county, then
    // the hold, then the full package.
    void answer(const Request& req, Connection& conn) {
        std::string body, held, retry_after;
        bool unavailable = false;
        {
            std::lock_guard lock(mutex_);
            // A county without a package leaves `body` empty, and that is what leads to the 404
            // below.
            for (const auto& [code, bytes] : packages_)
                if (req.target == target_of(code)) body = bytes;
            // Counted down under the lock, so requests arriving together each use up one failure.
            // With the initial 2, the first two requests get 503 and the third gets the package.
            if (req.target == target_of("1402") && unavailable_left_ > 0) {
                --unavailable_left_;
                unavailable = true;
            }
            held = held_;
            retry_after = retry_after_;
        }
        if (unavailable && !retry_after.empty())
            return conn.respond(503, "Service Unavailable", "przerwa", {{"Retry-After", retry_after}});
        if (unavailable) return conn.respond(503, "Service Unavailable", "przerwa");
        if (body.empty()) return conn.respond(404, "Not Found", "brak pliku");
        if (!held.empty() && req.target == target_of(held)) {
            // The headers promise the full size but only half follows, so the client sees an
            // unfinished download and keeps waiting instead of taking the half for the whole.
            conn.start_response(200, "OK", body.size());
            conn.write(std::string_view(body).substr(0, body.size() / 2));
            return conn.hold();
        }
        conn.respond(200, "OK", body);
    }
};

// Gives each test its own folder, user data and server. The order of the fields counts: the three
// after `dir` are built from its path, and they are destroyed before the folder is removed.
// `folder` is only a path here and is not created, so what appears under it comes from the run.
class BatchTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    // Points the user data folder into the temporary one, so a run neither reads nor changes the
    // data of whoever runs the tests.
    testkit::EnvVar xdg{testkit::USER_DATA_ENV, (dir / "xdg").c_str()};
    fs::path folder = dir / "powiaty";
    Geoportal geoportal{dir.path()};

    // The resource folder is a process-wide setting. It is needed before request() loads the unit
    // table, and it is cleared afterwards so that other tests do not inherit it.
    void SetUp() override { set_resource_dir(testkit::source_resources()); }
    void TearDown() override { set_resource_dir({}); }

    // A request for the given codes with a wide month range and without the optional steps; tests
    // change single fields before running it.
    BatchRequest request(const std::vector<std::string>& codes) {
        BatchRequest r;
        r.folder = folder;
        r.counties = expand_batch_codes(load_local_teryt_database(), codes);
        r.from_month = "2020-01";
        r.to_month = "2026-12";
        r.source.url_template = geoportal.url_template();
        // A hundredth of a second instead of a real pause, so that the repeated 503 answers hardly
        // slow the tests down.
        r.first_retry_delay = 0.01;
        r.write_stats = reports::write_stats_xlsx;
        return r;
    }

    // Throws when the file is missing or cannot be parsed. The test with the killed run counts on
    // that and treats the exception as "not yet".
    json state_file() { return json::parse(testkit::read_file(folder / BATCH_STATE_FILE_NAME)); }

    // The same options as one command line. The single quotes protect blanks in the folder and the
    // braces in the address; both versions of Child can read them.
    std::string meridora_args(const std::string& codes) {
        return "--batch " + codes + " --folder '" + folder.string() + "' --jobs 3 --retry-delay 0.01 --source-url '" +
               geoportal.url_template() + "'";
    }
};

std::vector<std::string> codes_of(const std::vector<BatchCounty>& counties) {
    std::vector<std::string> codes;
    for (const auto& c : counties) codes.push_back(c.code);
    return codes;
}

TEST(BatchCodes, ExpandAgainstTheUnitTable) {
    set_resource_dir(testkit::source_resources());
    const UnitTable table = load_local_teryt_database();
    // The table is already in memory, so the process-wide setting can be cleared before the
    // checks.
    set_resource_dir({});
    std::vector<std::string> mazovia;
    for (const auto* c : counties_of(table, "14")) mazovia.push_back(*json_text(*c, "code"));
    // Guards the comparisons below, which would also hold for two empty lists.
    ASSERT_GT(mazovia.size(), 40u);

    EXPECT_EQ(codes_of(expand_batch_codes(table, {"1465"})), std::vector<std::string>{"1465"});
    EXPECT_EQ(codes_of(expand_batch_codes(table, {"14"})), mazovia);
    EXPECT_EQ(expand_batch_codes(table, {"PL"}).size(), table.counties.size());
    // A county named again, alone or through its voivodeship, is done once, where first named.
    auto mixed = codes_of(expand_batch_codes(table, {"0201", "14", "1465", "0201"}));
    // One more than the voivodeship: 0201 is new, while 1465 already came with 14 and the second
    // 0201 adds nothing.
    EXPECT_EQ(mixed.size(), mazovia.size() + 1);
    EXPECT_EQ(mixed.front(), "0201");
    const auto county = expand_batch_codes(table, {"0201"}).front();
    EXPECT_EQ(county.voiv_code, "02");
    EXPECT_EQ(county.voiv_name, "dolnośląskie");

    // The first two codes have the right form but do not exist; the others have a wrong length, a
    // letter among the digits, or nothing at all. The message tells the two kinds apart.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"9999", "Nieznany kod powiatu: 9999."},
        {"98", "Nieznany kod województwa: 98."},
        {"146", "Nieprawidłowy kod: 146"},
        {"14a5", "Nieprawidłowy kod: 14a5"},
        {"", "Nieprawidłowy kod: "},
    };
    for (const auto& [code, message] : refused) {
        try {
            // A valid code stands first, so the test also shows that one bad code refuses the
            // whole list instead of being left out.
            expand_batch_codes(table, {"1465", code});
            ADD_FAILURE() << code;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(message)) << code;
        }
    }
}

TEST(BatchCodes, FolderNames) {
    // The name follows the code after an underscore, without the word "powiat" and with blanks and
    // characters unfit for file names turned into underscores. So "powiat a/b:c*d?" under 9901
    // gives "9901_a_b_c_d", where the final question mark leaves no trailing underscore. An empty
    // name gives the code alone.
    const std::vector<std::pair<BatchCounty, std::string>> cases = {
        {{"0201", "powiat bolesławiecki", "02", ""}, "0201_bolesławiecki"},
        {{"1465", "Warszawa", "14", ""}, "1465_Warszawa"},
        {{"1261", "powiat m. Kraków", "12", ""}, "1261_m._Kraków"},
        {{"9901", "powiat a/b:c*d?", "99", ""}, "9901_a_b_c_d"},
        {{"9902", "", "99", ""}, "9902"},
    };
    for (const auto& [county, name] : cases) EXPECT_EQ(county_folder_name(county), name) << county.name;
}

TEST(BatchState, SavedAndReadBackAndACorruptFileIsNotOverwritten) {
    testkit::TempDir dir;
    BatchState state;
    CountyState c;
    c.code = "1465";
    c.name = "Warszawa";
    c.downloaded_at = "2026-12-15 10:00:00";
    c.size = 1234;
    c.steps = {STEP_DOWNLOAD, STEP_SPLIT};
    c.groups["lokalowe"] = {12, 3456.78, "2024-01-02 - 2024-11"};
    // The missing value is the third quartile. It has to come back as missing and not as 0, which
    // is checked separately below.
    c.analysis = CountyAnalysis{"sig", "lokalowe", 10, 9000.5, 8000, std::nullopt, 0.25, ""};
    state.counties["1465"] = c;
    save_batch_state(dir.path(), state);
    BatchState back = load_batch_state(dir.path());
    // Compared in JSON form, which covers every field that is written to the file.
    EXPECT_EQ(to_json(back), to_json(state));
    EXPECT_FALSE(back.counties.at("1465").analysis->q3.has_value());

    // Cut off in the middle of an object, as an interrupted write would leave it.
    testkit::write_file(dir / BATCH_STATE_FILE_NAME, "{\"counties\": {");
    try {
        load_batch_state(dir.path());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("jest uszkodzony"));
    }
    // Refusing to load is not enough: the damaged file must keep its bytes, so that what it still
    // holds is not replaced by an empty state.
    EXPECT_EQ(testkit::read_file(dir / BATCH_STATE_FILE_NAME), "{\"counties\": {");
}

TEST(BatchState, OneLockPerFolder) {
    testkit::TempDir dir;
    // Held through a pointer so that it can be released in the middle of the test.
    auto first = std::make_unique<FolderLock>(dir.path());
    try {
        // The second lock is asked for in the same process, so the refusal must not depend on the
        // holder being another program.
        FolderLock second(dir.path());
        ADD_FAILURE() << "a second lock was granted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), BATCH_FOLDER_BUSY);
    }
    first.reset();
    EXPECT_NO_THROW(FolderLock again(dir.path()));
}

TEST_F(BatchTest, RetriesTheBusyServerNotTheMissingPackageAndSumsUp) {
    BatchRequest r = request({"1401", "1402", "1403"});
    r.stats = true;
    std::vector<BatchEvent> retries;
    BatchResult result = run_batch(r, [&](const BatchEvent& e) {
        if (e.kind == BatchEvent::Kind::retry) retries.push_back(e);
    });

    EXPECT_EQ(geoportal.requests_for("1401"), 1);
    EXPECT_EQ(geoportal.requests_for("1402"), 3);  // 503, 503, then the package
    EXPECT_EQ(geoportal.requests_for("1403"), 1);  // a 404 is not asked again
    // Three requests for 1402 mean two retries. The 404 of 1403 must not add a third event.
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[0].county.code, "1402");

    ASSERT_EQ(result.counties.size(), 3u);
    EXPECT_EQ(result.counties[0].outcome, CountyOutcome::done);
    EXPECT_EQ(result.counties[1].outcome, CountyOutcome::done);
    EXPECT_EQ(result.counties[2].outcome, CountyOutcome::failed);
    // Counts the bytes of the zip files as served, not of the unpacked packages. The failed county
    // contributes nothing.
    EXPECT_EQ(result.downloaded_bytes, static_cast<std::int64_t>(geoportal.package("1401").size() +
                                                                 geoportal.package("1402").size()));

    const std::string summary = cli::batch_summary_text(result);
    EXPECT_THAT(summary, HasSubstr("Powiaty: 3\n  przetworzone: 2\n  pominięte jako aktualne: 0\n  nieudane: 1\n"));
    EXPECT_THAT(summary, HasSubstr("1403 garwoliński (pobieranie): Serwer nie ma paczki tego powiatu (HTTP 404)."));

    json state = state_file()["counties"];
    // Steps are listed in the order they were completed, so this also fixes that statistics come
    // after the split.
    EXPECT_EQ(state["1402"]["steps"], json({"download", "split", "stats"}));
    EXPECT_EQ(state["1402"]["size"], geoportal.package("1402").size());
    EXPECT_EQ(state["1402"]["error"], "");
    // A failed county stays in the state file with the step that failed and no completed steps;
    // that is how a later run can tell it from a finished one.
    EXPECT_EQ(state["1403"]["failed_step"], "download");
    EXPECT_EQ(state["1403"]["steps"], json::array());
    const fs::path county_dir = folder / "1402_ciechanowski";
    EXPECT_TRUE(fs::is_regular_file(county_dir / "1402_transakcje_ceny.gpkg"));
    EXPECT_TRUE(fs::is_regular_file(county_dir / "statystyki_podzialu_gpkg.xlsx"));
    // The scratch folder used while downloading must be gone once the county is done.
    EXPECT_FALSE(fs::exists(county_dir / DOWNLOAD_SCRATCH_FOLDER));
    // The county without a package must not leave an empty folder behind. The name goes through
    // path_from_text because it is UTF-8 with a Polish letter, which a plain narrow string would
    // not carry into a path on Windows.
    EXPECT_FALSE(fs::exists(folder / path_from_text("1403_garwoliński")));
}

// The server's Retry-After sets the wait when it is reasonable; a wait past
// five minutes ends the tries with the wait named.
TEST_F(BatchTest, ABusyServersRetryAfterIsHeededWithinReason) {
    struct Case {
        std::string retry_after;
        int requests;
        const char* retry_text;  // of the one retry; empty: none
        CountyOutcome outcome;
    };
    // Both cases have one 503 in store. With "1" the run waits a second, asks again and gets the
    // package, two requests in all. With "3600", far past the limit of 300 seconds, it gives up
    // after the first.
    for (const Case& c : {Case{"1", 2, "za 1,0 s", CountyOutcome::done},
                          Case{"3600", 1, "", CountyOutcome::failed}}) {
        SCOPED_TRACE(c.retry_after);
        // Without this the second case would find the county fresh from the first one and ask the
        // server nothing.
        fs::remove_all(folder);
        geoportal.set_failures_before_success(1, c.retry_after);
        // The server lives through both cases and its log keeps growing, so only the difference
        // counts.
        const int before = geoportal.requests_for("1402");
        std::vector<BatchEvent> retries;
        BatchResult result = run_batch(request({"1402"}), [&](const BatchEvent& e) {
            if (e.kind == BatchEvent::Kind::retry) retries.push_back(e);
        });
        EXPECT_EQ(geoportal.requests_for("1402") - before, c.requests);
        // Looks at the first character: an empty text means that no retry is expected.
        ASSERT_EQ(retries.size(), *c.retry_text ? 1u : 0u);
        if (!retries.empty()) {
            EXPECT_THAT(retries[0].text, HasSubstr(c.retry_text));
        }
        ASSERT_EQ(result.counties.size(), 1u);
        EXPECT_EQ(result.counties[0].outcome, c.outcome);
        if (c.outcome == CountyOutcome::failed) {
            EXPECT_THAT(cli::batch_summary_text(result),
                        HasSubstr("Serwer odpowiedział błędem HTTP 503 i prosi o ponowienie za 3 600 s; uruchom "
                                  "pobieranie ponownie później."));
        }
    }
}

TEST_F(BatchTest, ASecondRunSkipsFreshCountiesAndRetriesTheFailedOnes) {
    BatchRequest r = request({"1401", "1402", "1403"});
    run_batch(r);
    geoportal.set_failures_before_success(0);

    // The same request, run again at once. The finished counties are recognised from the state
    // file and the files on disk, so only 1403 is asked for again.
    BatchResult again = run_batch(r);
    EXPECT_EQ(again.counties[0].outcome, CountyOutcome::fresh);
    EXPECT_EQ(again.counties[1].outcome, CountyOutcome::fresh);
    EXPECT_EQ(again.counties[2].outcome, CountyOutcome::failed);
    EXPECT_EQ(geoportal.requests_for("1401"), 1);
    // One request in each run: a failure is not remembered as final.
    EXPECT_EQ(geoportal.requests_for("1403"), 2);
    EXPECT_THAT(cli::batch_summary_text(again), HasSubstr("pominięte jako aktualne: 2\n"));

    // A step asked for now runs on the package already there.
    r.stats = true;
    // The package is fresh but the statistics step is missing, so the county counts as done and
    // not as fresh, while its request count stays at 1.
    BatchResult with_stats = run_batch(r);
    EXPECT_EQ(with_stats.counties[0].outcome, CountyOutcome::done);
    EXPECT_EQ(geoportal.requests_for("1401"), 1);
    EXPECT_TRUE(fs::is_regular_file(folder / path_from_text("1401_białobrzeski") / "statystyki_podzialu_gpkg.xlsx"));

    // A package from an earlier day, or --refresh, is fetched anew.
    json state = state_file();
    // Editing the state file stands in for waiting a day: the county now looks as if it had been
    // fetched long ago.
    state["counties"]["1401"]["downloaded_at"] = "2000-01-01 12:00:00";
    testkit::write_file(folder / BATCH_STATE_FILE_NAME, state.dump());
    run_batch(r);
    EXPECT_EQ(geoportal.requests_for("1401"), 2);
    // Still the three requests of the first run. Only 1401 was made old, so 1402 must not be
    // fetched along with it.
    EXPECT_EQ(geoportal.requests_for("1402"), 3);
    r.refresh = true;
    run_batch(r);
    // Refreshing overrides the freshness of 1402 and costs exactly one request, as no more
    // failures are in store.
    EXPECT_EQ(geoportal.requests_for("1402"), 4);
}

TEST_F(BatchTest, AnotherMonthRangeRecomputesTheFiguresWithoutADownload) {
    BatchRequest r = request({"1401"});
    run_batch(r);
    // The count for the full range, kept as the upper bound for the narrowed one.
    const std::int64_t whole = state_file()["counties"]["1401"]["groups"]["lokalowe"]["count"];

    r.from_month = "2024-01";
    BatchResult narrowed = run_batch(r);
    EXPECT_EQ(narrowed.counties[0].outcome, CountyOutcome::done);
    // The figures have to come from the package already on disk.
    EXPECT_EQ(geoportal.requests_for("1401"), 1);
    json county = state_file()["counties"]["1401"];
    EXPECT_EQ(county["from_month"], "2024-01");
    // Together with the next line this puts the new count strictly between zero and the old one,
    // so the narrower range kept some transactions and dropped others.
    EXPECT_GT(county["groups"]["lokalowe"]["count"].get<std::int64_t>(), 0);
    EXPECT_LT(county["groups"]["lokalowe"]["count"].get<std::int64_t>(), whole);
}

// The overview workbook and the statistics workbooks as openpyxl reads them.
json read_workbook(const fs::path& xlsx) {
    std::string out;
    // Prints one JSON object keyed by sheet title: the cell values by row, the frozen pane, the
    // filter range and the ranges that carry a colour scale. Values JSON cannot express, such as
    // dates, are turned into text by default=str.
    const std::string script =
        "import json,sys,openpyxl\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "print(json.dumps({ws.title:{'rows':[list(r) for r in ws.iter_rows(values_only=True)],"
        "'freeze':ws.freeze_panes,'filter':ws.auto_filter.ref,"
        "'scales':[str(cf.sqref) for cf in ws.conditional_formatting for rule in cf.rules if rule.colorScale]}"
        " for ws in wb},default=str))\n";
    testkit::write_file(xlsx.parent_path() / "read.py", script);
    // Needs Python with openpyxl at this path. A second reader shows that the workbook is valid
    // beyond the library that wrote it.
    int rc = testkit::run_command("/usr/bin/python3 '" + path_text(xlsx.parent_path() / "read.py") + "' '" +
                                      path_text(xlsx) + "'",
                                  &out);
    // Not an ASSERT, because that cannot be used in a function that returns a value. The script's
    // output is shown here, before parsing it may throw.
    EXPECT_EQ(rc, 0) << out;
    return json::parse(out);
}

TEST_F(BatchTest, OverviewFiguresAgreeWithEachCountysStatisticsWorkbook) {
    cli::BatchCliOptions o;
    o.codes = {"1401", "1402", "1403"};
    o.stats = true;
    o.jobs = 2;
    o.retry_delay = 0.01;
    o.source_url = geoportal.url_template();
    std::ostringstream out, err;
    int rc = cli::run_batch_cli(o, folder.string(), "2020-01", "2026-12", {}, out, err, false);
    // One failed county is enough for status 1, although the others were finished and the overview
    // was still written.
    EXPECT_EQ(rc, 1);  // 1403 has no package
    EXPECT_THAT(out.str(), HasSubstr("1402 ciechanowski: pobieranie ponawiane, próba 2 z 4"));
    EXPECT_THAT(out.str(), HasSubstr("1401 białobrzeski: podział – gotowe"));
    EXPECT_THAT(out.str(), HasSubstr("Zapisano przegląd: "));

    json overview = read_workbook(folder / OVERVIEW_FILE_NAME);
    const json& counties = overview["Powiaty"];
    // The heading row and the first three columns stay in view while scrolling.
    EXPECT_EQ(counties["freeze"], "D2");
    // Fifteen columns, and four rows: the heading and one for each county, the failed one
    // included.
    EXPECT_EQ(counties["filter"], "A1:O4");
    const json& rows = counties["rows"];
    ASSERT_EQ(rows.size(), 4u);
    const json& header = rows[0];
    EXPECT_EQ(header[0], "Kod powiatu");
    int checked = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const json& row = rows[r];
        const std::string code = row[0];
        if (code == "1403") {
            // A county without figures has an empty cell, not a zero that could be read as "no
            // transactions".
            EXPECT_EQ(row[3], nullptr);
            EXPECT_THAT(row.back().get<std::string>(), HasSubstr("HTTP 404"));
            continue;
        }
        const std::string dir_name = code == "1401" ? "1401_białobrzeski" : "1402_ciechanowski";
        json stats =
            read_workbook(folder / path_from_text(dir_name) / "statystyki_podzialu_gpkg.xlsx")["Podsumowanie"]["rows"];
        ASSERT_EQ(stats.size(), 4u);
        // Each group takes three columns of the overview, starting at the fourth: count, sum,
        // period. For g = 1 these are columns 6, 7 and 8, counted from 0, against cells 3, 4 and 2
        // of the statistics row, where the period comes before the count.
        for (int g = 0; g < 3; ++g) {
            const json& s = stats[static_cast<std::size_t>(g + 1)];  // group, file, period, count, sum
            EXPECT_EQ(header[static_cast<std::size_t>(3 + 3 * g)].get<std::string>(),
                      s[0].get<std::string>() + ": liczba transakcji");
            EXPECT_EQ(row[static_cast<std::size_t>(3 + 3 * g)], s[3]) << code << " " << s[0];
            EXPECT_EQ(row[static_cast<std::size_t>(4 + 3 * g)], s[4]) << code << " " << s[0];
            EXPECT_EQ(row[static_cast<std::size_t>(5 + 3 * g)], s[2]) << code << " " << s[0];
            // Makes sure that the agreement is between real figures and not between two zeros.
            EXPECT_GT(s[3].get<double>(), 0);
            ++checked;
        }
    }
    // Two counties with three groups each. Without this the test would pass if the loop had
    // skipped every row.
    EXPECT_EQ(checked, 6);

    const json& voiv = overview["Województwa"]["rows"];
    ASSERT_EQ(voiv.size(), 2u);
    EXPECT_EQ(voiv[1][0], "14");
    EXPECT_EQ(voiv[1][2], 3);  // counties in the folder
    EXPECT_EQ(voiv[1][3], 2);  // with figures
    // The voivodeship's count for the first group is the sum of the two counties that have
    // figures; they stand in the first two rows after the heading.
    EXPECT_EQ(voiv[1][4], rows[1][3].get<double>() + rows[2][3].get<double>());
}

TEST_F(BatchTest, OverviewCarriesTheMarketFiguresWithColourScales) {
    cli::BatchCliOptions o;
    o.codes = {"1401", "1402"};
    o.retry_delay = 0.01;
    o.source_url = geoportal.url_template();
    cli::AnalysisCliOptions analysis;
    CLI::App app;
    cli::add_analysis_options(app, analysis, nullptr);
    // Goes through the real option parser, so the analysis options get the defaults they have on
    // the command line. The `false` says that the text does not begin with the program's name.
    app.parse("--analysis lokalowe", false);
    std::ostringstream out, err;
    // Both months are left empty, just as the direct analysis below sets none, so that the two
    // cover the same period.
    ASSERT_EQ(cli::run_batch_cli(o, folder.string(), "", "", analysis, out, err, false), 0) << out.str();

    json overview = read_workbook(folder / OVERVIEW_FILE_NAME);
    const json& rows = overview["Powiaty"]["rows"];
    const json& header = rows[0];
    EXPECT_EQ(header[13], "Analiza (Lokalowe): mediana ceny 1 m² [zł/m²]");
    EXPECT_EQ(header[16], "Analiza (Lokalowe): trend [% na miesiąc]");
    // Column N is index 13, the median, and Q is index 16, the trend. Rows 2 to 3 are the two
    // counties, so the heading is not coloured.
    EXPECT_EQ(overview["Powiaty"]["scales"], json({"N2:N3", "Q2:Q3"}));

    // The county's own analysis gives the same figures.
    for (std::size_t r = 1; r <= 2; ++r) {
        const std::string code = rows[r][0];
        AnalysisRequest request;
        request.group = "lokalowe";
        // The state file keeps the package path relative to the batch folder, so it has to be
        // joined to it here.
        request.input_path = (folder / path_from_text(load_batch_state(folder).counties.at(code).package)).string();
        AnalysisResult direct = run_analysis(request);
        EXPECT_EQ(rows[r][12], direct.count);
        // Half of the second decimal place, so a price rounded to two decimals still agrees. The
        // trend below gets a far smaller tolerance, so it must not be rounded that way.
        EXPECT_NEAR(rows[r][13].get<double>(), direct.unit_price.median, 0.005);
        EXPECT_NEAR(rows[r][14].get<double>(), direct.unit_price.q1, 0.005);
        EXPECT_NEAR(rows[r][15].get<double>(), direct.unit_price.q3, 0.005);
        ASSERT_TRUE(direct.trend);
        EXPECT_NEAR(rows[r][16].get<double>(), direct.trend->percent_per_month, 1e-9);
    }
}

#if defined(_WIN32)
// The words of a command line as the tests write them: blanks between words, single quotes around any.
std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : line) {
        // A quote switches quoting on or off and is not copied. It also marks a word as begun, so
        // '' yields an empty word. The text --folder 'a b' gives two words, --folder and a b.
        if (c == '\'') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // The last word has no blank after it and has to be added here.
    if (in_word) words.push_back(word);
    return words;
}

// The program itself as a child process, its output in a file of `dir`; killed
// with TerminateProcess, which like kill -9 gives it no chance to tidy up.
class Child {
public:
    Child(const std::string& args, const fs::path& dir, const std::string& name) : out_(dir / (name + ".out")) {
        std::vector<std::wstring> argv{fs::path(MERIDORA_BINARY_DIR "/meridora.exe").wstring()};
        for (const auto& w : shell_words(args)) argv.push_back(platform::widen(w));
        std::wstring cmd = platform::windows_command_line(argv);
        // The TRUE makes the file handle inheritable; without it the child could not write its
        // output there.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        // Sharing lets output() read the file while the child is still running, as the failure
        // messages do.
        HANDLE out = CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = out;
        // The command line is passed as a writable buffer because CreateProcessW may change it in
        // place.
        BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &si, &pi_);
        // The child has its own copy of the handle by now. This one is closed before the result is
        // checked, so a failed start does not leak it.
        CloseHandle(out);
        if (!ok) throw std::runtime_error("CreateProcessW");
        CloseHandle(pi_.hThread);
    }
    ~Child() {
        // Ends a child that a failed check left running. After wait() or kill9() the handle is
        // null and nothing is done twice.
        if (pi_.hProcess) kill9();
    }
    void kill9() {
        // The status 137 is 128 + 9, which a Unix shell reports for a process ended by signal 9.
        TerminateProcess(pi_.hProcess, 137);
        wait();
    }
    int wait() {
        WaitForSingleObject(pi_.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        CloseHandle(pi_.hProcess);
        // Marks the child as finished for the destructor. The handle is closed by then, so wait()
        // can be called only once.
        pi_.hProcess = nullptr;
        return static_cast<int>(code);
    }
    std::string output() const { return testkit::read_file(out_); }

private:
    PROCESS_INFORMATION pi_{};
    fs::path out_;
};
#else
// The program itself as a child process, its output in files of `dir`.
class Child {
public:
    Child(const std::string& args, const fs::path& dir, const std::string& name) : out_(dir / (name + ".out")) {
        // The exec makes the program replace the shell and keep its process id, so the signal sent
        // to `pid_` reaches the program itself and not just a shell in front of it.
        const std::string line = "exec '" MERIDORA_BINARY_DIR "/meridora' " + args + " >'" + out_.string() + "' 2>&1";
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        // posix_spawn returns the error number directly, so anything but 0 is a failure. The cast
        // only fits its older signature; the strings are not modified.
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("posix_spawn");
    }
    ~Child() {
        // The test for a positive id is essential: kill() with -1 would signal every process this
        // user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void kill9() {
        kill(pid_, SIGKILL);
        // Waits until the process is really gone, so that its folder lock has been given up before
        // the test goes on, and collects it so that no zombie is left.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child ended by a signal has no exit status and gives -1, which cannot be mistaken for
        // a success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const { return testkit::read_file(out_); }

private:
    pid_t pid_ = -1;
    fs::path out_;
};
#endif

// Waits, within a bound, until `ready` holds.
bool eventually(const std::function<bool()>& ready) {
    // At most 3000 pauses of 10 ms, about 30 seconds plus the time the checks take. The condition
    // is tried before the first pause, so one that already holds costs no waiting.
    for (int i = 0; i < 3000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(BatchTest, AKilledRunLosesNothingCompleteAndASecondRunAtOnceIsRefused) {
    // Takes away the usual 503 answers, so that the very first request for 1402 runs into the hold
    // and the request counts below stay simple.
    geoportal.set_failures_before_success(0);
    geoportal.hold("1402");
    Child first(meridora_args("1401 1402"), dir.path(), "first");
    // 1401 is processed while 1402 hangs in the middle of its download.
    ASSERT_TRUE(eventually([&] {
        // Until the first state is written there is no file to read, and the exception then means
        // "ask again".
        try {
            json s = state_file()["counties"];
            // Both halves are needed: 1401 must be finished, and 1402 must have reached the
            // server, or the kill could come before its download began.
            return s["1401"]["steps"] == json({"download", "split"}) && geoportal.requests_for("1402") == 1;
        } catch (const std::exception&) {
            return false;
        }
    })) << first.output();
    // Read again until it opens: on Windows a file being renamed over refuses readers for a moment.
    std::string before;
    ASSERT_TRUE(eventually([&] {
        try {
            before = testkit::read_file(folder / BATCH_STATE_FILE_NAME);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));

    auto second = testkit::run_meridora(meridora_args("1401 1402"), dir);
    EXPECT_EQ(second.status, 1);
    EXPECT_THAT(second.err, HasSubstr(BATCH_FOLDER_BUSY));
    // The refused run must not touch the state of the one that holds the folder, so the file is
    // compared byte by byte.
    EXPECT_EQ(testkit::read_file(folder / BATCH_STATE_FILE_NAME), before);
    EXPECT_EQ(geoportal.requests_for("1401"), 1);

    first.kill9();
    json state = state_file()["counties"];
    EXPECT_EQ(state["1401"]["steps"], json({"download", "split"}));
    // The half download counts for nothing: no step is recorded, and the empty download time below
    // marks the county as not yet fetched.
    EXPECT_EQ(state["1402"]["steps"], json::array());
    EXPECT_EQ(state["1402"]["downloaded_at"], "");

    // Has to come before the new start, or the resumed run would hang at the same place and wait()
    // would never return.
    geoportal.release();
    Child resumed(meridora_args("1401 1402"), dir.path(), "resumed");
    EXPECT_EQ(resumed.wait(), 0) << resumed.output();
    EXPECT_EQ(geoportal.requests_for("1401"), 1);  // finished before the kill: not fetched again
    // The held request of the killed run and the full one of the resumed run.
    EXPECT_EQ(geoportal.requests_for("1402"), 2);
    EXPECT_THAT(resumed.output(), HasSubstr("1401 białobrzeski: aktualny"));
    EXPECT_THAT(resumed.output(), HasSubstr("przetworzone: 1\n  pominięte jako aktualne: 1\n  nieudane: 0\n"));
    state = state_file()["counties"];
    EXPECT_EQ(state["1402"]["steps"], json({"download", "split"}));
    // Equal to the served bytes, so nothing of the interrupted half was mixed into the new file.
    EXPECT_EQ(testkit::read_file(folder / "1402_ciechanowski" / "1402_transakcje_ceny.gpkg.zip"),
              geoportal.package("1402"));
}

}  // namespace

namespace {

TEST(BatchCommandLine, RefusesWhatCannotWorkBeforeAnyDownload) {
    testkit::TempDir dir;
    const std::string folder = "'" + (dir / "powiaty").string() + "'";
    // A loopback address on which no server is expected. If a check were missing, the run would
    // end with a connection error instead of the message wanted here.
    const std::string nowhere = " --source-url http://127.0.0.1:1/{powiat_code}";
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // The rows with status 2 are stopped by how the options are combined and need no address.
    // Those with status 1 get as far as the batch command's own checks, so the unreachable address
    // is appended to them.
    const std::vector<Case> cases = {
        {"--batch 1465", 2, "opcja --batch wymaga opcji --folder"},
        {"--folder " + folder, 2, "opcja --folder wymaga opcji --download-county albo --batch"},
        {"--jobs 2 --input a.gpkg", 2, "--jobs wymaga opcji --batch"},
        {"--analysis lokalowe", 2, "opcja --analysis wymaga opcji --input albo --batch"},
        {"--batch 1465 --download-county 1465 --folder " + folder, 2, "nie można łączyć z"},
        {"--batch 9999 --folder " + folder + nowhere, 1, "Nieznany kod powiatu: 9999."},
        {"--batch 1465 --folder " + folder + " --jobs 0" + nowhere, 1, "Opcja --jobs wymaga liczby co najmniej 1."},
        {"--batch 1465 --folder " + folder + " --analysis garaze" + nowhere, 1, "Nieznana grupa transakcji: garaze"},
        {"--batch 1465 --folder " + folder + " --from 2024-05 --to 2024-01" + nowhere, 1, "nie może być"},
        {"--batch 1465 --folder " + folder + " --analysis lokalowe --analysis-json a.json" + nowhere, 1,
         "nie można z nią łączyć"},
    };
    for (const auto& c : cases) {
        auto run = testkit::run_meridora(c.args, dir);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message)) << c.args;
        // The folder must not even be created, which shows that the refusal came before any lock
        // or state file was written.
        EXPECT_FALSE(fs::exists(dir / "powiaty")) << c.args;
    }
}

}  // namespace
