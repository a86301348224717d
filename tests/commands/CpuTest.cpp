/*
 * Tests the CPU commands against captured host trees. Read-only tests point ScopedHost straight at
 * a fixture. Tests that alter files use CpuCommandTest, which copies a fixture into a TempTree and
 * makes that copy the root. The tests check the exact field order and values of `global get` and
 * `list`. They check that `global set` writes both the smt control and the stored record under
 * etc/rivivodoz. They check that a failure yields one prefixed message and no result, that a bad
 * stored record only logs a warning, and that cpuid levels match what the processor returns.
 */
#include <cpuid.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
using TestSupport::BoolField;
using TestSupport::Execute;
using TestSupport::FieldNames;
using TestSupport::IntField;
using TestSupport::RowTexts;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// host_ and root_ are optional, so one test can call UseHost again and start over from a fresh
// copy.
class CpuCommandTest : public ::testing::Test {
 protected:
  // A copy of the fixture host, as the root for the rest of the test.
  const TempTree &UseHost(const std::string &name) {
    // The tree is replaced first, so root_ can then be rebuilt from the new copy's path.
    host_.emplace(TempTree::FromFixtureHost(name));
    root_.emplace(host_->Path());
    return *host_;
  }

  // A default TempTree has no files at all, which lets a test check the commands on a root without
  // CPUs.
  void UseEmptyHost() {
    host_.emplace();
    root_.emplace(host_->Path());
  }

 private:
  std::optional<TempTree> host_;
  // root_ is declared after host_, so it is destroyed before the tree it points at.
  std::optional<ScopedHost> root_;
};

