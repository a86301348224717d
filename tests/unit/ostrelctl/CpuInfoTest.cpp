// The processors of real machines' captured trees, checked against the
// topology each machine is known to have, and hand-made hosts for what the
// captures do not show.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/cpu/CpuCaches.h"
#include "ostrelctl/cpu/CpuInfoImpl.h"
#include "ostrelctl/cpu/CpuidReader.h"
#include "ostrelctl/cpu/ProcCpuinfo.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"

namespace Halvo::Hardware {

void PrintTo(const CpuCacheInfo &cache, std::ostream *out) {
  *out << cache.size << "/" << cache.associativity << "/" << cache.lineSize << "/" << cache.cpuCount;
}

}  // namespace Halvo::Hardware

namespace {

using Halvo::Hardware::CpuCacheInfo;
using OstrelCtl::Hardware::CpuInfoImpl;
using TestSupport::FixtureHost;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

TEST(CpuInfoTest, CountsMatchEachCapturedMachine) {
  struct Case {
    const char *host;
    std::uint32_t packages, cores, threads;
    bool htActive, htSupported, htEnabled;
  };
  const Case cases[] = {
      {"16em64t-4s2c2t", 4, 8, 16, true, true, true},  // no online list, masks only
      {"offline-cpu0-node0", 2, 17, 17, false, false, false},
      {"48amd64-4pa2n6c-sparse", 4, 48, 48, false, false, false},  // core ids repeat within a package
      {"8em64t-2s4c-asymcaches", 2, 8, 8, false, false, false},
      {"cpu-32em64t-2n8c", 2, 16, 16, false, false, false},  // empty microcode/version files
  };
  for (const Case &each : cases) {
    ScopedHost root(FixtureHost(each.host));
    CpuInfoImpl cpuInfo;
    EXPECT_EQ(cpuInfo.GetNumCpuPackages(), each.packages) << each.host;
    EXPECT_EQ(cpuInfo.GetNumCpuCores(), each.cores) << each.host;
    EXPECT_EQ(cpuInfo.GetNumCpuThreads(), each.threads) << each.host;
    EXPECT_EQ(cpuInfo.GetHyperthreadingActive(), each.htActive) << each.host;
    EXPECT_EQ(cpuInfo.GetHyperthreadingAvailable(), each.htSupported) << each.host;
    EXPECT_EQ(cpuInfo.GetHyperthreadingEnabled(), each.htEnabled) << each.host;
    EXPECT_EQ(cpuInfo.GetHVSupport(), 3u) << each.host;  // every one lists vmx or svm
    EXPECT_EQ(cpuInfo.GetCpus().size(), each.threads) << each.host;
  }
}

TEST(CpuInfoTest, PerCpuFieldsAndCachesMatchEachCapturedMachine) {
  struct Case {
    const char *host;
    std::size_t position;  // in the listing
    std::uint32_t id, package, node, apicId, microcode;
    std::int64_t coreSpeed;
    CpuCacheInfo l2, l3;
  };
  const Case cases[] = {
      {"16em64t-4s2c2t", 0, 0, 0, 0, 0, 0, 2593498000, {1048576, 8, 64, 2}, {4194304, 16, 64, 4}},
      // CPUs 0 to 3 are offline: the listing starts at 4.
      {"offline-cpu0-node0", 0, 4, 0, 0, 4, 0x43, 2500000000, {262144, 8, 64, 1}, {31457280, 20, 64, 12}},
      {"offline-cpu0-node0", 1, 5, 1, 1, 36, 0x43, 2500000000, {262144, 8, 64, 1}, {31457280, 20, 64, 12}},
      // NUMA nodes numbered with gaps; the speed from cpufreq.
      {"48amd64-4pa2n6c-sparse", 38, 38, 3, 72, 66, 0, 1700000000, {524288, 16, 64, 1}, {5240832, 48, 64, 6}},
      // Caches removed from some CPUs: theirs read as zeros.
      {"8em64t-2s4c-asymcaches", 0, 0, 0, 0, 0, 0, 2327533000, {}, {}},
      {"8em64t-2s4c-asymcaches", 2, 2, 0, 0, 2, 0, 2327533000, {4194304, 16, 64, 2}, {}},
      // Its microcode/version files are empty and /proc/cpuinfo has no microcode line.
      {"cpu-32em64t-2n8c", 9, 9, 1, 1, 34, 0, 2701000000, {262144, 8, 64, 1}, {20971520, 20, 64, 8}},
  };
  for (const Case &each : cases) {
    ScopedHost root(FixtureHost(each.host));
    const auto cpus = CpuInfoImpl().GetCpus();
    ASSERT_LT(each.position, cpus.size()) << each.host;
    const Halvo::Hardware::Cpu &cpu = *cpus[each.position];
    SCOPED_TRACE(std::string(each.host) + " cpu " + std::to_string(each.id));
    EXPECT_EQ(cpu.GetId(), each.id);
    EXPECT_EQ(cpu.GetPackageId(), each.package);
    EXPECT_EQ(cpu.GetNumaNode(), each.node);
    EXPECT_EQ(cpu.GetApicId(), each.apicId);
    EXPECT_EQ(cpu.GetMicrocodeRevision(), each.microcode);
    EXPECT_EQ(cpu.GetCoreSpeed(), each.coreSpeed);
    CpuCacheInfo l2{}, l3{};
    cpu.GetL2CacheInfo(l2);
    cpu.GetL3CacheInfo(l3);
    EXPECT_EQ(l2, each.l2);
    EXPECT_EQ(l3, each.l3);
  }
}

// A kernel without an SMT control tells hyperthreading from the threads of
// its cores, but cannot switch it.
TEST(CpuInfoTest, HyperthreadingSeenWithoutAControlCannotBeChanged) {
  ScopedHost root(FixtureHost("16em64t-4s2c2t"));
  CpuInfoImpl cpuInfo;
  EXPECT_TRUE(cpuInfo.GetHyperthreadingAvailable());
  EXPECT_FALSE(cpuInfo.GetHyperthreadingChangeable());
}

// Every CPU the host has, as pinning needs them: where each sits, and the
// offline ones with what the kernel keeps of them.
TEST(CpuInfoTest, PlacesEachCpuAndListsOfflineOnesWhenAsked) {
  struct Case {
    const char *host;
    bool withOffline;
    std::size_t count, position;
    std::uint32_t id;
    bool online;
    std::int64_t core;
    std::string siblings;
    std::uint32_t package, node;
  };
  const Case cases[] = {
      {"16em64t-4s2c2t", false, 16, 5, 5, true, 1, "5,13", 1, 0},  // siblings from a mask
      {"offline-cpu0-node0", false, 17, 0, 4, true, 2, "4", 0, 0},
      {"offline-cpu0-node0", true, 24, 0, 0, false, -1, "", 0xffffffff, 0},  // node from the cpu0/node0 link
      {"offline-cpu0-node0", true, 24, 4, 4, true, 2, "4", 0, 0},
      {"offline-cpu0-node0", true, 24, 23, 23, false, -1, "", 0xffffffff, 1},
  };
  for (const Case &each : cases) {
    ScopedHost root(FixtureHost(each.host));
    const auto cpus = CpuInfoImpl().GetCpus(each.withOffline);
    SCOPED_TRACE(std::string(each.host) + " cpu " + std::to_string(each.id));
    ASSERT_EQ(cpus.size(), each.count);
    const Halvo::Hardware::Cpu &cpu = *cpus[each.position];
    EXPECT_EQ(cpu.GetId(), each.id);
    EXPECT_EQ(cpu.IsOnline(), each.online);
    EXPECT_EQ(cpu.GetCoreId(), each.core);
    EXPECT_EQ(cpu.GetThreadSiblings(), each.siblings);
    EXPECT_EQ(cpu.GetPackageId(), each.package);
    EXPECT_EQ(cpu.GetNumaNode(), each.node);
    EXPECT_EQ(cpu.GetDieId(), -1);  // neither kernel knew of dies
  }
}

std::vector<std::uint32_t> NodesOfCpus() {
  std::vector<std::uint32_t> nodes;
  for (const auto &cpu : CpuInfoImpl().GetCpus()) nodes.push_back(cpu->GetNumaNode());
  return nodes;
}

// Without cpulist files (older kernels, or captures that kept them empty) a
// CPU's node comes from the node's cpumap, else from the cpuN/nodeM link.
TEST(CpuInfoTest, NodesWithoutCpulistComeFromTheMaskOrTheLink) {
  const std::string host = "48amd64-4pa2n6c-sparse";
  std::vector<std::uint32_t> expected;
  {
    ScopedHost root(FixtureHost(host));
    expected = NodesOfCpus();
  }
  ASSERT_EQ(expected.size(), 48u);
  ASSERT_EQ(std::set<std::uint32_t>(expected.begin(), expected.end()),
            (std::set<std::uint32_t>{0, 1, 2, 33, 34, 45, 72, 73}));

  enum class Source { kMaskBesideEmptyList, kMask, kLink };
  for (const Source source : {Source::kMaskBesideEmptyList, Source::kMask, Source::kLink}) {
    TempTree tree = TempTree::FromFixtureHost(host);
    for (const std::uint32_t node : std::set<std::uint32_t>(expected.begin(), expected.end())) {
      const std::string folder = "sys/devices/system/node/node" + std::to_string(node);
      std::filesystem::remove(tree.Path() / folder / "cpulist");
      if (source == Source::kMaskBesideEmptyList) tree.Write(folder + "/cpulist", "");
      if (source == Source::kLink) std::filesystem::remove(tree.Path() / folder / "cpumap");
    }
    for (std::size_t cpu = 0; source == Source::kLink && cpu < expected.size(); ++cpu) {
      const std::string node = "node" + std::to_string(expected[cpu]);
      std::filesystem::create_directory_symlink(
          "../../node/" + node, tree.Path() / ("sys/devices/system/cpu/cpu" + std::to_string(cpu)) / node);
    }
    ScopedHost root(tree.Path());
    EXPECT_EQ(NodesOfCpus(), expected) << static_cast<int>(source);
  }
}

TEST(ProcCpuinfoTest, ClockRatesThatAreNoneReadAsZero) {
  const std::pair<const char *, double> rates[] = {
      {"2593.498", 2593.498}, {"nan", 0}, {"inf", 0}, {"-5", 0}, {"1e300", 0}, {"2593,498", 0}, {"", 0},
  };
  for (const auto &[text, megahertz] : rates) {
    const auto entries = OstrelCtl::Hardware::ParseProcCpuinfo(std::string("processor : 3\ncpu MHz : ") + text + "\n");
    ASSERT_EQ(entries.count(3), 1u) << text;
    EXPECT_EQ(entries.at(3).megahertz, megahertz) << text;
  }
}

// A host of four CPUs (APIC ids 0 to 3) without cache folders, each
// answering CPUID from one real processor's dump.
class CpuidHostTest : public ::testing::Test {
 protected:
  void WriteHost(const std::string &dump, const std::string &flags) {
    host_.Write("sys/devices/system/cpu/online", "0-3\n");
    std::string cpuinfo;
    for (int cpu = 0; cpu < 4; ++cpu) {
      const std::string folder = "sys/devices/system/cpu/cpu" + std::to_string(cpu);
      host_.Write(folder + "/topology/physical_package_id", "0\n");
      host_.Write(folder + "/topology/thread_siblings_list", std::to_string(cpu) + "\n");
      host_.Write("dev/cpu/" + std::to_string(cpu) + "/cpuid", TestSupport::ReadFixture("cpuid/" + dump + "/pu0"));
      cpuinfo += "processor\t: " + std::to_string(cpu) + "\napicid\t\t: " + std::to_string(cpu) +
                 "\nflags\t\t: " + flags + "\n\n";
    }
    host_.Write("proc/cpuinfo", cpuinfo);
  }

