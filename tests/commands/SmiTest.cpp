// hardware smi get and hardware smi history get, fed records through a
// stand-in for the kernel's node, and once through the host's own node.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Reliability.h"
#include "ostrelctl/Sysinfo.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaStruct;
using OstrelCtl::Reliability::SmiPcpuRecord;
using OstrelCtl::Util::InstancePath;
using TestSupport::Execute;
using TestSupport::IntField;

// The only instance RecordNode answers for. ExecuteOn passes it as the "cpu" parameter, so a
// command that reaches the node with any other CPU gets an exception instead of data.
const std::int64_t kCpu = 5;

// Serves one record at the instance path of CPU kCpu, as an integer.
class RecordNode final : public OstrelCtl::Util::SysinfoNode {
 public:
  // The record is held by value, so every Get serves the same bytes however long the caller's
  // record lives.
  explicit RecordNode(const SmiPcpuRecord &record) : record_(record) {}
  const char *GetPath() const override { return "test.SMI"; }
  std::vector<std::string> List(const InstancePath &) const override { return {}; }
  std::vector<std::uint8_t> Get(const InstancePath &path) const override {
    // Any path other than the one for kCpu throws HalvoException, so the command under test only
    // gets a record when it turns the "cpu" parameter into exactly this instance path.
    if (path != InstancePath{kCpu}) throw Halvo::Lib::HalvoException("no such instance");
    // Serves the record's raw in-memory bytes, sizeof(SmiPcpuRecord) of them, as the kernel's node
    // would hand over the struct.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&record_);
    return {bytes, bytes + sizeof record_};
  }

 private:
  SmiPcpuRecord record_;
};

// A record whose samples carry these time stamps, sample i counting 100 + i.
SmiPcpuRecord RecordWithStamps(const std::vector<std::uint64_t> &stamps) {
  // Value-initialized, so every sample past stamps.size() keeps stamp 0 and count 0. The history
  // test relies on this for samples 4 to 7.
  SmiPcpuRecord record{};
  // The count 100 + i marks the slot. With stamps {50, 60, 70}, the samples are {50,100},
  // {60,101}, {70,102}, so a reported count minus 100 tells which sample was chosen.
  for (std::size_t i = 0; i < stamps.size(); ++i) record.samples[i] = {stamps[i], 100 + i};
  return record;
}

std::shared_ptr<Kestrix::CallSpec::Output> ExecuteOn(const SmiPcpuRecord &record, const std::string &path) {
  // The node lives on this stack frame, so Execute has to run before the function returns.
  const RecordNode node(record);
  // The override swaps the node in for the reliability SMI node only until it is destroyed at
  // return, so later tests see the usual node again.
  const OstrelCtl::Util::ScopedSysinfoNodeOverride override(QUELM_NODE_reliability_SMI_PCPUList, node);
  return Execute(path, {{"cpu", std::to_string(kCpu)}});
}

const std::vector<std::shared_ptr<Kestrix::MetaObj::MetaObject>> &ListField(const MetaStruct &record,
                                                                            const std::string &name) {
  // Returns a reference into the list held by record, valid only while record is.
  return std::dynamic_pointer_cast<MetaList>(record.GetField(name))->GetItems();
}

TEST(SmiCountGet, ReportsTheSampleWithTheGreatestTimeStamp) {
  struct Case {
    std::vector<std::uint64_t> stamps;
    std::int64_t sample;  // the one reported
  };
  // Cases, traced: in the ring the greatest stamp, 90, sits at index 4. In the tie, 30 at indices
  // 2 and 3 gives 2. In the last case, UINT64_MAX at index 1 beats 3; read as signed it would be
  // -1, and index 3 would win.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0},                                                  // all equal: the first
      {{50, 60, 70, 80, 90, 10, 20, 30}, 4},                                          // a ring, newest in the middle
      {{10, 20, 30, 30, 5, 0, 0, 0}, 2},                                              // equal newest: the earlier
      {{1, 2, 3, 4, 5, 6, 7, 8}, 7},         {{1, UINT64_MAX, 2, 3, 0, 0, 0, 0}, 1},  // compared unsigned
  };
  for (const Case &each : cases) {
    const auto output = ExecuteOn(RecordWithStamps(each.stamps), "hardware smi get");
    EXPECT_TRUE(output->GetErrorMessages().empty());
    auto smiCount = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
    ASSERT_NE(smiCount, nullptr);
    EXPECT_EQ(smiCount->GetName(), "SmiCount");
    EXPECT_EQ(IntField(*smiCount, "cpuId"), kCpu);
    const auto &samples = ListField(*smiCount, "SMI Count Data");
    ASSERT_EQ(samples.size(), 1u);
    const auto &sample = static_cast<const MetaStruct &>(*samples[0]);
    EXPECT_EQ(sample.GetName(), "SmiSample");
    EXPECT_EQ(IntField(sample, "smiCount"), 100 + each.sample) << each.sample;
    // The expected count 100 + sample and this stamp both come from the same slot, so the pair
    // checks that count and stamp are not taken from different samples.
    const std::uint64_t stamp = each.stamps[static_cast<std::size_t>(each.sample)];
    // The stamp is compared after a cast to int64, so UINT64_MAX is expected back as -1.
    EXPECT_EQ(IntField(sample, "timestampTC"), static_cast<std::int64_t>(stamp));  // bit for bit
  }
}

