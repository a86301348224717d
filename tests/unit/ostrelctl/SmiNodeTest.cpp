/*
 * Tests the reliability.SMI.PCPUList node reached through Sysinfo, against a temporary host whose
 * CPU topology files and msr device files are plain files. An instance path of one CPU id leads
 * Get to check that the CPU exists and is online. Get then reads the 8-byte SMI counter at offset
 * 0x34 of that CPU's msr file and fills an SmiPcpuRecord with one sample stamped on
 * CLOCK_MONOTONIC. List names the online CPUs, and only at the top of the path. The last test
 * shows that node ids are checked when a Sysinfo is built, and that a node override lasts only for
 * its scope.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ostrelctl/Reliability.h"
#include "ostrelctl/Sysinfo.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Reliability::SmiPcpuRecord;
using OstrelCtl::Util::Sysinfo;
using TestSupport::HalvoMessageOf;
using TestSupport::TempTree;

// Every byte differs, so a read at the wrong offset or in the wrong byte order would not match.
const std::uint64_t kSmiCount = 0x1122334455667788;

// Nanoseconds on the clock the record names, so a sample's timestamp can be bracketed; for
// example, 5 s and 7 ns give 5000000007.
std::uint64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// CPUs 0 to 3, of which 2 is offline; counters for CPUs 0 and 3 only, CPU 0's
// file ending before the counter.
class SmiNodeTest : public ::testing::Test {
 protected:
  // The online list 0-1,3 leaves CPU 2 offline. cpu0's msr file is 0x30 bytes and ends before
  // offset 0x34, and cpu1 gets no msr file at all, so each refusal below has its own CPU.
  void SetUp() override {
    host_.Write("sys/devices/system/cpu/online", "0-1,3\n");
    for (const char *cpu : {"cpu0", "cpu1", "cpu2", "cpu3"})
      host_.Write(std::string("sys/devices/system/cpu/") + cpu + "/topology/core_id", "0\n");
    host_.Write("dev/cpu/0/msr", std::string(0x30, '\0'));
    WriteCounter("dev/cpu/3/msr", kSmiCount);
  }

  // A sparse file with the counter at offset 0x34, as the msr driver shows it.
  void WriteCounter(const std::string &path, std::uint64_t count) {
    // The file must exist first, because open is not given O_CREAT.
    host_.Write(path, "");
    const int fd = open((host_.Path() / path).c_str(), O_WRONLY);
    // An ASSERT here returns only from this helper, not from SetUp.
    ASSERT_GE(fd, 0);
    // Writing at 0x34 leaves bytes 0 to 0x33 as a hole that reads as zeros; the count is stored in
    // host byte order.
    ASSERT_EQ(pwrite(fd, &count, sizeof count, 0x34), static_cast<ssize_t>(sizeof count));
    close(fd);
  }

  TempTree host_;
  TestSupport::ScopedHost setting_{host_.Path()};
};

TEST_F(SmiNodeTest, TheNewestSampleIsTheCountersReadingNow) {
  Sysinfo smi(QUELM_NODE_reliability_SMI_PCPUList);
  smi.AddInstancePath(3);
  SmiPcpuRecord record;
  // Any field Get does not write would keep 0xab and fail its check.
  std::memset(&record, 0xab, sizeof record);
  const std::uint64_t before = MonotonicNow();
  smi.Get(&record, sizeof record);
  const std::uint64_t after = MonotonicNow();

  EXPECT_EQ(record.cpuId, 3u);
  // One sample is taken per Get; the remaining seven are zeroed.
  EXPECT_EQ(record.sampleCount, 1u);
  EXPECT_EQ(record.clock, static_cast<std::uint32_t>(CLOCK_MONOTONIC));
  EXPECT_EQ(record.reserved, 0u);
  EXPECT_EQ(record.samples[0].smiCount, kSmiCount);
  EXPECT_GE(record.samples[0].timestampTC, before);
  EXPECT_LE(record.samples[0].timestampTC, after);
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(record.samples[i].timestampTC, 0u) << i;
    EXPECT_EQ(record.samples[i].smiCount, 0u) << i;
  }
}

TEST_F(SmiNodeTest, RefusesInstancesWithoutAReadableCounter) {
  struct Case {
    std::function<void(Sysinfo &)> address;
    std::string message;
  };
  // Ids are checked at full width: 1 << 32 would be CPU 0 if cut to 32 bits, but it is reported as
  // absent.
  const Case cases[] = {
      {[](Sysinfo &) {}, "A reliability.SMI.PCPUList instance is addressed by one CPU id"},
      {[](Sysinfo &smi) { smi.AddInstancePath("3"); },
       "A reliability.SMI.PCPUList instance is addressed by one CPU id"},
      {[](Sysinfo &smi) {
         smi.AddInstancePath(3);
         smi.AddInstancePath(0);
       },
       "A reliability.SMI.PCPUList instance is addressed by one CPU id"},
      {[](Sysinfo &smi) { smi.AddInstancePath(4); }, "No CPU 4 on this host"},
      {[](Sysinfo &smi) { smi.AddInstancePath(-1); }, "No CPU -1 on this host"},
      {[](Sysinfo &smi) { smi.AddInstancePath(std::int64_t{1} << 32); }, "No CPU 4294967296 on this host"},
      {[](Sysinfo &smi) { smi.AddInstancePath(INT64_MIN); }, "No CPU -9223372036854775808 on this host"},
      {[](Sysinfo &smi) { smi.AddInstancePath(2); }, "CPU 2 is offline"},
      {[](Sysinfo &smi) { smi.AddInstancePath(1); },
       "Cannot open /dev/cpu/1/msr: No such file or directory (the msr driver is not loaded: modprobe msr)"},
      {[](Sysinfo &smi) { smi.AddInstancePath(0); },
       "Cannot read the SMI counter (MSR 0x34) from /dev/cpu/0/msr: end of file"},
  };
  for (const Case &each : cases) {
    // A fresh Sysinfo for each case, so no instance path carries over from the one before.
    Sysinfo smi(QUELM_NODE_reliability_SMI_PCPUList);
    each.address(smi);
    SmiPcpuRecord record;
    EXPECT_EQ(HalvoMessageOf([&] { smi.Get(&record, sizeof record); }), each.message);
  }
}

TEST_F(SmiNodeTest, AShortBufferIsRefusedAndLeftUntouchedALongOneZeroedPastTheRecord) {
  Sysinfo smi(QUELM_NODE_reliability_SMI_PCPUList);
  smi.AddInstancePath(3);
  // One byte short of the record; the refusal must leave every byte untouched.
  std::vector<unsigned char> buffer(sizeof(SmiPcpuRecord) - 1, 0xab);
  EXPECT_EQ(HalvoMessageOf([&] { smi.Get(buffer.data(), buffer.size()); }),
            "A reliability.SMI.PCPUList record needs 144 bytes, the buffer holds 143");
  EXPECT_EQ(buffer, std::vector<unsigned char>(buffer.size(), 0xab));

  // Eight bytes longer than the record: the record is written and the excess is zeroed.
  buffer.assign(sizeof(SmiPcpuRecord) + 8, 0xab);
  smi.Get(buffer.data(), buffer.size());
  EXPECT_EQ(buffer[0], 3);  // cpuId
  EXPECT_EQ(std::vector<unsigned char>(buffer.end() - 8, buffer.end()), std::vector<unsigned char>(8, 0));
}

TEST_F(SmiNodeTest, ListsTheOnlineCpusAndFollowsTheInstancePath) {
  Sysinfo smi(QUELM_NODE_reliability_SMI_PCPUList);
  // CPU 2 is skipped because it is offline.
  EXPECT_EQ(smi.List(), (std::vector<std::string>{"0", "1", "3"}));
  EXPECT_EQ(HalvoMessageOf([&] { smi.RemoveInstancePath(); }),
            "Cannot leave the top of reliability.SMI.PCPUList: the instance path is empty");

  smi.AddInstancePath(3);
  EXPECT_EQ(HalvoMessageOf([&] { smi.List(); }), "reliability.SMI.PCPUList has no instances below a CPU");
  // Adding CPU 1 and then removing it leaves the path at CPU 3.
  smi.AddInstancePath(1);
  smi.RemoveInstancePath();
  SmiPcpuRecord record;
  smi.Get(&record, sizeof record);
  EXPECT_EQ(record.cpuId, 3u);

  smi.AddInstancePath("x");
  // ResetInstance empties the whole path, even one holding a non-numeric part, so List works
  // again.
  smi.ResetInstance();
  EXPECT_EQ(smi.List().size(), 3u);
}

TEST(Sysinfo, UnknownNodesAreRefusedAndOverridesAreUndone) {
  // The id is checked when the Sysinfo is built.
  EXPECT_EQ(HalvoMessageOf([] { Sysinfo unknown(0xffff); }), "No kernel information node 0xffff");

  class EmptyNode final : public OstrelCtl::Util::SysinfoNode {
   public:
    const char *GetPath() const override { return "test.empty"; }
    std::vector<std::string> List(const OstrelCtl::Util::InstancePath &) const override { return {"only"}; }
    std::vector<std::uint8_t> Get(const OstrelCtl::Util::InstancePath &) const override { return {}; }
  } empty;
  {
    // While the override lives, the node id resolves to EmptyNode.
    OstrelCtl::Util::ScopedSysinfoNodeOverride override(QUELM_NODE_reliability_SMI_PCPUList, empty);
    EXPECT_EQ(Sysinfo(QUELM_NODE_reliability_SMI_PCPUList).List(), std::vector<std::string>{"only"});
  }
  // Once the override has ended, the real node reads this new, empty host and fails, which shows
  // the original node is back.
  TempTree host;
  TestSupport::ScopedHost setting(host.Path());
  EXPECT_EQ(HalvoMessageOf([] { Sysinfo(QUELM_NODE_reliability_SMI_PCPUList).List(); }),
            "Cannot open /sys/devices/system/cpu/online: No such file or directory");
}

}  // namespace
