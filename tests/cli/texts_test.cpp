// The help and the refusals of the command line, byte for byte as the program
// said them before its commands moved into one file each: expected/ holds its
// output of that day. A deliberate change of a text changes the file with it.

#include "testkit/testkit.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace meridora;

namespace {

const std::string EXPECTED = MERIDORA_SOURCE_DIR "/tests/cli/expected/";

// The program in a folder of its own, so that nothing a case names can exist there.
testkit::ProgramRun run_in(const testkit::TempDir& dir, const std::string& args) {
    testkit::ProgramRun r;
    const std::string err_file = (dir / "stderr.txt").string();
    r.status = testkit::run_command("cd '" + dir.path().string() + "' && '" MERIDORA_BINARY_DIR "/meridora' " + args +
                                        " 2>'" + err_file + "'",
                                    &r.out);
    r.err = testkit::read_file(err_file);
    return r;
}

// One block per invocation: "### ARGS", the status, standard output, standard error.
std::string block(const std::string& args, const testkit::ProgramRun& r) {
    return "### " + args + "\nstatus " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

}  // namespace

TEST(CommandLineTexts, HelpIsTheStoredText) {
    testkit::TempDir dir;
    const std::string expected = testkit::read_file(EXPECTED + "help.txt");
    for (const char* flag : {"--help", "-h"}) {
        const auto r = run_in(dir, flag);
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, expected) << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
}

TEST(CommandLineTexts, WrongInvocationsGiveTheStoredStatusAndTexts) {
    testkit::TempDir dir;
    const std::string expected = testkit::read_file(EXPECTED + "wrong_invocations.txt");
    std::vector<std::string> cases;
    std::istringstream in(expected);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("### ", 0) == 0) cases.push_back(line.substr(4));
    ASSERT_GT(cases.size(), 50u);
    std::string actual;
    for (const auto& args : cases)
        actual += block(args, run_in(dir, args));
    EXPECT_EQ(actual, expected);
    // Not one of them may leave a file behind.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename() != "stderr.txt") left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}