  TempTree host_;
  ScopedHost root_{host_.Path()};
};

TEST_F(CpuidHostTest, CachesTypeAndBusSpeedComeFromCpuidWithoutCacheFolders) {
  struct Case {
    const char *dump;
    std::int64_t busSpeed;
    CpuCacheInfo l2, l3;  // of CPU 0: CPUs sharing = those whose APIC id differs only in the sharing bits
  };
  const Case cases[] = {
      {"Intel-Skylake-2xXeon6140", 100000000, {1048576, 16, 64, 2}, {25952256, 11, 64, 4}},  // leaf 4, leaf 0x16
      {"AMD-17h-Zen-2xEpyc-7451", 0, {524288, 8, 64, 2}, {8388608, 16, 64, 4}},              // leaf 0x8000001D
  };
  for (const Case &each : cases) {
    WriteHost(each.dump, "fpu");
    const auto cpus = CpuInfoImpl().GetCpus();
    ASSERT_EQ(cpus.size(), 4u);
    SCOPED_TRACE(each.dump);
    EXPECT_EQ(cpus[0]->GetType(), 0);
    EXPECT_EQ(cpus[0]->GetBusSpeed(), each.busSpeed);
    CpuCacheInfo l2{}, l3{};
    cpus[0]->GetL2CacheInfo(l2);
    cpus[0]->GetL3CacheInfo(l3);
    EXPECT_EQ(l2, each.l2);
    EXPECT_EQ(l3, each.l3);
  }
}

// The largest geometry CPUID can describe: 1024 ways and partitions of 4096
// bytes, 1 and 2^32 sets. The size is clamped, never wrapped.
TEST_F(CpuidHostTest, CacheSizesBeyond32BitsAreClamped) {
  WriteHost("Intel-Skylake-2xXeon6140", "fpu");
  host_.Write("dev/cpu/0/cpuid",
              "1 0 0 0 0 => 4 756e6547 6c65746e 49656e69\n"  // leaf 0: GenuineIntel, up to leaf 4
              "5 4 0 0 0 => 43 ffffffff 0 0\n"               // L2, unified, one set
              "5 4 0 1 0 => 63 ffffffff ffffffff 0\n");      // L3, unified, 2^32 sets
  CpuCacheInfo l2{}, l3{};
  const auto cpus = CpuInfoImpl().GetCpus();
  cpus[0]->GetL2CacheInfo(l2);
  cpus[0]->GetL3CacheInfo(l3);
  const CpuCacheInfo largest{std::numeric_limits<std::int32_t>::max(), 1024, 4096, 1};
  EXPECT_EQ(l2, largest);
  EXPECT_EQ(l3, largest);
}

TEST_F(CpuidHostTest, HvSupportWeighsTheKernelFlagsAgainstCpuid) {
  struct Case {
    const char *dump;  // nullptr: no CPUID source
    const char *flags;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"Intel-Skylake-2xXeon6140", "fpu vmx sse", 3},  // enabled
      {"Intel-Skylake-2xXeon6140", "fpu sse", 2},      // the processor has VMX, the kernel hides it
      {"AMD-17h-Zen-2xEpyc-7451", "fpu sse", 2},       // SVM in leaf 0x80000001
      {nullptr, "fpu sse", 0},                         // nothing to ask
  };
  for (const Case &each : cases) {
    WriteHost(each.dump ? each.dump : "Intel-Skylake-2xXeon6140", each.flags);
    if (!each.dump)
      for (int cpu = 0; cpu < 4; ++cpu)
        std::filesystem::remove(host_.Path() / ("dev/cpu/" + std::to_string(cpu) + "/cpuid"));
    EXPECT_EQ(CpuInfoImpl().GetHVSupport(), each.expected) << each.flags;
  }
}

