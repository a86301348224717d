/*
 * Tests two parsers of kernel id texts. ParseIdList reads comma-separated ids and ascending
 * ranges. ParseIdMask reads comma-separated hex groups. Both return nullopt for reversed ranges,
 * duplicates, open ranges, empty items or non-digits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "util/IdList.h"

namespace {

using Ids = std::optional<std::vector<std::uint32_t>>;
using OstrelCtl::Util::ParseIdList;
using OstrelCtl::Util::ParseIdMask;

TEST(IdListTest, ListsAndMasksAsTheKernelWritesThem) {
  const std::pair<const char *, Ids> lists[] = {
      {"0-3,8,10-11\n", std::vector<std::uint32_t>{0, 1, 2, 3, 8, 10, 11}},
      {"5\n", std::vector<std::uint32_t>{5}},
      {"\n", std::vector<std::uint32_t>{}},  // no CPU offline
      {"3-1", std::nullopt},
      {"1,1", std::nullopt},
      {"0-", std::nullopt},
      {"a", std::nullopt},
      {"1,,2", std::nullopt},
  };
  for (const auto &[text, ids] : lists) EXPECT_EQ(ParseIdList(text), ids) << text;

  // Mask groups run most significant first, 32 bits each: in "1,80000000" the last group sets bit
  // 31 and the first sets bit 32, and 0x103 gives ids 0, 1 and 8.
  const std::pair<const char *, Ids> masks[] = {
      {"00000000,00000103\n", std::vector<std::uint32_t>{0, 1, 8}},
      {"1,80000000", std::vector<std::uint32_t>{31, 32}},
      {"0000", std::vector<std::uint32_t>{}},
      {"", std::nullopt},
      {"123456789", std::nullopt},  // a group is at most 32 bits
      {"xyz", std::nullopt},
  };
  for (const auto &[text, ids] : masks) EXPECT_EQ(ParseIdMask(text), ids) << text;
}

}  // namespace
