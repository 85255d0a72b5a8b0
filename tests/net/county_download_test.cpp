/*
 * Runs the county package download from request to extracted files against a local TLS server. A
 * typical fixture test packs a ZIP with make_zip, registers it with serve(), calls
 * download_and_extract_rcn with the settings from source(), and then compares the returned path,
 * the files on disk and the requests the server saw. The map of served bodies is shared between
 * the tests and the server's handler under one mutex; a target not registered before the call is
 * answered with 404. The last tests need no server: they check the default address, the cleaning
 * of member names and the program's own command line.
 */
#include "net/county_download.hpp"

#include "cli/download.hpp"
#include "core/folders.hpp"
#include "net/zip_extract.hpp"
#include "net_fakes.hpp"
#include "test_server.hpp"
#include "testkit/testkit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;
using namespace meridora;
using namespace meridora::net;
using namespace meridora::nettest;
using ::testing::HasSubstr;

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive with the members in the given order; a name ending in "/" is a folder entry.
std::string make_zip(const fs::path& scratch, const Members& members) {
    int err = 0;
    // ZIP_TRUNCATE discards an archive already at this path, so one scratch name can serve several
    // calls.
    zip_t* za = zip_open(scratch.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    for (const auto& [name, data] : members) {
        // back() needs a non-empty name, so callers must not pass an empty one.
        if (name.back() == '/') {
            // libzip adds the trailing slash itself, so "dane/" is handed over as "dane".
            if (zip_dir_add(za, name.substr(0, name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8) < 0)
                throw std::runtime_error(zip_strerror(za));
            continue;
        }
        // The final 0 leaves the buffer in the caller's hands. libzip reads it only in zip_close,
        // so `members` must stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error(zip_strerror(za));
    }
    // The archive is written to disk here, not by the add calls, so the file can be read back only
    // after this succeeds.
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    std::string bytes = testkit::read_file(scratch);
    fs::remove(scratch);
    return bytes;
}

// Every regular file below `root`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> files;
    // The iterator throws when `root` does not exist, so a test that gets a list back has also
    // shown that the folder is there.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(root).generic_string());
    // Directory order is unspecified; sorting by bytes lets tests compare against a literal list,
    // digits before letters.
    std::sort(files.begin(), files.end());
    return files;
}

// Fixture with a served set of files and a recorder for external programs. Member order matters:
// the server's handler uses `mutex` and `files`, and the server takes `pki`, so those come first
// and are destroyed after the server.
class CountyDownloadTest : public ::testing::Test {
protected:
    // The members above and below are already built when SetUp runs, so their constructors run
    // even for a test that is then skipped.
    void SetUp() override { MERIDORA_SKIP_WITHOUT_TLS_SERVER(); }
    testkit::TempDir dir;
    TestPki pki{dir / "ca.pem"};
    std::mutex mutex;
    std::map<std::string, std::string> files;  // request target -> body
    TestServer server{&pki, [this](const Request& req, Connection& conn) {
                          std::string body;
                          {
                              // The body is copied under the lock and sent after its release, so a
                              // slow transfer does not block serve().
                              std::lock_guard lock(mutex);
                              auto it = files.find(req.target);
                              if (it == files.end()) return conn.respond(404, "Not Found", "brak pliku");
                              body = it->second;
                          }
                          conn.respond(200, "OK", body);
                      }};
    RecordingRunner runner;

    // The {powiat_code} placeholder stays in the template for the download to fill in. The extra
    // authority makes the client accept the test server, and the recorder shows whether an
    // external downloader was asked for.
    CountySource source() {
        CountySource s;
        s.url_template = server.url("/GPKG/{powiat_code}_transakcje_ceny.gpkg.zip");
        s.http.extra_ca_file = pki.ca_file();
        s.http.run_process = runner.runner();
        return s;
    }
    // The key must equal the request target exactly, and the code goes in unescaped, so this suits
    // codes that need no percent-encoding. A second call for the same code replaces the body.
    void serve(const std::string& code, const std::string& body) {
        std::lock_guard lock(mutex);
        files["/GPKG/" + code + "_transakcje_ceny.gpkg.zip"] = body;
    }
};

}  // namespace

