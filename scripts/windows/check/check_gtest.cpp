// The test framework itself under Wine: a passing test and a matcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(Framework, RunsWithThreadsAndMatchers) {
  std::string seen;
  std::thread worker([&seen] { seen = "Zażółć gęślą jaźń"; });
  worker.join();
  EXPECT_THAT(seen, ::testing::HasSubstr("gęślą"));
}
