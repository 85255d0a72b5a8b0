// The analysis JSON of generated packages, plain and stored the way the live
// register stores them, for every group and a few filtered requests, held
// byte for byte against the JSON the reader wrote before it learnt to read
// less (stored beside this file; only the time it was made and the package's
// modification time are left out).
//   MERIDORA_WRITE_EXPECTED_ANALYSIS=1 writes the stored JSON anew instead.

#include "reports/analysis_json.hpp"

#include "core/folders.hpp"
#include "gpkggen/gpkggen.hpp"
#include "market/analysis.hpp"
#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

using namespace meridora;
using namespace meridora::market;

namespace {

const std::filesystem::path EXPECTED = std::filesystem::path(MERIDORA_SOURCE_DIR) / "tests/reports/expected_analysis";

class AnalysisJsonKept : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        set_resource_dir(testkit::source_resources());
        dir_ = new testkit::TempDir;
        xdg_ = new testkit::EnvVar("XDG_DATA_HOME", (dir_->path() / "xdg").c_str());
        for (const char* name : {"plain", "live"}) {
            std::filesystem::create_directories(dir_->path() / name);
            gpkggen::Options o;
            o.transactions = 120;
            o.county_code = "1465";
            o.seed = 7;
            if (std::string(name) == "live") {
                o.live_register = true;
                o.dates = gpkggen::Options::Dates::register_utc;
            }
            gpkggen::generate_package(package(name), o);
        }
    }
    static void TearDownTestSuite() {
        delete xdg_;
        delete dir_;
        set_resource_dir({});
    }
    static std::string package(const std::string& name) {
        return path_text(dir_->path() / name / "1465_transakcje_ceny.gpkg");
    }
    static inline testkit::TempDir* dir_ = nullptr;
    static inline testkit::EnvVar* xdg_ = nullptr;
};

// The JSON without what differs from run to run.
std::string steady(std::string json) {
    static const std::regex made(R"re(\n *"(made|modified)": "[^"]*",?)re");
    return std::regex_replace(json, made, "");
}

struct Case {
    const char* name;
    const char* group;
    void (*narrow)(AnalysisRequest&);
};

const Case CASES[] = {
    {"niezabudowane", "niezabudowane", [](AnalysisRequest&) {}},
    {"zabudowane", "zabudowane_bez_lokali", [](AnalysisRequest&) {}},
    {"zabudowane_grunt_gmina",
     "zabudowane_bez_lokali",
     [](AnalysisRequest& r) {
         r.per = AreaBasis::ground;
         r.gmina = "146503_8";
     }},
    {"lokalowe", "lokalowe", [](AnalysisRequest&) {}},
    {"lokalowe_mieszkalne_wtorny",
     "lokalowe",
     [](AnalysisRequest& r) {
         r.functions = {"lokalMieszkalny"};
         r.market = "wtorny";
     }},
    {"lokalowe_calosc_kwartal",
     "lokalowe",
     [](AnalysisRequest& r) {
         r.whole_only = true;
         r.period = Period::quarter;
         r.no_outliers = true;
     }},
    {"niezabudowane_rodzaj_gmina_cena",
     "niezabudowane",
     [](AnalysisRequest& r) {
         r.gmina = "146502_8";
         r.kinds = {"sprzedazWolnorynkowa"};
         r.price_min = 10000;
         r.area_max = 5000;
     }},
};

TEST_F(AnalysisJsonKept, EveryGroupAndFilteredRequestWritesTheStoredJson) {
#if defined(_WIN32)
    // The stored files are the Linux build's: mingw's log and exp differ from
    // glibc's in the last digit of a few figures (a p-value, an interval).
    GTEST_SKIP() << "the stored JSON is the Linux build's; this system's libm rounds a few last digits otherwise";
#endif
    const bool write = std::getenv("MERIDORA_WRITE_EXPECTED_ANALYSIS") != nullptr;
    for (const std::string package_name : {"plain", "live"})
        for (const Case& c : CASES) {
            const std::string name = package_name + "_" + c.name + ".json";
            SCOPED_TRACE(name);
            AnalysisRequest r;
            r.input_path = package(package_name);
            r.group = c.group;
            r.from_month = "2000-01";
            r.to_month = "2026-12";
            c.narrow(r);
            std::string json;
            try {
                json = steady(reports::analysis_json_text(run_analysis(r)));
            } catch (const std::exception& e) {
                json = std::string("error: ") + e.what() + "\n";  // a refusal is kept as well
            }
            if (write) {
                testkit::write_file(EXPECTED / name, json);
                continue;
            }
            ASSERT_TRUE(std::filesystem::exists(EXPECTED / name));
            EXPECT_EQ(json, testkit::read_file(EXPECTED / name));
        }
}

}  // namespace