// Archive order decides, not the better-looking name: the member in "dane/" wins over the one
// named after the county, and its upper-case ".GPKG" still counts. The other members are extracted
// too.
TEST_F(CountyDownloadTest, ReturnsTheFirstGpkgMemberInArchiveOrder) {
    const std::string zip = make_zip(dir / "z.zip", {{"dane/", ""},
                                                     {"dane/Powiat_1465.GPKG", "pierwszy"},
                                                     {"1465_transakcje_ceny.gpkg", "drugi"},
                                                     {"czytaj.txt", "opis"}});
    serve("1465", zip);
    // Neither folder level exists yet, so the call has to create both, with a space in the path.
    const fs::path folder = dir / "nowy" / "folder docelowy";

    const std::string result = download_and_extract_rcn("1465", path_text(folder), source());

    EXPECT_EQ(result, path_text(folder / "dane" / "Powiat_1465.GPKG"));
    EXPECT_EQ(testkit::read_file(path_from_text(result)), "pierwszy");
    EXPECT_EQ(testkit::read_file(folder / "1465_transakcje_ceny.gpkg"), "drugi");
    EXPECT_EQ(testkit::read_file(folder / "czytaj.txt"), "opis");
    // Comparing inside EXPECT_TRUE keeps the binary bytes out of a failure message.
    EXPECT_TRUE(testkit::read_file(folder / "1465_transakcje_ceny.gpkg.zip") == zip);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/GPKG/1465_transakcje_ceny.gpkg.zip");
    EXPECT_EQ(server.requests()[0].headers.at("user-agent"), "MERIDORA-RCN/1.0");
    EXPECT_TRUE(runner.runs.empty());
}

// Extraction comes before the search for a package, so the files stay on disk after the error.
// "dane.gpkg.bak" shows that ".gpkg" must end the name.
TEST_F(CountyDownloadTest, ArchiveWithoutGpkgLeavesItsFilesAndFails) {
    serve("0201",
          make_zip(dir / "z.zip", {{"raport/", ""}, {"raport/dane.csv", "a;b"}, {"dane.gpkg.bak", "x"}}));
    const fs::path folder = dir / "cel";
    try {
        download_and_extract_rcn("0201", path_text(folder), source());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), NO_GPKG_IN_ARCHIVE);
    }
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"0201_transakcje_ceny.gpkg.zip", "dane.gpkg.bak",
                                                             "raport/dane.csv"}));
}

// Parent parts are dropped rather than resolved: "a/../../gora.txt" becomes "a/gora.txt", keeping
// its "a". Backslashes separate parts as well, on each platform.
TEST_F(CountyDownloadTest, HostileMemberNamesStayInsideTheFolder) {
    const fs::path root = dir / "korzeń";
    const fs::path folder = root / "cel";
    serve("1465", make_zip(dir / "z.zip", {{"../wyzej.txt", "1"},
                                           {"/meridora_test_abs.txt", "2"},
                                           {"C:\\windows.txt", "3"},
                                           {"a/../../gora.txt", "4"},
                                           {"..\\..\\lewy.txt", "5"},
                                           {"D:/dysk/plik.txt", "6"},
                                           {"pakiet.gpkg", "7"}}));

    const std::string result = download_and_extract_rcn("1465", path_text(folder), source());

    EXPECT_EQ(result, path_text(folder / "pakiet.gpkg"));
    // The listing starts one level above the target folder, so a member that climbed out would
    // appear without the "cel/" prefix.
    EXPECT_EQ(files_below(root),
              (std::vector<std::string>{"cel/1465_transakcje_ceny.gpkg.zip", "cel/a/gora.txt",
                                        "cel/dysk/plik.txt", "cel/lewy.txt", "cel/meridora_test_abs.txt",
                                        "cel/pakiet.gpkg", "cel/windows.txt", "cel/wyzej.txt"}));
    EXPECT_FALSE(fs::exists("/meridora_test_abs.txt"));
}

// The first package is written as folder/pakiet.gpkg, which no longer matches its member name, so
// the call fails. It neither returns the older file outside nor moves on to "inny.gpkg".
TEST_F(CountyDownloadTest, GpkgWhoseNameHadPartsDroppedIsNotFoundAndNoOutsidePathIsReturned) {
    const fs::path root = dir / "korzeń";
    const fs::path folder = root / "cel";
    fs::create_directories(folder);
    // This is where the raw name "../pakiet.gpkg" would lead from the target folder, so a lookup
    // by that name would find a real but wrong file.
    testkit::write_file(root / "pakiet.gpkg", "stary plik obok");
    serve("1465", make_zip(dir / "z.zip", {{"../pakiet.gpkg", "nowy"}, {"inny.gpkg", "x"}}));
    try {
        download_and_extract_rcn("1465", path_text(folder), source());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), GPKG_MISSING_AFTER_EXTRACT);
    }
    EXPECT_EQ(testkit::read_file(root / "pakiet.gpkg"), "stary plik obok");
    EXPECT_EQ(testkit::read_file(folder / "pakiet.gpkg"), "nowy");
}