TEST(SmiHistoryGet, ListsAllEightSamplesInStorageOrder) {
  const auto output = ExecuteOn(RecordWithStamps({50, 60, 70, UINT64_MAX}), "hardware smi history get");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto history = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->GetName(), "SmiHistory");
  EXPECT_EQ(IntField(*history, "cpuId"), kCpu);
  const auto &samples = ListField(*history, "samplelist");
  ASSERT_EQ(samples.size(), 8u);
  // -1 is UINT64_MAX read back through the signed field. Slots 4 to 7 were never given stamps, so
  // they hold zeros.
  const std::int64_t stamps[] = {50, 60, 70, -1, 0, 0, 0, 0};
  const std::int64_t counts[] = {100, 101, 102, 103, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto &sample = static_cast<const MetaStruct &>(*samples[i]);
    // "sample" is the storage index 0 to 7, not a position ordered by time stamp.
    EXPECT_EQ(IntField(sample, "sample"), static_cast<std::int64_t>(i));
    EXPECT_EQ(IntField(sample, "timestampTC"), stamps[i]) << i;
    EXPECT_EQ(IntField(sample, "smiCount"), counts[i]) << i;
  }
}

TEST(SmiCommands, ReadTheHostsCounterThroughItsNode) {
  TestSupport::TempTree host;
  // A fake host tree: CPUs 0 to 3 online. The msr file holds 0x34 zero bytes followed by eight
  // bytes carrying 42, the count both commands must report.
  host.Write("sys/devices/system/cpu/online", "0-3\n");
  host.Write("sys/devices/system/cpu/cpu3/topology/core_id", "3\n");
  host.Write("dev/cpu/3/msr", std::string(0x34, '\0') + std::string("\x2a\0\0\0\0\0\0\0", 8));
  TestSupport::ScopedHost setting(host.Path());

  auto smiCount = std::dynamic_pointer_cast<MetaStruct>(Execute("hardware smi get", {{"cpu", "3"}})->GetRootObject());
  ASSERT_NE(smiCount, nullptr);
  const auto &latest = static_cast<const MetaStruct &>(*ListField(*smiCount, "SMI Count Data").at(0));
  EXPECT_EQ(IntField(latest, "smiCount"), 42);
  // The tree supplies no time stamp, so only a positive value is required, not a fixed one.
  EXPECT_GT(IntField(latest, "timestampTC"), 0);

  auto history =
      std::dynamic_pointer_cast<MetaStruct>(Execute("hardware smi history get", {{"cpu", "3"}})->GetRootObject());
  ASSERT_NE(history, nullptr);
  const auto &samples = ListField(*history, "samplelist");
  ASSERT_EQ(samples.size(), 8u);
  EXPECT_EQ(IntField(static_cast<const MetaStruct &>(*samples[0]), "smiCount"), 42);
  // Only slot 0 is filled from the host's counter; slot 7 stays zero.
  EXPECT_EQ(IntField(static_cast<const MetaStruct &>(*samples[7]), "timestampTC"), 0);
}

TEST(SmiCommands, AHostFailureGivesOneMessageAndNoResult) {
  // No msr file is written here, so CPU 3 exists but its counter cannot be opened. CPU 7 lies
  // outside 0-3, and -1 is never a CPU.
  TestSupport::TempTree host;
  host.Write("sys/devices/system/cpu/online", "0-3\n");
  host.Write("sys/devices/system/cpu/cpu3/topology/core_id", "3\n");
  TestSupport::ScopedHost setting(host.Path());
  const std::pair<std::string, std::string> cases[] = {
      {"7", "Invalid CPU ID: No CPU 7 on this host"},
      {"-1", "Invalid CPU ID: No CPU -1 on this host"},
      {"3",
       "Invalid CPU ID: Cannot open /dev/cpu/3/msr: No such file or directory (the msr driver is not loaded: modprobe "
       "msr)"},
  };
  for (const char *path : {"hardware smi get", "hardware smi history get"}) {
    for (const auto &[cpu, message] : cases) {
      const auto output = Execute(path, {{"cpu", cpu}});
      // Each failure, for both commands, gives no root object and exactly one message.
      EXPECT_EQ(output->GetRootObject(), nullptr) << path;
      EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{message}) << path;
    }
  }
}

}  // namespace
