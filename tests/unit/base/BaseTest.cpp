/*
 * Tests the Tarsel base helpers: printf-style formatting into std::string, joining, and delivery
 * of log lines to a replaceable sink. It also covers allocation wrappers that never return null,
 * and the messages with which TARSEL_VERIFY and exhausted allocation end the process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tarselbase/Alloc.h"
#include "tarselbase/Format.h"
#include "tarselbase/Log.h"
#include "tarselbase/Panic.h"

namespace {

TEST(StrPrintf, FormatsTextsLongerThanAnyFixedBuffer) {
  // At 5000 characters the result would be cut short if the formatter wrote into a small fixed
  // buffer.
  const std::string wide(5000, 'x');
  EXPECT_EQ(Tarsel::StrPrintf("[%s|%04d]", wide.c_str(), 7), "[" + wide + "|0007]");
  EXPECT_EQ(Tarsel::StrPrintf("%s", ""), "");
}

TEST(Join, PutsTheSeparatorBetweenEveryTwoPartsEvenEmptyOnes) {
  EXPECT_EQ(Tarsel::Join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(Tarsel::Join(std::vector<std::string>{"a"}, ", "), "a");
  EXPECT_EQ(Tarsel::Join(std::vector<std::string>{"", "b", ""}, "|"), "|b|");
  EXPECT_EQ(Tarsel::Join(std::vector<std::string_view>{"schedutil", "ondemand"}, " or "), "schedutil or ondemand");
}

TEST(Log, DeliversOneLinePerCallToTheSink) {
  std::vector<std::string> lines;
  Tarsel::LogSink previous = Tarsel::SetLogSink([&](const std::string &line) { lines.push_back(line); });
  // The sink receives each line without a trailing newline, whether the format ended in one or
  // not.
  Tarsel::Log("leaf %#x dropped", 7);
  Tarsel::Log("already ends in a newline\n");
  Tarsel::SetLogSink(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{"leaf 0x7 dropped", "already ends in a newline"}));
}

TEST(SafeAlloc, NeverReturnsNull) {
  // Even a zero-byte request gives a non-null pointer, which SafeRealloc then grows.
  void *empty = Tarsel::SafeMalloc(0);
  ASSERT_NE(empty, nullptr);
  void *grown = Tarsel::SafeRealloc(empty, 64);
  ASSERT_NE(grown, nullptr);
  auto *zeroed = static_cast<unsigned char *>(Tarsel::SafeCalloc(16, 4));
  // 16 × 4 = 64 bytes, each zero.
  EXPECT_EQ(std::count(zeroed, zeroed + 64, 0), 64);
  char *copy = Tarsel::SafeStrdup("abc");
  EXPECT_STREQ(copy, "abc");
  std::free(grown);
  std::free(zeroed);
  std::free(copy);
}

using PanicDeathTest = ::testing::Test;

TEST_F(PanicDeathTest, VerifyNamesFileAndLine) {
  // Names the line of the lambda below, which the VERIFY message must carry.
  const int line = __LINE__ + 1;
  auto failing = [] { TARSEL_VERIFY(1 + 1 == 3); };
  EXPECT_DEATH(failing(), "VERIFY .*BaseTest\\.cpp:" + std::to_string(line));
}

TEST_F(PanicDeathTest, ExhaustionPanicsInsteadOfReturningNull) {
  // SIZE_MAX / 2 bytes cannot be allocated, so the process must end with the message instead of
  // getting null.
  EXPECT_DEATH(Tarsel::SafeMalloc(SIZE_MAX / 2), "Out of memory allocating");
}

}  // namespace