// The fixture is used in place, with no copy, because this test only reads it.
TEST(CpuReadTest, GlobalGetFillsEveryFieldInOrder) {
  ScopedHost root(TestSupport::FixtureHost("16em64t-4s2c2t"));
  const auto output = Execute("hardware cpu global get");
  ASSERT_TRUE(output->GetErrorMessages().empty());
  auto record = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(
      FieldNames(*record),
      (std::vector<std::string>{"CPU Packages", "CPU Cores", "CPU Threads", "Hyperthreading Active",
                                "Hyperthreading Supported", "Hyperthreading Enabled", "HV Support", "HV Replay Capable",
                                "HV Replay Disabled Reasons", "Hyperthreading Stored", "Hyperthreading Changeable"}));
  // Four packages with eight cores and sixteen threads means two threads per core, which matches
  // Hyperthreading Active being true.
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

// Removing one topology file breaks both commands with the same cause, and each command must
// report it once, after its own prefix.
TEST_F(CpuCommandTest, AHostFailureGivesOnlyThePrefixedMessage) {
  const TempTree &host = UseHost("one-cpu");
  std::filesystem::remove(host.Path() / "sys/devices/system/cpu/cpu0/topology/physical_package_id");
  const std::string cause =
      "Cannot open /sys/devices/system/cpu/cpu0/topology/physical_package_id: No such file or directory";
  // Both prefixes end in " : ", with a space before the colon, and the expected text must keep it.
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
  // "yes" here and "false" below are both accepted as the boolean value.
  auto output = Execute("hardware cpu global set", {{"hyperthreading", "yes"}});
  auto result = std::dynamic_pointer_cast<MetaBool>(output->GetRootObject());
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->GetValue());
  // The control file gets "on" with no newline, while the stored record gets "on\n"; Read returns
  // the bytes untrimmed, so the two differ.
  EXPECT_EQ(host.Read("sys/devices/system/cpu/smt/control"), "on");
  EXPECT_EQ(host.Read("etc/rivivodoz/hyperthreading"), "on\n");

  // With a control of notsupported, the disable fails with only the detailed reason, without the
  // usual prefix.
  host.Write("sys/devices/system/cpu/smt/control", "notsupported\n");
  output = Execute("hardware cpu global set", {{"hyperthreading", "false"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Cannot disable hyperthreading: the CPUs of this host do not support it"});
  // The record still holds the earlier "on\n", so a refused set does not write it.
  EXPECT_EQ(host.Read("etc/rivivodoz/hyperthreading"), "on\n");
}

// What the host keeps for boot shows beside what is in force: drift after
// another tool switched it, and the switch kept back when its record cannot
// be written.
TEST_F(CpuCommandTest, GlobalSetKeepsTheSettingForBootOrTakesTheSwitchBack) {
  // Stored comes from a new `global get` on every call, so it always shows the record file as it
  // is at that moment.
  const TempTree &host = UseHost("one-cpu");
  const auto stored = [] {
    auto record = std::dynamic_pointer_cast<MetaStruct>(Execute("hardware cpu global get")->GetRootObject());
    return std::dynamic_pointer_cast<MetaString>(record->GetField("Hyperthreading Stored"))->GetValue();
  };
  host.Write("sys/devices/system/cpu/smt/control", "on\n");
  // No record exists yet, so Stored is empty even though the control is on.
  EXPECT_EQ(stored(), "");
  ASSERT_TRUE(Execute("hardware cpu global set", {{"hyperthreading", "false"}})->GetErrorMessages().empty());
  EXPECT_EQ(host.Read("etc/rivivodoz/hyperthreading"), "off\n");
  host.Write("sys/devices/system/cpu/smt/control", "on\n");  // switched by something else
  // Stored follows the record, not the control, so the drift caused by the outside write shows up
  // as "off".
  EXPECT_EQ(stored(), "off");

  std::filesystem::remove(host.Path() / "etc/rivivodoz/hyperthreading");
  // A directory in place of the record makes it unreadable, so the next set cannot keep its
  // setting.
  std::filesystem::create_directory(host.Path() / "etc/rivivodoz/hyperthreading");
  const auto output = Execute("hardware cpu global set", {{"hyperthreading", "false"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Cannot read /etc/rivivodoz/hyperthreading: not a regular file"});
  // The test wrote "on\n", but the file now reads "on" with no newline, so the command itself put
  // the control back to on.
  EXPECT_EQ(host.Read("sys/devices/system/cpu/smt/control"), "on");
}

// A record that cannot be read hides nothing but itself: the setting in force
// is shown, the stored one left empty, and a warning names the record.
TEST_F(CpuCommandTest, GlobalGetOverABadRecordWarnsAndShowsTheRest) {
  // Each case pairs a way of spoiling the record with the one warning it must log.
  const std::pair<std::function<void(const TempTree &)>, std::string> cases[] = {
      {[](const TempTree &host) { host.Write("etc/rivivodoz/hyperthreading", "yes\n"); },
       "warning: Cannot read /etc/rivivodoz/hyperthreading: holds 'yes', none of on, off; Hyperthreading Stored is "
       "left empty"},
      {[](const TempTree &host) { std::filesystem::create_directories(host.Path() / "etc/rivivodoz/hyperthreading"); },
       "warning: Cannot read /etc/rivivodoz/hyperthreading: not a regular file; Hyperthreading Stored is left empty"},
  };
  for (const auto &[spoil, warning] : cases) {
    SCOPED_TRACE(warning);
    // Each case calls UseHost again, so the previous case's spoiled record is gone.
    const TempTree &host = UseHost("one-cpu");
    host.Write("sys/devices/system/cpu/smt/control", "on\n");
    spoil(host);
    const auto [output, logged] = TestSupport::ExecuteLogging("hardware cpu global get");
    // The warning goes to the log only and never to the error messages, so the command still
    // succeeds.
    EXPECT_TRUE(output->GetErrorMessages().empty());
    auto record = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
    ASSERT_NE(record, nullptr);
    // Enabled is still read from the control ("on") even though the record cannot be used.
    EXPECT_TRUE(BoolField(*record, "Hyperthreading Enabled"));
    EXPECT_EQ(std::dynamic_pointer_cast<MetaString>(record->GetField("Hyperthreading Stored"))->GetValue(), "");
    EXPECT_EQ(logged, std::vector<std::string>{warning});
  }
}

// The read-only fixture has online CPUs 4 to 20, seventeen in all, and the list must hold exactly
// those ids, ascending.
TEST(CpuReadTest, ListGivesOneRecordPerOnlineCpuInIdOrder) {
  ScopedHost root(TestSupport::FixtureHost("offline-cpu0-node0"));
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
                                                         "L3 Cache CPU Count",
                                                         "Core Id",
                                                         "Thread Siblings",
                                                         "Die Id",
                                                         "Cluster Id",
                                                         "Online"}));
  EXPECT_EQ(std::dynamic_pointer_cast<MetaString>(first.GetField("Brand"))->GetValue(),
            "Intel(R) Xeon(R) CPU E5-2680 v3 @ 2.50GHz");
  EXPECT_EQ(IntField(first, "Model"), 63);
  // 31457280 bytes is 30 × 1048576, so this size is given in bytes, not in kilobytes.
  EXPECT_EQ(IntField(first, "L3 Cache Size"), 31457280);
}

TEST_F(CpuCommandTest, ListOfAHostWithNoCpuOnlineIsEmpty) {
  const TempTree &host = UseHost("one-cpu");
  // An empty online list with cpu0 offline is a valid host with no online CPU, so the result is an
  // empty list and not an error.
  host.Write("sys/devices/system/cpu/online", "\n");
  host.Write("sys/devices/system/cpu/cpu0/online", "0\n");
  const auto output = Execute("hardware cpu list");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto list = std::dynamic_pointer_cast<MetaList>(output->GetRootObject());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->GetItems().empty());
}

TEST_F(CpuCommandTest, AFailureOnTheLastCpuDropsTheWholeList) {
  // cpu7 is the last of eight CPUs, yet one bad size drops the rows already built, and the cause
  // quotes the content without its newline.
  UseHost("8em64t-2s4c-asymcaches").Write("sys/devices/system/cpu/cpu7/cache/index2/size", "big\n");
  const auto output = Execute("hardware cpu list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{
                "Unable to list CPUs : Cannot read /sys/devices/system/cpu/cpu7/cache/index2/size: unexpected content "
                "\"big\""});
}

// Captures of older kernels hold empty files where the kernel gave no value:
// each optional one reads as if it were absent, falling back as absence does.
TEST_F(CpuCommandTest, EmptyOptionalFilesReadAsAbsent) {
  // Every listing must be free of errors, and a missing list becomes an empty vector so that the
  // comparison below fails visibly.
  const auto listing = [] {
    const auto list = Execute("hardware cpu list");
    EXPECT_EQ(list->GetErrorMessages(), std::vector<std::string>{});
    auto rows = std::dynamic_pointer_cast<MetaList>(list->GetRootObject());
    return rows ? RowTexts(*rows) : std::vector<std::string>{};
  };
  // The booleans are stored as 0 or 1 so that all six facts fit in one vector, which is empty if
  // no record comes back.
  const auto globalFacts = [] {
    auto record = std::dynamic_pointer_cast<MetaStruct>(Execute("hardware cpu global get")->GetRootObject());
    if (!record) return std::vector<std::int64_t>{};
    return std::vector<std::int64_t>{IntField(*record, "CPU Packages"),
                                     IntField(*record, "CPU Cores"),
                                     IntField(*record, "CPU Threads"),
                                     BoolField(*record, "Hyperthreading Active"),
                                     BoolField(*record, "Hyperthreading Supported"),
                                     BoolField(*record, "Hyperthreading Enabled")};
  };
  const std::string captured = "16em64t-4s2c2t";  // no online list, masks only, no microcode in cpuinfo
  std::vector<std::string> expectedCpus;
  std::vector<std::int64_t> expectedGlobal;
  {
    // The inner scope ends this read-only root before UseHost sets the copied one.
    ScopedHost root(TestSupport::FixtureHost(captured));
    expectedCpus = listing();
    expectedGlobal = globalFacts();
  }
  // The baseline must hold all sixteen CPUs and the known counts, or the comparison below would
  // prove nothing.
  ASSERT_EQ(expectedCpus.size(), 16u);
  ASSERT_EQ(expectedGlobal, (std::vector<std::int64_t>{4, 8, 16, true, true, true}));

  const TempTree &host = UseHost(captured);
  const std::string cpus = "sys/devices/system/cpu";
  // The files become empty rather than removed, which is what the older captures hold.
  for (const char *file : {"online", "smt/control", "smt/active"}) host.Write(cpus + "/" + file, "");
  host.Write("sys/devices/system/node/node0/cpulist", "");
  for (int cpu = 0; cpu < 16; ++cpu) {
    const std::string folder = cpus + "/cpu" + std::to_string(cpu) + "/";
    for (const char *file : {"microcode/version", "cpufreq/base_frequency", "cpufreq/cpuinfo_max_freq",
                             "topology/die_id", "topology/core_cpus_list", "topology/thread_siblings_list",
                             "cache/index0/shared_cpu_list", "cache/index2/shared_cpu_list"})
      host.Write(folder + file, "");
  }
  // Both outputs must equal the baseline taken with those files absent or unblanked, so each blank
  // file falls back exactly as a missing one does.
  EXPECT_EQ(listing(), expectedCpus);
  EXPECT_EQ(globalFacts(), expectedGlobal);
}

// The kernel leaves out cache geometry it does not know: absent or empty,
// such a field is 0, while a value that is there must make sense.
TEST_F(CpuCommandTest, UnknownCacheGeometryReadsAsZero) {
  const std::string index = "sys/devices/system/cpu/cpu0/cache/index2/";
  const TempTree &host = UseHost("one-cpu");
  // An empty size and a removed associativity file are the two forms of unknown geometry, and both
  // must read as 0.
  host.Write(index + "size", "");
  std::filesystem::remove(host.Path() / (index + "ways_of_associativity"));
  const auto rows = TestSupport::Rows(Execute("hardware cpu list")->GetRootObject());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(IntField(*rows[0], "L2 Cache Size"), 0);
  EXPECT_EQ(IntField(*rows[0], "L2 Cache Associativity"), 0);
  // The line size file is left alone, so it keeps its value, which shows that only the unknown
  // fields were zeroed.
  EXPECT_EQ(IntField(*rows[0], "L2 Cache Line Size"), 64);
}

// A tree without CPUs holds no host: its counts would be zeros, not facts.
TEST_F(CpuCommandTest, AnEmptyRootIsAnErrorNotZeros) {
  // Every case below runs on a tree with no files.
  UseEmptyHost();
  const std::string noCpus = "Cannot read /sys/devices/system/cpu: no online list and no cpuN folders";
  const struct {
    const char *path;
    TestSupport::Parameters parameters;
    std::string message;
  } cases[] = {
      {"hardware cpu global get", {}, "Unable to get CPU data : " + noCpus},
      {"hardware cpu list", {}, "Unable to list CPUs : " + noCpus},
      {"hardware cpu cpuid get", {{"cpu", "0"}}, "Cannot get CPUID data: " + noCpus},
      {"hardware memory get", {}, "Unable to query memory: Cannot open /proc/meminfo: No such file or directory"},
      {"hardware smi get", {{"cpu", "0"}}, "Invalid CPU ID: No CPU 0 on this host"},
  };
  for (const auto &each : cases) {
    const auto output = Execute(each.path, each.parameters);
    EXPECT_EQ(output->GetRootObject(), nullptr) << each.path;
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{each.message});
  }
}

