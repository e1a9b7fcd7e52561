/*
 * Appends to a fresh log in each test and reads it back through copy(), which returns the lines
 * oldest first. Together the tests fix the capacity, the byte-exact storage and the locking
 * between threads.
 */
#include "service/hub/activity_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace trembit::helper {
namespace {

TEST(ActivityLog, KeepsTheLastHundredLinesOldestFirst) {
  ActivityLog log;
  EXPECT_TRUE(log.copy().empty());
  for (int i = 1; i <= 101; ++i) log.append("line " + std::to_string(i));
  auto lines = log.copy();
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 101");
}

TEST(ActivityLog, StoresLinesExactlyAsGiven) {
  ActivityLog log;
  log.append("");
  // The length of 5 carries the string past its embedded NUL.
  log.append(std::string("a\0b\r\n", 5));
  EXPECT_EQ(log.copy(), (std::vector<std::string>{"", std::string("a\0b\r\n", 5)}));
}

TEST(ActivityLog, ConcurrentAppendsKeepEachLineWhole) {
  ActivityLog log;
  const std::string a(1000, 'a'), b(1000, 'b');
  std::thread ta([&] { for (int i = 0; i < 50; ++i) log.append(a); });
  std::thread tb([&] { for (int i = 0; i < 50; ++i) log.append(b); });
  ta.join();
  tb.join();
  auto lines = log.copy();
  // 50 + 50 appends just fill the log, so a lost line would show.
  ASSERT_EQ(lines.size(), 100u);
  for (const auto& line : lines) EXPECT_TRUE(line == a || line == b);
}

}  // namespace
}  // namespace trembit::helper
