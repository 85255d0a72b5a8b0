// Where the program meets the operating system: a file replaced in one step
// (also while someone reads it), the batch's lock, Polish file names from end
// to end, the console's progress lines.

#include "core/platform.hpp"

#include "core/folders.hpp"
#include "core/safe_write.hpp"
#include "core/split.hpp"
#include "core/terminal.hpp"
#include "fixture.hpp"
#include "testkit/testkit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace meridora;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

std::string read_all(std::FILE* f) {
    std::string text;
    char buf[256];
    std::rewind(f);
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    return text;
}

#if defined(_WIN32)
// A reader that lets others delete or replace the file while it reads, as
// Explorer's preview and most viewers open a file.
std::FILE* open_sharing_delete(const fs::path& p) {
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    return fd < 0 ? nullptr : _fdopen(fd, "rb");
}
#else
std::FILE* open_sharing_delete(const fs::path& p) { return std::fopen(p.c_str(), "rb"); }
#endif

}  // namespace

TEST(FileReplace, TheTargetIsReplacedWholeAndTheSourceIsGone) {
    testkit::TempDir dir;
    testkit::write_file(dir / "nowy.tmp", "nowa treść");
    testkit::write_file(dir / "plik.xlsx", "stara treść, dłuższa niż nowa");
    EXPECT_EQ(platform::replace_file(dir / "nowy.tmp", dir / "plik.xlsx"), 0);
    EXPECT_EQ(testkit::read_file(dir / "plik.xlsx"), "nowa treść");
    EXPECT_FALSE(fs::exists(dir / "nowy.tmp"));
    // And where nothing stood before.
    testkit::write_file(dir / "drugi.tmp", "x");
    EXPECT_EQ(platform::replace_file(dir / "drugi.tmp", dir / "drugi.csv"), 0);
    EXPECT_EQ(testkit::read_file(dir / "drugi.csv"), "x");
    EXPECT_EQ(platform::replace_file(dir / "nie-ma.tmp", dir / "drugi.csv"), ENOENT);
}

TEST(FileReplace, AnOpenReaderKeepsReadingTheOldFileWhileNewReadersSeeTheNewOne) {
    testkit::TempDir dir;
    const fs::path target = dir / "raport.pdf";
    testkit::write_file(target, "stary raport");
    std::FILE* reader = open_sharing_delete(target);
    ASSERT_NE(reader, nullptr);
    TemporaryFile tmp(target);
    testkit::write_file(tmp.path(), "nowy raport");
#if defined(_WIN32)
    // Windows 10 1809 and later replace it as POSIX does; where the system can't
    // (older ones, Wine), the save must fail cleanly and say why.
    try {
        tmp.commit();
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("plik jest otwarty w innym programie"));
        EXPECT_EQ(read_all(reader), "stary raport");
        std::fclose(reader);
        EXPECT_EQ(testkit::read_file(target), "stary raport");
        GTEST_SKIP() << "this system cannot replace a file held open; the refusal was checked";
    }
#else
    tmp.commit();
#endif
    EXPECT_EQ(read_all(reader), "stary raport");
    std::fclose(reader);
    EXPECT_EQ(testkit::read_file(target), "nowy raport");
}

#if defined(_WIN32)
// A program that holds the file without letting it go (as a spreadsheet holds
// an open workbook): the save says so in Polish, the old file stays whole, no
// temporary is left, and the next save after it lets go succeeds.
TEST(FileReplace, AReaderThatForbidsReplacingIsNamedAndNothingChanges) {
    testkit::TempDir dir;
    const fs::path target = dir / "skoroszyt.xlsx";
    testkit::write_file(target, "otwarty skoroszyt");
    std::FILE* holder = _wfopen(target.c_str(), L"rb");
    ASSERT_NE(holder, nullptr);
    {
        TemporaryFile tmp(target);
        testkit::write_file(tmp.path(), "nowy");
        try {
            tmp.commit();
            ADD_FAILURE() << "replaced a file held open";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Nie można zapisać pliku " + path_text(target)));
            EXPECT_THAT(e.what(), HasSubstr("plik jest otwarty w innym programie"));
        }
    }
    std::fclose(holder);
    EXPECT_EQ(testkit::read_file(target), "otwarty skoroszyt");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    TemporaryFile again(target);
    testkit::write_file(again.path(), "nowy");
    again.commit();
    EXPECT_EQ(testkit::read_file(target), "nowy");
}

TEST(FileReplace, AReadOnlyTargetIsRefusedBeforeAnythingIsWritten) {
    testkit::TempDir dir;
    const fs::path target = dir / "tylko do odczytu.csv";
    testkit::write_file(target, "chroniony");
    fs::permissions(target, fs::perms::owner_read);
    try {
        check_target_writable(target);
        ADD_FAILURE() << "a read-only file would be replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("brak uprawnień"));
    }
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(FileLock, OneHolderAtATimeAndFreeAgainOnceReleased) {
    testkit::TempDir dir;
    const fs::path file = dir / ".blokada";
    platform::FileLock first;
    ASSERT_EQ(first.try_lock(file), 0);
    {
        platform::FileLock second;
        bool opened = false;
        EXPECT_EQ(second.try_lock(file, &opened), EWOULDBLOCK);
        EXPECT_TRUE(opened);
    }
    platform::FileLock moved = std::move(first);
    platform::FileLock third;
    EXPECT_EQ(third.try_lock(file), EWOULDBLOCK) << "a moved lock is still held";
    moved = platform::FileLock();
    EXPECT_EQ(third.try_lock(file), 0);
    // A lock file in a folder that does not exist is an error of its own, not "busy".
    bool opened = true;
    EXPECT_EQ(platform::FileLock().try_lock(dir / "brak" / ".blokada", &opened), ENOENT);
    EXPECT_FALSE(opened);
}

TEST(PolishNames, APackageInAPolishFolderIsSplitIntoPolishNamesAndTheInputStays) {
    testkit::TempDir dir;
    const fs::path folder = dir.path() / path_from_text("Wrocław – dane źródłowe");
    fs::create_directories(folder);
    const fs::path input = folder / path_from_text("Powiat WROCŁAW ąćęłńóśźż 0264_transakcje_ceny.gpkg");
    testfix::write_package(path_text(input), {{"transakcje_dzialki", "N1", "2023-01-15", 1000.0, "R"},
                                              {"transakcje_lokale", "L1", "2023-02-01", 2000.0, std::nullopt}});
    const std::string before = testkit::read_file(input);
    auto result = split_gpkg(path_text(input));
    ASSERT_EQ(result.outputs.size(), 3u);
    for (const auto& o : result.outputs) {
        const fs::path p = path_from_text(o.path);
        EXPECT_EQ(p.parent_path(), folder) << o.path;
        EXPECT_TRUE(fs::is_regular_file(p)) << o.path;
        EXPECT_EQ(testfix::count_rows(o.path, "SELECT COUNT(*) FROM inne"), 2) << o.path;
    }
    EXPECT_EQ(result.outputs[0].txids, (TxidSet{"N1"}));
    EXPECT_EQ(result.outputs[2].txids, (TxidSet{"L1"}));
    EXPECT_EQ(testkit::read_file(input), before);
}

TEST(Console, AProgressLineIsLeftWholeWhereStandardErrorIsNoConsole) {
    if (platform::stderr_is_terminal()) GTEST_SKIP() << "standard error is a terminal here";
    EXPECT_EQ(platform::terminal_columns(), 0);
    const std::string line(500, 'x');
    EXPECT_EQ(fit_to_terminal(line), line);
}
