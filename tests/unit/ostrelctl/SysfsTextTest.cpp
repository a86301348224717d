/*
 * Tests the sysfs text helpers. AttributeValue trims an attribute's trailing whitespace and NUL,
 * ParseUnsigned and NumberedName parse numbers strictly, and IdList reads the kernel's id range
 * lists and its comma-grouped hex masks. A parsed list answers Ids, Count, Contains, First,
 * Intersects and Text. Ids are capped at 4194303, and every refusal names the file it came from,
 * with a leading slash.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrelctl/SysfsText.h"
#include "support/HalvoMessage.h"

namespace {

using OstrelCtl::Util::IdList;

TEST(SysfsText, ValuesNumbersAndNumberedNames) {
  // The NUL after the newline is dropped along with it.
  EXPECT_EQ(OstrelCtl::Util::AttributeValue(std::string("0-1\n\0", 5)), "0-1");
  EXPECT_EQ(OstrelCtl::Util::AttributeValue("Dell Inc. \n"), "Dell Inc.");
  EXPECT_EQ(OstrelCtl::Util::AttributeValue("\n"), "");

  EXPECT_EQ(OstrelCtl::Util::ParseUnsigned("8000000", 16), 0x8000000u);
  // Sixteen hex digits fill 64 bits; the seventeen-digit case below overflows and is refused, as
  // are prefixes, signs and trailing spaces.
  EXPECT_EQ(OstrelCtl::Util::ParseUnsigned("ffffffffffffffff", 16), UINT64_MAX);
  for (const char *refused : {"", "0x10", "-1", "+1", "1 ", "10000000000000000"})
    EXPECT_EQ(OstrelCtl::Util::ParseUnsigned(refused, 16), std::nullopt) << refused;

  EXPECT_EQ(OstrelCtl::Util::NumberedName("node12", "node"), 12u);
  // The number after the prefix is bounded by 32 bits: 4294967295 is taken and 4294967296 is
  // refused.
  EXPECT_EQ(OstrelCtl::Util::NumberedName("memory4294967295", "memory"), 4294967295u);
  for (const char *refused : {"node", "nodes", "node-1", "memory4294967296", "possible"})
    EXPECT_EQ(OstrelCtl::Util::NumberedName(refused, "node"), std::nullopt) << refused;
}

TEST(IdList, ReadsTheKernelsListsOfIds) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> ids;
  };
  const Case cases[] = {
      {"0-1\n", {0, 1}},
      {std::string("0-1\n\0", 5), {0, 1}},
      {"0-2,33-34,45,72-73\n", {0, 1, 2, 33, 34, 45, 72, 73}},
      {"7", {7}},
      {"\n", {}},
  };
  for (const Case &each : cases) {
    const IdList list = IdList::Parse(each.text, "sys/devices/system/node/online");
    EXPECT_EQ(list.Ids(), each.ids) << each.text;
    EXPECT_EQ(list.Count(), each.ids.size()) << each.text;
    for (std::uint32_t id : each.ids) EXPECT_TRUE(list.Contains(id)) << id;
    // Text gives the list as written, trimmed the way AttributeValue trims.
    EXPECT_EQ(list.Text(), OstrelCtl::Util::AttributeValue(each.text));
  }
  const IdList sparse = IdList::Parse("0-2,33-34,45", "online");
  for (std::uint32_t absent : {3u, 32u, 35u, 44u, 46u}) EXPECT_FALSE(sparse.Contains(absent)) << absent;
  EXPECT_EQ(sparse.First(), 0u);
  EXPECT_EQ(IdList::Parse("\n", "online").First(), std::nullopt);
  // The largest list accepted: ids 0 to 4194303.
  EXPECT_EQ(IdList::Parse("0-4194303", "online").Count(), 4194304u);
}

// Whatever a file says, a list stays within what a host can have, so that
// nothing expands billions of ids.
TEST(IdList, TellsWhetherTwoListsShareAnId) {
  const IdList sparse = IdList::Parse("0-2,33-34,45", "isolated");
  const std::pair<std::string, bool> others[] = {
      {"3-32", false}, {"35-44,46", false}, {"", false}, {"32-33", true}, {"45", true}, {"3,40-50", true},
  };
  // Gaps matter: 3-32 and 35-44,46 fall between the sparse ranges, while 32-33 and 3,40-50 reach
  // into them. Each pair is checked both ways round.
  for (const auto &[text, shared] : others) {
    const IdList other = IdList::Parse(text, "effective_affinity_list");
    EXPECT_EQ(sparse.Intersects(other), shared) << text;
    EXPECT_EQ(other.Intersects(sparse), shared) << text;
  }
}

TEST(IdList, RefusesIdsNoHostHas) {
  const std::string beyond = "id 4194304 is beyond 4194303, more than any host has";
  const std::pair<std::string, std::string> lists[] = {
      {"0-4294967295", "id 4294967295 is beyond 4194303, more than any host has"},
      {"0,4194304", beyond},
  };
  for (const auto &[text, reason] : lists) {
    const std::string &list = text;  // clang 14 lambdas cannot capture a structured binding
    EXPECT_EQ(TestSupport::HalvoMessageOf([&] { IdList::Parse(list, "sys/devices/system/cpu/online"); }),
              "Cannot read /sys/devices/system/cpu/online: " + reason)
        << text;
  }
  // Bit 0 of the 131073rd group from the right is id 4194304.
  std::string mask = "1";
  // Each group is eight hex digits, or 32 ids, so 131072 groups cover ids 0 to 4194303 and the
  // leading 1 is id 4194304.
  for (int group = 0; group < 131072; ++group) mask += ",00000000";
  EXPECT_EQ(TestSupport::HalvoMessageOf([&] { IdList::ParseMask(mask, "sys/map"); }),
            "Cannot read /sys/map: " + beyond);
  // With the leading digit cleared, the same length parses to an empty list; only the set bit was
  // refused.
  mask[0] = '0';
  EXPECT_EQ(IdList::ParseMask(mask, "sys/map").Count(), 0u);
}

TEST(IdList, ReadsMasksOfOldKernels) {
  const std::pair<std::string, std::vector<std::uint32_t>> masks[] = {
      {"00000000,00000103\n", {0, 1, 8}},
      {"1,80000000", {31, 32}},
      {"0000", {}},
  };
  // Groups run from the most significant on the left: 0x103 sets ids 0, 1 and 8, and the 1 before
  // 80000000 is id 32, just after id 31.
  for (const auto &[text, ids] : masks) EXPECT_EQ(IdList::ParseMask(text, "map").Ids(), ids) << text;
  for (const char *text : {"", "123456789", "xyz", "1,,2"})
    EXPECT_EQ(TestSupport::HalvoMessageOf([&] { IdList::ParseMask(text, "sys/map"); }),
              std::string("Cannot read /sys/map: \"") + text + "\" is not a mask of ids")
        << text;
}

TEST(IdList, RefusesAnythingElseNamingTheFile) {
  // Besides malformed text, ids must ascend without overlap: 3,1 and 0-3,2 are refused.
  for (const char *text : {"1-0", "a", "1,", ",1", "1,,2", "0-", "-1", "3,1", "0-3,2", "0-4294967296", " 1", "1;2"})
    EXPECT_EQ(TestSupport::HalvoMessageOf([&] { IdList::Parse(text, "sys/devices/system/node/online"); }),
              std::string("Cannot read /sys/devices/system/node/online: \"") + text + "\" is not a list of ids")
        << text;
}

}  // namespace
