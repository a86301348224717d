/*
 * Tests MemoryInfoImpl's two readings of a host through a temporary host root. Physical memory is
 * the count of online memory blocks times the hex block size, or MemTotal from /proc/meminfo when
 * no block is online. NUMA nodes come from the online list, or else from the nodeN folders.
 * Malformed or missing sources are expected to raise errors whose messages name the file and the
 * fault.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ostrelctl/memory/MemoryInfoImpl.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Hardware::MemoryInfoImpl;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// MemTotal is in kB, so kMemTotalBytes multiplies it by 1024.
const char kMeminfo[] = "MemTotal:       32836008 kB\nMemFree:        29472600 kB\n";
const std::uint64_t kMemTotalBytes = 32836008ull * 1024;

class MemoryInfoTest : public ::testing::Test {
 protected:
  // emplace destroys the current ScopedHost before building the new one, so only one host root is
  // set at a time.
  void UseHost(const TempTree &host) { setting_.emplace(host.Path()); }

  TempTree host_;
  // Starts on host_, so tests that only write host_ need no UseHost.
  std::optional<ScopedHost> setting_{std::in_place, host_.Path()};
};

TEST_F(MemoryInfoTest, CountsOnlineMemoryBlocks) {
  host_.Write("proc/meminfo", kMeminfo);
  // block_size_bytes is hex without 0x: 8000000 means 0x8000000 bytes, 128 MiB.
  host_.Write("sys/devices/system/memory/block_size_bytes", "8000000\n");
  host_.Write("sys/devices/system/memory/memory0/state", "online\n");
  host_.Write("sys/devices/system/memory/memory1/state", "offline\n");
  host_.Write("sys/devices/system/memory/memory2/online", "1\n");  // no state attribute
  host_.Write("sys/devices/system/memory/memory3/state", "going-offline\n");
  // Counted blocks are memory0 and memory32 by state, and memory2 by online=1 with no state file.
  // Offline and going-offline blocks are not counted, and only memoryN folders are blocks, so the
  // result is 3 × 0x8000000.
  host_.Write("sys/devices/system/memory/memory32/state", "online\n");
  host_.Write("sys/devices/system/memory/memory32/online", "1\n");
  host_.Write("sys/devices/system/memory/auto_online_blocks", "online\n");
  host_.Write("sys/devices/system/memory/power/state", "online\n");  // not a block
  EXPECT_EQ(MemoryInfoImpl().GetPhysicalMemory(), 3 * 0x8000000ull);
}

TEST_F(MemoryInfoTest, FallsBackToMemTotalWithoutOnlineBlocks) {
  host_.Write("proc/meminfo", kMeminfo);
  EXPECT_EQ(MemoryInfoImpl().GetPhysicalMemory(), kMemTotalBytes);
  host_.Write("sys/devices/system/memory/block_size_bytes", "8000000\n");
  // Blocks exist but none is online, so MemTotal is used again.
  host_.Write("sys/devices/system/memory/memory0/state", "offline\n");
  EXPECT_EQ(MemoryInfoImpl().GetPhysicalMemory(), kMemTotalBytes);

  const TempTree captured = TempTree::FromFixtureHost("platform-32em64t-2n8c");
  UseHost(captured);
  EXPECT_EQ(MemoryInfoImpl().GetPhysicalMemory(), kMemTotalBytes);
}

TEST_F(MemoryInfoTest, MalformedOrMissingSourcesNameTheFile) {
  struct Case {
    const char *blockSize;  // nullptr: no memory blocks
    const char *meminfo;    // nullptr: no /proc/meminfo
    std::string message;
  };
  // 18014398509481984 kB is 2^54 kB, and times 1024 it reaches 2^64, which no 64-bit byte count
  // holds.
  const Case cases[] = {
      {nullptr, nullptr, "Cannot open /proc/meminfo: No such file or directory"},
      {nullptr, "MemFree: 1 kB\n", "Cannot read /proc/meminfo: no MemTotal line"},
      {nullptr, "MemTotal: 12 MB\n", "Cannot read /proc/meminfo: MemTotal is not a size in kB"},
      {nullptr, "MemTotal: -12 kB\n", "Cannot read /proc/meminfo: MemTotal is not a size in kB"},
      {nullptr, "MemTotal: 18014398509481984 kB\n", "Cannot read /proc/meminfo: MemTotal is not a size in kB"},
      {"0x8000000\n", kMeminfo, "Cannot read /sys/devices/system/memory/block_size_bytes: not a hexadecimal number"},
      {"8000000000000000\n", kMeminfo,
       "Cannot read /sys/devices/system/memory/block_size_bytes: the block size times the online blocks exceeds 64 "
       "bits"},
  };
  for (const Case &each : cases) {
    const TempTree host;
    UseHost(host);
    if (each.meminfo) host.Write("proc/meminfo", each.meminfo);
    // Two online blocks are written so that 0x8000000000000000 (2^63) per block doubles past 64
    // bits.
    if (each.blockSize) {
      host.Write("sys/devices/system/memory/block_size_bytes", each.blockSize);
      host.Write("sys/devices/system/memory/memory0/state", "online\n");
      host.Write("sys/devices/system/memory/memory1/state", "online\n");
    }
    EXPECT_EQ(HalvoMessageOf([] { MemoryInfoImpl().GetPhysicalMemory(); }), each.message);
  }
}

TEST_F(MemoryInfoTest, CountsNumaNodesFromTheOnlineListThenFolders) {
  struct Case {
    const char *host;                     // fixture host, or nullptr for files written here
    std::vector<const char *> nodeFiles;  // under sys/devices/system/node
    const char *online;                   // node/online, nullptr when absent
    std::uint64_t nodes;
  };
  // Nodes come from the online list when it has ids; "0-2,33-34,45,72-73" holds 3+2+1+2 = 8. An
  // empty list falls back to counting nodeN folders, where possible and has_cpu are files and not
  // nodes. With neither source, one node is assumed.
  const Case cases[] = {
      {"platform-32em64t-2n8c", {}, nullptr, 2},     // "0-1" and a NUL
      {"platform-48amd64-4pa2n6c", {}, nullptr, 8},  // 0-2,33-34,45,72-73
      {nullptr, {"node0/cpulist", "node1/cpulist", "node4/cpulist", "possible", "has_cpu"}, nullptr, 3},
      {nullptr, {"node0/cpulist", "node1/cpulist"}, "\n", 2},
      {nullptr, {"possible"}, nullptr, 1},
      {nullptr, {}, nullptr, 1},
  };
  for (const Case &each : cases) {
    const TempTree host = each.host ? TempTree::FromFixtureHost(each.host) : TempTree();
    UseHost(host);
    for (const char *file : each.nodeFiles) host.Write(std::string("sys/devices/system/node/") + file, "0\n");
    if (each.online) host.Write("sys/devices/system/node/online", each.online);
    EXPECT_EQ(MemoryInfoImpl().GetNumNUMANodes(), each.nodes) << (each.host ? each.host : "written host");
  }

  // An online list with a non-id item is an error rather than a fallback to folders.
  host_.Write("sys/devices/system/node/online", "0-1,x\n");
  UseHost(host_);
  EXPECT_EQ(HalvoMessageOf([] { MemoryInfoImpl().GetNumNUMANodes(); }),
            "Cannot read /sys/devices/system/node/online: \"0-1,x\" is not a list of ids");
}

}  // namespace