// An id list naming ids no host has is refused, not expanded.
TEST_F(CpuCommandTest, IdListsBeyondAnyHostAreRefused) {
  const struct {
    const char *file;
    const char *path;
    const char *prefix;
  } cases[] = {
      {"sys/devices/system/cpu/online", "hardware cpu list", "Unable to list CPUs : "},
      {"sys/devices/system/cpu/cpu0/cache/index2/shared_cpu_list", "hardware cpu list", "Unable to list CPUs : "},
      {"sys/devices/system/node/node0/cpulist", "hardware cpu list", "Unable to list CPUs : "},
      {"sys/devices/system/cpu/cpu0/topology/thread_siblings_list", "hardware cpu global get",
       "Unable to get CPU data : "},
  };
  for (const auto &each : cases) {
    // The range ends at 4294967295, far past the limit 4194303, so it is refused with the high end
    // named instead of being expanded id by id.
    UseHost("one-cpu").Write(each.file, "0-4294967295\n");
    EXPECT_EQ(Execute(each.path)->GetErrorMessages(),
              std::vector<std::string>{std::string(each.prefix) + "Cannot read /" + each.file +
                                       ": id 4294967295 is beyond 4194303, more than any host has"});
  }
}

// The six fixed levels come from the running system here (at least two CPUs),
// whatever it is: they must equal what the processor itself answers.
TEST(CpuidGetTest, SixFixedLevelsOfTheRequestedCpu) {
  // Expected levels in the order the rows must come.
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
    // The processor is queried on whatever CPU runs the test thread, which works because leaf 0
    // EBX is the same on every CPU.
    unsigned eax, ebx, ecx, edx;
    __cpuid_count(0, 0, eax, ebx, ecx, edx);
    EXPECT_EQ(IntField(leaf0, "EBX"), ebx);  // the vendor's first four letters, the same on every CPU
  }
}

// Only the fixed prefix is checked, because the rest of the message depends on the id.
TEST(CpuidGetTest, AnUnknownCpuGivesOnlyThePrefixedMessage) {
  for (const char *id : {"5000", "-1"}) {
    const auto output = Execute("hardware cpu cpuid get", {{"cpu", id}});
    EXPECT_EQ(output->GetRootObject(), nullptr) << id;
    ASSERT_EQ(output->GetErrorMessages().size(), 1u) << id;
    // rfind with position 0 can only match at the start, so a result of 0 means the message begins
    // with the prefix.
    EXPECT_EQ(output->GetErrorMessages()[0].rfind("Cannot get CPUID data: No online CPU has the id ", 0), 0u);
  }
}

}  // namespace
