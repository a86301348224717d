#include <cpuid.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaString;
using Kestrix::MetaObj::MetaStruct;
using TestSupport::Execute;
using TestSupport::FieldNames;
using TestSupport::IntField;
using TestSupport::ScopedEnv;
using TestSupport::TempTree;

class CpuCommandTest : public ::testing::Test {
 protected:
  // A copy of the fixture host, as the root for the rest of the test.
  const TempTree &UseHost(const std::string &name) {
    host_.emplace(TempTree::FromFixtureHost(name));
    root_.emplace("RIVIVODOZ_SYSROOT", host_->Path().string());
    return *host_;
  }

 private:
  std::optional<TempTree> host_;
  std::optional<ScopedEnv> root_;
};

TEST(CpuReadTest, GlobalGetFillsEveryFieldInOrder) {
  ScopedEnv root("RIVIVODOZ_SYSROOT", TestSupport::FixtureHost("16em64t-4s2c2t"));
  const auto output = Execute("hardware cpu global get");
  ASSERT_TRUE(output->GetErrorMessages().empty());
  auto record = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(FieldNames(*record),
            (std::vector<std::string>{"CPU Packages", "CPU Cores", "CPU Threads", "Hyperthreading Active",
                                      "Hyperthreading Supported", "Hyperthreading Enabled", "HV Support",
                                      "HV Replay Capable", "HV Replay Disabled Reasons"}));
  EXPECT_EQ(IntField(*record, "CPU Packages"), 4);
  EXPECT_EQ(IntField(*record, "CPU Cores"), 8);
  EXPECT_EQ(IntField(*record, "CPU Threads"), 16);
  EXPECT_TRUE(std::dynamic_pointer_cast<MetaBool>(record->GetField("Hyperthreading Active"))->GetValue());
  EXPECT_EQ(IntField(*record, "HV Support"), 3);
  EXPECT_FALSE(std::dynamic_pointer_cast<MetaBool>(record->GetField("HV Replay Capable"))->GetValue());
  auto reasons = std::dynamic_pointer_cast<MetaList>(record->GetField("HV Replay Disabled Reasons"));
  ASSERT_EQ(reasons->GetItems().size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<MetaString>(reasons->GetItems()[0])->GetValue(), "incompatible CPU");
}

TEST_F(CpuCommandTest, AHostFailureGivesOnlyThePrefixedMessage) {
  const TempTree &host = UseHost("one-cpu");
  std::filesystem::remove(host.Path() / "sys/devices/system/cpu/cpu0/topology/physical_package_id");
  const std::string cause =
      "Cannot open /sys/devices/system/cpu/cpu0/topology/physical_package_id: No such file or directory";
  const std::pair<const char *, std::string> cases[] = {
      {"hardware cpu global get", "Unable to get CPU data : " + cause},
      {"hardware cpu list", "Unable to list CPUs : " + cause},
  };
  for (const auto &[path, message] : cases) {
    const auto output = Execute(path);
    EXPECT_EQ(output->GetRootObject(), nullptr) << path;
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{message});
  }
}