TEST_F(CpuidHostTest, HvSupportIsOneWhenTheProcessorHasNeither) {
  WriteHost("Intel-Skylake-2xXeon6140", "fpu");
  // Leaf 1 with ECX bit 5 (VMX) cleared; nothing else is asked for the answer.
  std::string dump = TestSupport::ReadFixture("cpuid/Intel-Skylake-2xXeon6140/pu0");
  const std::string leaf1 = "1 1 0 0 0 => 50654 400800 7ffefbff";
  dump.replace(dump.find(leaf1), leaf1.size(), "1 1 0 0 0 => 50654 400800 7ffefbdf");
  host_.Write("dev/cpu/0/cpuid", dump);
  EXPECT_EQ(CpuInfoImpl().GetHVSupport(), 1u);
}

TEST_F(CpuidHostTest, OneCpuByIdWithItsCpuidLevels) {
  WriteHost("AMD-17h-Zen-2xEpyc-7451", "fpu");
  const auto cpu = CpuInfoImpl().GetCpu(2);
  EXPECT_EQ(cpu->GetId(), 2u);
  const Halvo::Hardware::CpuidLevels levels = cpu->GetCpuidLevels();
  EXPECT_EQ(levels.level[0].eax, 0xdu);         // leaf 0
  EXPECT_EQ(levels.level[1].eax, 0x800f12u);    // leaf 1
  EXPECT_EQ(levels.level[2].eax, 0x8000001fu);  // leaf 0x80000000
  EXPECT_EQ(levels.level[5].edx, 0x1bcffu);     // leaf 0x8000000A

  EXPECT_EQ(HalvoMessageOf([] { CpuInfoImpl().GetCpu(4); }), "No online CPU has the id 4");
  std::filesystem::remove(host_.Path() / "dev/cpu/2/cpuid");
  EXPECT_EQ(HalvoMessageOf([] { CpuInfoImpl().GetCpu(2)->GetCpuidLevels(); }),
            "CPU 2 has no CPUID source (/dev/cpu/2/cpuid is missing)");
}