TEST_F(CountyDownloadTest, DownloadThatIsNoZipFailsWithTheReadersErrorAndStays) {
    // A ZIP keeps its central directory at the end, so the first half of these bytes cannot be
    // opened as an archive.
    const std::string zip = make_zip(dir / "z.zip", {{"pakiet.gpkg", std::string(50000, 'g')}});
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"strona HTML", "<html><body>Przerwa techniczna</body></html>"},
        {"ucięte archiwum", zip.substr(0, zip.size() / 2)},
        {"puste", ""},
    };
    // The rounds share one folder, so each also shows that the previous body was replaced, down to
    // an empty file in the last round.
    for (const auto& [what, body] : bodies) {
        SCOPED_TRACE(what);
        serve("1465", body);
        const fs::path folder = dir / "cel";
        EXPECT_THROW(download_and_extract_rcn("1465", path_text(folder), source()), ZipError);
        EXPECT_TRUE(testkit::read_file(folder / "1465_transakcje_ceny.gpkg.zip") == body);
        EXPECT_FALSE(fs::exists(folder / "pakiet.gpkg"));
    }
}

TEST_F(CountyDownloadTest, BadCountyCodeFailsBeforeTheFolderAndTheNetwork) {
    const fs::path folder = dir / "nie-powstanie";
    // The first three have 0, 3 and 5 characters. The other four have exactly four, so they are
    // refused for their separators or colon and not for their length.
    for (const std::string code : {"", "146", "14651", "../x", "a/bc", "ab\\c", "C:12"}) {
        SCOPED_TRACE(code);
        try {
            download_and_extract_rcn(code, path_text(folder), source());
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), TERYT_CODE_INVALID);
        }
    }
    // The code is checked first: no folder was made and no request was sent for a refused one.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CountyDownloadTest, CodeLengthCountsCharactersAndTheCodeIsEscapedInTheAddress) {
    // Four characters, six bytes: accepted, and sent percent-encoded.
    EXPECT_THROW(download_and_extract_rcn("ąę12", path_text(dir / "cel"), source()), HttpStatusError);
    ASSERT_EQ(server.requests().size(), 1u);
    // In UTF-8 "ą" is the bytes C4 85 and "ę" is C4 99, each escaped on its own; the digits stay
    // as they are.
    EXPECT_EQ(server.requests()[0].target, "/GPKG/%C4%85%C4%9912_transakcje_ceny.gpkg.zip");
}

TEST_F(CountyDownloadTest, HttpErrorReachesTheCallerAndWritesNoArchive) {
    const fs::path folder = dir / "cel";
    try {
        download_and_extract_rcn("9999", path_text(folder), source());
        FAIL();
    } catch (const HttpStatusError& e) {
        EXPECT_THAT(e.what(), HasSubstr("404"));
    }
    // The folder is created before the request, so it remains, empty, after a 404.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(files_below(folder).empty());
    EXPECT_TRUE(runner.runs.empty());
}