TEST_F(CpuCommandTest, GlobalSetWritesTheControlOrShowsTheDetailedReasonAlone) {
  const TempTree &host = UseHost("one-cpu");
  host.Write("sys/devices/system/cpu/smt/control", "off\n");
  auto output = Execute("hardware cpu global set", {{"hyperthreading", "yes"}});
  auto result = std::dynamic_pointer_cast<MetaBool>(output->GetRootObject());
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->GetValue());
  EXPECT_EQ(host.Read("sys/devices/system/cpu/smt/control"), "on");

  host.Write("sys/devices/system/cpu/smt/control", "notsupported\n");
  output = Execute("hardware cpu global set", {{"hyperthreading", "false"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Cannot disable hyperthreading: the CPUs of this host do not support it"});
}

TEST(CpuReadTest, ListGivesOneRecordPerOnlineCpuInIdOrder) {
  ScopedEnv root("RIVIVODOZ_SYSROOT", TestSupport::FixtureHost("offline-cpu0-node0"));
  const auto output = Execute("hardware cpu list");
  ASSERT_TRUE(output->GetErrorMessages().empty());
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  std::vector<std::int64_t> ids;
  for (const auto &element : list->GetItems())
    ids.push_back(IntField(*std::dynamic_pointer_cast<MetaStruct>(element), "Id"));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));

  const auto &first = *std::dynamic_pointer_cast<MetaStruct>(list->GetItems()[0]);
  EXPECT_EQ(FieldNames(first), (std::vector<std::string>{"Id",
                                                         "Package Id",
                                                         "Family",
                                                         "Model",
                                                         "Type",
                                                         "Stepping",
                                                         "Brand",
                                                         "Core Speed",
                                                         "Bus Speed",
                                                         "APIC ID",
                                                         "Node",
                                                         "Microcode Revision",
                                                         "L2 Cache Size",
                                                         "L2 Cache Associativity",
                                                         "L2 Cache Line Size",
                                                         "L2 Cache CPU Count",
                                                         "L3 Cache Size",
                                                         "L3 Cache Associativity",
                                                         "L3 Cache Line Size",
                                                         "L3 Cache CPU Count"}));
  EXPECT_EQ(std::dynamic_pointer_cast<MetaString>(first.GetField("Brand"))->GetValue(),
            "Intel(R) Xeon(R) CPU E5-2680 v3 @ 2.50GHz");
  EXPECT_EQ(IntField(first, "Model"), 63);
  EXPECT_EQ(IntField(first, "L3 Cache Size"), 31457280);
}

TEST_F(CpuCommandTest, ListOfAHostWithNoCpuOnlineIsEmpty) {
  UseHost("one-cpu").Write("sys/devices/system/cpu/online", "\n");
  const auto output = Execute("hardware cpu list");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->GetItems().empty());
}

TEST_F(CpuCommandTest, AFailureOnTheLastCpuDropsTheWholeList) {
  UseHost("8em64t-2s4c-asymcaches").Write("sys/devices/system/cpu/cpu7/cache/index2/size", "big\n");
  const auto output = Execute("hardware cpu list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{
                "Unable to list CPUs : Cannot read /sys/devices/system/cpu/cpu7/cache/index2/size: unexpected content "
                "\"big\""});
}

// The six fixed levels come from the running system here (at least two CPUs),
// whatever it is: they must equal what the processor itself answers.
TEST(CpuidGetTest, SixFixedLevelsOfTheRequestedCpu) {
  const std::int64_t levels[] = {0x0, 0x1, 0x80000000, 0x80000001, 0x80000008, 0x8000000a};
  for (const char *cpu : {"0", "1"}) {
    const auto output = Execute("hardware cpu cpuid get", {{"cpu", cpu}});
    ASSERT_TRUE(output->GetErrorMessages().empty()) << cpu;
    auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItems().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      const auto &row = *std::dynamic_pointer_cast<MetaStruct>(list->GetItems()[i]);
      EXPECT_EQ(IntField(row, "Level"), levels[i]);
      EXPECT_GE(IntField(row, "EAX"), 0);  // unsigned 32-bit values, never sign-extended
    }
    const auto &leaf0 = *std::dynamic_pointer_cast<MetaStruct>(list->GetItems()[0]);
    unsigned eax, ebx, ecx, edx;
    __cpuid_count(0, 0, eax, ebx, ecx, edx);
    EXPECT_EQ(IntField(leaf0, "EBX"), ebx);  // the vendor's first four letters, the same on every CPU
  }
}

TEST(CpuidGetTest, AnUnknownCpuGivesOnlyThePrefixedMessage) {
  for (const char *id : {"5000", "-1"}) {
    const auto output = Execute("hardware cpu cpuid get", {{"cpu", id}});
    EXPECT_EQ(output->GetRootObject(), nullptr) << id;
    ASSERT_EQ(output->GetErrorMessages().size(), 1u) << id;
    EXPECT_EQ(output->GetErrorMessages()[0].rfind("Cannot get CPUID data: No online CPU has the id ", 0), 0u);
  }
}

}  // namespace