class SmtTest : public ::testing::Test {
 protected:
  TempTree host_;
  ScopedHost root_{host_.Path()};
};

TEST_F(SmtTest, StateFollowsTheKernelControl) {
  struct Case {
    const char *control, *active;
    bool supported, enabled, isActive, changeable;
  };
  const Case cases[] = {
      {"on", "1", true, true, true, true},          {"off", "0", true, false, false, true},
      {"forceoff", "0", true, false, false, false}, {"notsupported", "0", false, false, false, false},
      {"2", "1", true, true, true, true},  // newer kernels: threads per core
  };
  for (const Case &each : cases) {
    host_.Write("sys/devices/system/cpu/smt/control", std::string(each.control) + "\n");
    host_.Write("sys/devices/system/cpu/smt/active", std::string(each.active) + "\n");
    CpuInfoImpl cpuInfo;
    EXPECT_EQ(cpuInfo.GetHyperthreadingAvailable(), each.supported) << each.control;
    EXPECT_EQ(cpuInfo.GetHyperthreadingEnabled(), each.enabled) << each.control;
    EXPECT_EQ(cpuInfo.GetHyperthreadingActive(), each.isActive) << each.control;
    EXPECT_EQ(cpuInfo.GetHyperthreadingChangeable(), each.changeable) << each.control;
  }
}