// "plik" is a regular file, so no folder can be made below it. The error carries the path and the
// system's reason, and the request is never sent.
TEST_F(CountyDownloadTest, FolderThatCannotBeCreatedGivesTheFileSystemError) {
    testkit::write_file(dir / "plik", "to nie folder");
    try {
        download_and_extract_rcn("1465", path_text(dir / "plik" / "cel"), source());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Nie można utworzyć folderu " + path_text(dir / "plik" / "cel") + ": Not a directory");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CountyDownloadTest, SecondDownloadOverwritesArchiveAndPackage) {
    const fs::path folder = dir / "cel";
    // The first package is far longer than the second, so bytes left over from it would show up if
    // the file were not cut to its new length.
    serve("1465", make_zip(dir / "z.zip", {{"pakiet.gpkg", std::string(70000, 'a')}}));
    download_and_extract_rcn("1465", path_text(folder), source());
    const std::string second = make_zip(dir / "z.zip", {{"pakiet.gpkg", "krótszy"}});
    serve("1465", second);

    const std::string result = download_and_extract_rcn("1465", path_text(folder), source());

    EXPECT_EQ(testkit::read_file(path_from_text(result)), "krótszy");
    EXPECT_TRUE(testkit::read_file(folder / "1465_transakcje_ceny.gpkg.zip") == second);
}

// On success only the path goes to standard output; on failure that stream stays empty and the
// message goes to the error stream with status 1.
TEST_F(CountyDownloadTest, CommandLineDownloadPrintsThePathOrTheError) {
    serve("1465", make_zip(dir / "z.zip", {{"pakiet.gpkg", "g"}}));
    std::ostringstream out, err;
    EXPECT_EQ(meridora::cli::run_download("1465", path_text(dir / "cel"), out, err, source()), 0);
    EXPECT_EQ(out.str(), path_text(dir / "cel" / "pakiet.gpkg") + "\n");
    EXPECT_EQ(err.str(), "");

    std::ostringstream out2, err2;
    // Code 0000 is well formed but not served, so the failure comes from the server's 404, and the
    // message puts the code and folder before that cause.
    EXPECT_EQ(meridora::cli::run_download("0000", path_text(dir / "cel"), out2, err2, source()), 1);
    EXPECT_EQ(out2.str(), "");
    EXPECT_THAT(err2.str(), HasSubstr("404"));
    EXPECT_THAT(err2.str(), testing::StartsWith("Pobieranie paczki powiatu 0000 do folderu " +
                                                path_text(dir / "cel") + " nie powiodło się: "));

    std::ostringstream out3, err3;
    // The code is served here, so the empty folder alone makes this call fail.
    EXPECT_EQ(meridora::cli::run_download("1465", "", out3, err3, source()), 1);
    EXPECT_THAT(err3.str(), HasSubstr("Nie wskazano folderu docelowego."));
}

TEST(CountyDownload, DefaultAddressIsTheGeoportalOpenDataPath) {
    EXPECT_EQ(CountySource{}.url_template,
              "https://opendata.geoportal.gov.pl/InneDane/latest_exports/"
              "rcn_transakcje_ceny/GPKG/{powiat_code}_transakcje_ceny.gpkg.zip");
    // The local archive name equals the last part of the address once the code is filled in.
    EXPECT_EQ(county_archive_name("1465"), "1465_transakcje_ceny.gpkg.zip");
}

TEST(SafeMemberPath, DropsDrivesLeadingSeparatorsAndParentParts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dane/pakiet.gpkg", "dane/pakiet.gpkg"},
        {"./a//b/./c", "a/b/c"},
        {"../../x", "x"},
        {"/etc/passwd", "etc/passwd"},
        {"C:\\x", "x"},
        {"c:x", "x"},
        {"a\\..\\..\\b", "a/b"},
        {"..", ""},
#if defined(_WIN32)
        {"1:x", "1_x"},  // a colon would name a drive or a stream
#else
        {"1:x", "1:x"},
#endif
    };
    // The work is on the text alone, so the names need not exist. In "a\..\..\b" both parent parts
    // go and "a/b" remains; ".." alone leaves an empty path. A letter with a colon is dropped as a
    // drive, while "1:x" keeps its digit.
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(safe_member_path(name).generic_string(), expected) << name;
}

// The command line of the program itself.
TEST(DownloadCommandLine, OptionsAndExitStatus) {
    const std::string exe = std::string(MERIDORA_BINARY_DIR) + "/meridora" + testkit::EXE_SUFFIX;
    testkit::TempDir dir;
    const std::string folder = (dir / "cel").string();

    // Status 1 stands for a download that was tried and failed, here on the five-character code,
    // before the folder was created.
    auto bad_code = run_process(exe, {"--download-county", "14651", "--folder", folder});
    EXPECT_EQ(bad_code.exit_code, 1);
    EXPECT_EQ(bad_code.err, std::string(TERYT_CODE_INVALID) + "\n");
    EXPECT_EQ(bad_code.out, "");
    EXPECT_FALSE(fs::exists(folder));

    // Status 2 stands for options that do not go together: --input beside a download, or one of
    // the two download options without the other.
    EXPECT_EQ(
        run_process(exe, {"--download-county", "1465", "--folder", folder, "--input", "a.gpkg"}).exit_code,
        2);
    EXPECT_EQ(run_process(exe, {"--download-county", "1465"}).exit_code, 2);
    EXPECT_EQ(run_process(exe, {"--folder", folder}).exit_code, 2);

    auto help = run_process(exe, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out, HasSubstr("--download-county"));
    EXPECT_THAT(help.out, HasSubstr("Kod TERYT powiatu"));
}
