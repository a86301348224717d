/*
 * Tests the parsing of huge page size spellings into KiB, the listing of the pools a fixture host
 * shows, and SetHugePageCount. SetHugePageCount is given a writer, so a test can stand between it
 * and the count file. The writer returns an error code, and each count it is asked to write is
 * recorded. This shows the order of writes: the asked count first, then the old count put back
 * when the kernel keeps fewer pages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrelctl/memory/HugePages.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Hardware::HugePageCount;
using OstrelCtl::Hardware::HugePagePool;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

const char kNode0Pages[] = "sys/devices/system/node/node0/hugepages/hugepages-2048kB/nr_hugepages";

TEST(HugePageSizeTest, ReadsTheSpellingsOfASize) {
  // Sizes come out in KiB and need a unit. 18014398509481984G is 2^54 GiB, which as KiB is 2^74
  // and overflows 64 bits, so it is refused like the over-long number.
  const std::pair<const char *, std::optional<std::uint64_t>> cases[] = {
      {"2M", 2048},
      {"2MiB", 2048},
      {"2mb", 2048},
      {"1G", 1048576},
      {"1GiB", 1048576},
      {"2048kB", 2048},
      {"64k", 64},
      {"2", std::nullopt},
      {"M", std::nullopt},
      {"0M", std::nullopt},
      {"2 M", std::nullopt},
      {"-2M", std::nullopt},
      {"2T", std::nullopt},
      {"99999999999999999999G", std::nullopt},
      {"18014398509481984G", std::nullopt},
  };
  for (const auto &[text, size] : cases) EXPECT_EQ(OstrelCtl::Hardware::ParseHugePageSize(text), size) << text;
}

class HugePagesTest : public ::testing::Test {
 protected:
  TempTree host_ = TempTree::FromFixtureHost("memory-hugepages-2n");
  ScopedHost setting_{host_.Path()};
};

// A host whose sysfs shows no NUMA nodes has one pool per size, the whole
// host's.
TEST_F(HugePagesTest, AHostWithoutNodesGivesOnePoolPerSize) {
  // With the node folder gone, the counts come from the host-wide files, and the 2 MiB pool comes
  // before the 1 GiB one.
  std::filesystem::remove_all(host_.Path() / "sys/devices/system/node");
  const std::vector<HugePagePool> pools = OstrelCtl::Hardware::ListHugePagePools();
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[0].sizeKib, 2048u);
  EXPECT_EQ(pools[0].node, std::nullopt);
  EXPECT_EQ(pools[0].total, 768u);
  EXPECT_EQ(pools[0].free, 740u);
  EXPECT_EQ(pools[0].reserved, 12u);
  EXPECT_TRUE(pools[0].defaultSize);
  EXPECT_EQ(pools[1].sizeKib, 1048576u);
  EXPECT_FALSE(pools[1].defaultSize);
}

// The kernel gives what memory it can: fewer pages than asked leave the old
// count in force and nothing kept, and the message says how to get them.
TEST_F(HugePagesTest, AShortfallPutsTheOldCountBack) {
  std::vector<std::uint64_t> written;
  // Stands in for the kernel: any count above 1000 is cut to 1000 when written, and each count
  // asked is recorded.
  const auto fragmented = [&](const OstrelCtl::Util::HostRoot &root, const std::string &path, std::uint64_t count) {
    written.push_back(count);
    return root.TryWriteFile(path, std::to_string(std::min<std::uint64_t>(count, 1000)));
  };
  struct Case {
    HugePageCount asked;
    const char *countFile;
    std::uint64_t old;
    std::string message;
  };
  const Case cases[] = {
      {{.sizeKib = 2048, .node = 0, .count = 2048},
       kNode0Pages,
       512,
       "asked for 2048 pages of 2 MiB on node 0, the kernel gave 1000 (memory is fragmented); free memory, or "
       "reserve them at boot with hugepagesz=2M hugepages=0:2048"},
      {{.sizeKib = 2048, .node = std::nullopt, .count = 2048},
       "sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages",
       768,
       "asked for 2048 pages of 2 MiB, the kernel gave 1000 (memory is fragmented); free memory, or reserve them "
       "at boot with hugepagesz=2M hugepages=2048"},
  };
  for (const Case &each : cases) {
    written.clear();
    EXPECT_EQ(HalvoMessageOf([&] { OstrelCtl::Hardware::SetHugePageCount(each.asked, fragmented); }), each.message);
    // 2048 is written and 1000 is read back, then the old count is written again and stays in the
    // file.
    EXPECT_EQ(written, (std::vector<std::uint64_t>{2048, each.old}));
    EXPECT_EQ(std::stoull(host_.Read(each.countFile)), each.old);
  }
  // No record of the asked count is kept after a shortfall.
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / "etc/rivivodoz/hugepages"));
}

TEST_F(HugePagesTest, ARefusedWriteIsSaidAndNothingKept) {
  // The writer's result is an errno value; EPERM becomes the message below, and the file keeps its
  // 512.
  const auto refusing = [](const OstrelCtl::Util::HostRoot &, const std::string &, std::uint64_t) { return EPERM; };
  EXPECT_EQ(HalvoMessageOf(
                [&] { OstrelCtl::Hardware::SetHugePageCount({.sizeKib = 2048, .node = 0, .count = 16}, refusing); }),
            "permission denied (changing huge pages needs root)");
  EXPECT_EQ(host_.Read(kNode0Pages), "512\n");
  EXPECT_FALSE(std::filesystem::exists(host_.Path() / "etc/rivivodoz/hugepages"));
}

}  // namespace