TEST_F(SmtTest, SwitchingWritesTheControlOrSaysWhyNot) {
  struct Case {
    const char *control;  // nullptr: the kernel has no control
    bool enable;
    const char *written;  // the control afterwards
    const char *detailed;
  };
  const Case cases[] = {
      {"off", true, "on", nullptr},
      {"on", false, "off", nullptr},
      {"forceoff", false, "forceoff", nullptr},  // already off: nothing to do
      {"forceoff", true, "forceoff",
       "Cannot enable hyperthreading: it was forced off at boot (nosmt=force) and stays off until the host boots "
       "without that option"},
      {"notsupported", true, "notsupported", "Cannot enable hyperthreading: the CPUs of this host do not support it"},
      {"notimplemented", false, "notimplemented",
       "Cannot disable hyperthreading: this kernel cannot switch it on this architecture"},
      {nullptr, true, nullptr,
       "Cannot enable hyperthreading: this kernel has no hyperthreading control "
       "(/sys/devices/system/cpu/smt/control)"},
  };
  const std::string control = "sys/devices/system/cpu/smt/control";
  for (const Case &each : cases) {
    std::filesystem::remove(host_.Path() / control);
    if (each.control) host_.Write(control, std::string(each.control) + "\n");
    std::string detailed;
    try {
      CpuInfoImpl().SetHyperthreadingEnabled(each.enable);
    } catch (const Halvo::Lib::HalvoException &error) {
      detailed = error.GetDetailedMessage();
    }
    EXPECT_EQ(detailed, each.detailed ? each.detailed : "") << each.control;
    if (each.written) {
      std::string now = host_.Read(control);
      if (!now.empty() && now.back() == '\n') now.pop_back();
      EXPECT_EQ(now, each.written) << each.control;
    }
  }
}

// Counts what reaches the CPU: an Intel-like processor with cache leaf 4
// (an L2 then the end of the list) and nothing else.
class CountingCpuidReader final : public OstrelCtl::Hardware::CpuidReader {
 public:
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;

 protected:
  Halvo::Hardware::CpuidRegisters Read(std::uint32_t leaf, std::uint32_t subleaf) const override {
    reads.emplace_back(leaf, subleaf);
    if (leaf == 0) return {0x16, 0x756e6547, 0x6c65746e, 0x49656e69};    // "GenuineIntel"
    if (leaf == 4 && subleaf == 0) return {0x43, 0x01c0003f, 0x3ff, 0};  // unified L2
    return {0, 0, 0, 0};
  }
};

TEST(CpuidReaderTest, AsksTheCpuOncePerLeafAndSubleaf) {
  const CountingCpuidReader cpuid;
  EXPECT_EQ(cpuid.Query(0, 0).eax, 0x16u);
  const OstrelCtl::Hardware::CpuCaches caches = OstrelCtl::Hardware::ReadCpuidCaches(cpuid, 0, {0});
  EXPECT_EQ(caches.l2.lineSize, 64);
  cpuid.Query(4, 0);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> once = {{0, 0}, {4, 0}, {4, 1}};
  EXPECT_EQ(cpuid.reads, once);
}

}  // namespace
