// Whether the host can pass devices through: the kernel's texts, the facts
// read from host trees and the reasons drawn from them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrelctl/pci/IommuHost.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Hardware::InterruptRemapping;
using OstrelCtl::Hardware::IommuFacts;
using OstrelCtl::Hardware::IommuKind;
using OstrelCtl::Hardware::VfioPciPresence;
using TestSupport::ScopedHost;
using TestSupport::TempTree;
using Words = std::vector<std::string>;

// Only whole iommu-related keys are kept: intel_iommu, amd_iommu, iommu, iommu.* options, intremap
// and nointremap. Words after -- are dropped, quotes around a word are stripped, and opt="a
// intel_iommu=off" stays one word under the key opt, so the text inside it is not kept.
TEST(IommuCommandLine, KeepsTheIommuWordsAsTheKernelSplitsThem) {
  struct Case {
    const char *commandLine;
    Words words;
  };
  const Case cases[] = {
      {"BOOT_IMAGE=/vmlinuz ro intel_iommu=on,sm_on iommu=pt quiet\n", {"intel_iommu=on,sm_on", "iommu=pt"}},
      {"amd_iommu=off iommu.passthrough=1 iommu.strict=0", {"amd_iommu=off", "iommu.passthrough=1", "iommu.strict=0"}},
      {"nointremap intremap=no_x2apic_optout", {"nointremap", "intremap=no_x2apic_optout"}},
      {"ro -- intel_iommu=off", {}},  // the init's arguments
      {"\"intel_iommu=on\" opt=\"a intel_iommu=off\"", {"intel_iommu=on"}},
      {"intel_iommux=on xiommu=pt iommu", {}},
      {"", {}},
      {"\t  \n", {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(OstrelCtl::Hardware::IommuCommandLineWords(c.commandLine), c.words) << c.commandLine;
}

// Options are comma-separated, so off anywhere in intel_iommu=sm_on,off counts. iommu=soft and
// iommu.passthrough=off do not turn the IOMMU off, and intel_iommu=off is no remapping word.
TEST(IommuCommandLine, FindsTheWordThatTurnsTheIommuOrRemappingOff) {
  EXPECT_EQ(OstrelCtl::Hardware::IommuOffWord({"iommu=pt", "intel_iommu=sm_on,off"}), "intel_iommu=sm_on,off");
  EXPECT_EQ(OstrelCtl::Hardware::IommuOffWord({"amd_iommu=off"}), "amd_iommu=off");
  EXPECT_EQ(OstrelCtl::Hardware::IommuOffWord({"iommu=off"}), "iommu=off");
  EXPECT_EQ(OstrelCtl::Hardware::IommuOffWord({"intel_iommu=on", "iommu=soft", "iommu.passthrough=off"}), std::nullopt);
  EXPECT_EQ(OstrelCtl::Hardware::RemappingOffWord({"intremap=nosid,off"}), "intremap=nosid,off");
  EXPECT_EQ(OstrelCtl::Hardware::RemappingOffWord({"nointremap"}), "nointremap");
  EXPECT_EQ(OstrelCtl::Hardware::RemappingOffWord({"intremap=on", "intel_iommu=off"}), std::nullopt);
}

// The text is hex without a 0x prefix. 0xde is 11011110 and 0x5e is 01011110, both with bit 3 set,
// while 0x1000 has it clear. Seventeen hex digits need 68 bits and are refused.
TEST(IommuTexts, EcapBitThreeIsInterruptRemapping) {
  EXPECT_EQ(OstrelCtl::Hardware::EcapRemapsInterrupts("f020de\n"), true);
  EXPECT_EQ(OstrelCtl::Hardware::EcapRemapsInterrupts("f0205e"), true);
  EXPECT_EQ(OstrelCtl::Hardware::EcapRemapsInterrupts("1000"), false);
  EXPECT_EQ(OstrelCtl::Hardware::EcapRemapsInterrupts("0x8"), std::nullopt);
  EXPECT_EQ(OstrelCtl::Hardware::EcapRemapsInterrupts(""), std::nullopt);
  EXPECT_EQ(OstrelCtl::Hardware::EcapRemapsInterrupts("fffffffffffffffff"), std::nullopt);  // beyond 64 bits
}

// Only the module file named before the colon counts, with - and _ treated alike and a .zst suffix
// accepted. vfio-pci-core.ko, mlx5-vfio-pci.ko.xz, a .bak suffix and a mention among the
// dependencies do not count.
TEST(IommuTexts, ModulesDepListsAModuleByItsFileCompressedOrNot) {
  const std::string dep =
      "kernel/drivers/vfio/pci/vfio-pci-core.ko: kernel/drivers/vfio/vfio.ko\n"
      "kernel/drivers/vfio/pci/mlx5/mlx5-vfio-pci.ko.xz: kernel/drivers/vfio/pci/vfio-pci-core.ko\n";
  EXPECT_FALSE(OstrelCtl::Hardware::ListsModule(dep, "vfio-pci"));
  EXPECT_TRUE(OstrelCtl::Hardware::ListsModule(dep + "kernel/drivers/vfio/pci/vfio-pci.ko.zst:\n", "vfio-pci"));
  EXPECT_TRUE(OstrelCtl::Hardware::ListsModule("kernel/drivers/vfio/pci/vfio_pci.ko: x", "vfio-pci"));
  EXPECT_FALSE(OstrelCtl::Hardware::ListsModule("kernel/drivers/vfio/pci/vfio-pci.ko.bak:", "vfio-pci"));
  EXPECT_FALSE(OstrelCtl::Hardware::ListsModule("x: kernel/drivers/vfio/pci/vfio-pci.ko", "vfio-pci"));
}

// Facts of a host ready for passthrough; each case below spoils one of them.
IommuFacts ReadyFacts() {
  return {.units = {"dmar0"},
          .kind = IommuKind::Intel,
          .groups = 12,
          .remapping = InterruptRemapping::Yes,
          .vfioPci = VfioPciPresence::Loaded};
}

TEST(IommuReadiness, EachMissingPieceGivesItsReasonInTheOrderToMendThem) {
  EXPECT_EQ(OstrelCtl::Hardware::IommuReadinessReasons(ReadyFacts()), Words{});

  // Default facts name no IOMMU and no vfio-pci, and both reasons come, the IOMMU one first.
  IommuFacts none;
  EXPECT_EQ(OstrelCtl::Hardware::IommuReadinessReasons(none),
            (Words{"no IOMMU is active: enable VT-d (Intel) or AMD-Vi (AMD) in the firmware, and on Intel boot with "
                   "intel_iommu=on",
                   "the vfio-pci driver is neither loaded nor a module of the running kernel: install the kernel's "
                   "vfio modules"}));
  // An off word on the command line replaces the general no-IOMMU reason with one naming the word.
  // vfio-pci available as a module of the running kernel gives no reason.
  none.commandLine = {"intel_iommu=off"};
  none.vfioPci = VfioPciPresence::Module;
  EXPECT_EQ(OstrelCtl::Hardware::IommuReadinessReasons(none),
            Words{"the kernel command line turns the IOMMU off with intel_iommu=off: remove it and reboot"});

  IommuFacts noGroups = ReadyFacts();
  noGroups.groups = 0;
  EXPECT_EQ(OstrelCtl::Hardware::IommuReadinessReasons(noGroups),
            Words{"the IOMMU makes no groups, so it isolates no device: boot with intel_iommu=on (Intel)"});

  IommuFacts unremapped = ReadyFacts();
  unremapped.remapping = InterruptRemapping::No;
  // The cause appears in parentheses inside the reason; allowing unsafe interrupts then removes
  // the reason altogether.
  unremapped.remappingCause = "the kernel command line turns it off with intremap=off";
  EXPECT_EQ(OstrelCtl::Hardware::IommuReadinessReasons(unremapped),
            Words{"interrupts are not remapped (the kernel command line turns it off with intremap=off), so vfio "
                  "refuses to assign devices: enable interrupt remapping, or accept the risk with "
                  "vfio_iommu_type1.allow_unsafe_interrupts=1"});
  unremapped.unsafeInterruptsAllowed = true;
  EXPECT_EQ(OstrelCtl::Hardware::IommuReadinessReasons(unremapped), Words{});

  IommuFacts unknown = ReadyFacts();
  unknown.remapping = InterruptRemapping::Unknown;  // not known to be missing: no reason
  EXPECT_EQ(OstrelCtl::Hardware::IommuReadinessReasons(unknown), Words{});
}

TEST(IommuFactsOfHosts, FixtureHostsGiveTheirIommusGroupsAndDrivers) {
  {
    // Each block sets its own ScopedHost, so the host root changes only within that block.
    ScopedHost root(TestSupport::FixtureHost("pci-iommu-gpu"));
    const IommuFacts facts = OstrelCtl::Hardware::ReadIommuFacts();
    EXPECT_EQ(facts.units, (Words{"dmar0", "dmar1"}));
    EXPECT_EQ(facts.kind, IommuKind::Intel);
    EXPECT_EQ(facts.groups, 3u);
    EXPECT_EQ(facts.remapping, InterruptRemapping::Yes);
    EXPECT_FALSE(facts.unsafeInterruptsAllowed);
    EXPECT_EQ(facts.commandLine, (Words{"intel_iommu=on", "iommu=pt"}));
    EXPECT_EQ(facts.vfioPci, VfioPciPresence::Loaded);
  }
  {
    ScopedHost root(TestSupport::FixtureHost("pci-iommu-nic-storage"));
    const IommuFacts facts = OstrelCtl::Hardware::ReadIommuFacts();
    EXPECT_EQ(facts.vfioPci, VfioPciPresence::Module);  // in modules.dep of the running kernel
    // With vfio-pci only a module, this host still gives no readiness reasons.
    EXPECT_TRUE(OstrelCtl::Hardware::IommuReadinessReasons(facts).empty());
  }
  {
    ScopedHost root(TestSupport::FixtureHost("pci-iommu-none"));
    const IommuFacts facts = OstrelCtl::Hardware::ReadIommuFacts();
    EXPECT_EQ(facts.kind, IommuKind::None);
    EXPECT_EQ(facts.groups, 0u);
    EXPECT_EQ(facts.remapping, InterruptRemapping::Unknown);
    EXPECT_EQ(facts.vfioPci, VfioPciPresence::Missing);
    // No IOMMU and no vfio-pci give the same two reasons as default facts.
    EXPECT_EQ(OstrelCtl::Hardware::IommuReadinessReasons(facts).size(), 2u);
  }
}

// Remapping is Yes only when every unit's ecap has bit 3 set. 0x56 is 01010110, so dmar1 makes it
// No and is named in the cause.
TEST(IommuFactsOfHosts, RemappingFollowsEveryUnitAndTheCommandLine) {
  TempTree host;
  host.Write("sys/class/iommu/dmar0/intel-iommu/ecap", "f020de\n");
  host.Write("sys/class/iommu/dmar1/intel-iommu/ecap", "f02056\n");  // bit 3 clear
  ScopedHost root(host.Path());
  IommuFacts facts = OstrelCtl::Hardware::ReadIommuFacts();
  EXPECT_EQ(facts.remapping, InterruptRemapping::No);
  EXPECT_EQ(facts.remappingCause, "dmar1 cannot remap interrupts");

  // An unreadable ecap on one unit makes remapping Unknown even though dmar0 can remap. The tree
  // is rewritten in place, and each ReadIommuFacts call reads it anew.
  host.Write("sys/class/iommu/dmar1/intel-iommu/ecap", "garbage\n");
  EXPECT_EQ(OstrelCtl::Hardware::ReadIommuFacts().remapping, InterruptRemapping::Unknown);

  // The command line outweighs the units: intremap=off gives No, with the command line as the
  // cause, even while dmar1 is unreadable.
  host.Write("proc/cmdline", "ro intremap=off\n");
  facts = OstrelCtl::Hardware::ReadIommuFacts();
  EXPECT_EQ(facts.remapping, InterruptRemapping::No);
  EXPECT_EQ(facts.remappingCause, "the kernel command line turns it off with intremap=off");
}

TEST(IommuFactsOfHosts, AmdUnitsRemapAndAnUnsafeParameterIsRead) {
  TempTree host;
  // An amd-iommu folder under the unit makes the kind Amd, and its features text gives remapping
  // Yes.
  host.Write("sys/class/iommu/ivhd0/amd-iommu/features", "58f77ef22294ada\n");
  // The parameter reads Y here, which counts as allowing unsafe interrupts.
  host.Write("sys/module/vfio_iommu_type1/parameters/allow_unsafe_interrupts", "Y\n");
  host.Write("proc/sys/kernel/osrelease", "../../../etc\n");  // names no folder: never read as one
  ScopedHost root(host.Path());
  const IommuFacts facts = OstrelCtl::Hardware::ReadIommuFacts();
  EXPECT_EQ(facts.kind, IommuKind::Amd);
  EXPECT_EQ(facts.remapping, InterruptRemapping::Yes);
  EXPECT_TRUE(facts.unsafeInterruptsAllowed);
  EXPECT_EQ(facts.vfioPci, VfioPciPresence::Missing);
}

}  // namespace
