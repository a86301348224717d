// IOMMU groups: their members as the kernel lists them, and whether the
// kernel would hand each group to a virtual machine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrelctl/pci/IommuGroups.h"
#include "support/PciTree.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Hardware::IommuGroup;
using OstrelCtl::Hardware::IommuGroupMember;
using OstrelCtl::Hardware::IommuGroups;
using TestSupport::PciFunction;
using TestSupport::ScopedEnv;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// Across these cases a member blocks only when it is bound to a driver other than vfio-pci,
// pci-stub, a name ending in -vfio-pci or _vfio_pci, or pcieport. Having no driver blocks nothing,
// and being a bridge does not excuse a driver.
TEST(IommuGroupViability, OnlyDriversThatLeaveDmaToTheGroupOwnerBlockNothing) {
  struct Case {
    std::optional<std::string> driver;
    bool bridge;
    bool blocks;
  };
  const Case cases[] = {
      {std::nullopt, false, false},    {std::nullopt, true, false},
      {"vfio-pci", false, false},      {"pci-stub", false, false},
      {"mlx5_vfio_pci", false, false},  // device-specific variants of vfio-pci
      {"xe-vfio-pci", false, false},   {"pcieport", true, false},
      {"pcieport", false, false},  // an event collector on the port driver
      {"snd_hda_intel", false, true},  {"nvme", false, true},
      {"shpchp", true, true},  // a bridge on a driver that does DMA of its own
      {"vfio-pci-x", false, true},     {"vfio", false, true},
  };
  for (const Case &c : cases) {
    const IommuGroup group{.number = 1,
                           .members = {{.address = "0000:01:00.0", .driver = c.driver, .bridge = c.bridge}}};
    EXPECT_EQ(OstrelCtl::Hardware::IsViable(group), !c.blocks) << c.driver.value_or("(none)") << " " << c.bridge;
  }
}

// Blocking members are listed in group order, and the members on pcieport or vfio-pci, or with no
// driver, are skipped.
TEST(IommuGroupViability, BlockersAreTheMembersOnHostDriversInOrder) {
  const IommuGroup group{.number = 7,
                         .members = {{.address = "0000:00:01.0", .driver = "pcieport", .bridge = true},
                                     {.address = "0000:01:00.0", .driver = "vfio-pci"},
                                     {.address = "0000:01:00.1", .driver = "snd_hda_intel"},
                                     {.address = "0000:01:00.2", .driver = "xhci_hcd"},
                                     {.address = "0000:01:00.3"}}};
  std::vector<std::string> blockers;
  for (const IommuGroupMember &member : OstrelCtl::Hardware::ViabilityBlockers(group))
    blockers.push_back(member.address);
  EXPECT_EQ(blockers, (std::vector<std::string>{"0000:01:00.1", "0000:01:00.2"}));
  // A group with no members has nothing to block it, so it is viable.
  EXPECT_TRUE(OstrelCtl::Hardware::IsViable(IommuGroup{.number = 8}));
}

class IommuGroupsTest : public ::testing::Test {
 protected:
  // A graphics card with its audio function behind a root port, all in group
  // 10; a network card alone in group 9; a function with no group.
  void SetUp() override {
    // Header type 1 marks a bridge header, and secondary bus 1 is where the GPU and audio
    // functions sit.
    PciFunction port{.address = "0000:00:01.0", .deviceClass = 0x0604, .headerType = 1, .secondaryBus = 1};
    port.driver = "pcieport";
    port.iommuGroup = 10;
    // 0x80 is only the multifunction bit over header type 0, so this function is no bridge.
    PciFunction gpu{.address = "0000:01:00.0", .parent = "0000:00:01.0", .deviceClass = 0x0300, .headerType = 0x80};
    gpu.driver = "vfio-pci";
    gpu.iommuGroup = 10;
    PciFunction audio{.address = "0000:01:00.1", .parent = "0000:00:01.0", .deviceClass = 0x0403};
    audio.driver = "snd_hda_intel";
    audio.iommuGroup = 10;
    PciFunction nic{.address = "0000:00:19.0"};
    nic.iommuGroup = 9;
    // No iommuGroup is set, so this function belongs to no group and GroupOf finds none for it.
    PciFunction alone{.address = "0000:00:1f.0", .deviceClass = 0x0601};
    for (const PciFunction &function : {port, gpu, audio, nic, alone}) TestSupport::AddPciFunction(host_, function);
    // Only group 10 gets a type file, so group 9's type reads as empty.
    host_.Write("sys/kernel/iommu_groups/10/type", "DMA-FQ\n");
  }

  // host_ is declared first, so its path exists when root_ is built; members are destroyed in
  // reverse, so root_ goes before the tree.
  TempTree host_;
  ScopedHost root_{host_.Path()};
  ScopedEnv ids_{"RIVIVODOZ_PCI_IDS", RIVIVODOZ_FIXTURE_PCI_IDS};
};

TEST_F(IommuGroupsTest, ListsGroupsInNumberOrderWithTheirMembers) {
  const std::vector<IommuGroup> groups = IommuGroups().All();
  ASSERT_EQ(groups.size(), 2u);
  // As text, "10" would sort before "9"; numeric order puts group 9 first.
  EXPECT_EQ(groups[0].number, 9u);  // numbers, not names, are ordered
  EXPECT_EQ(groups[0].type, "");
  ASSERT_EQ(groups[0].members.size(), 1u);
  EXPECT_EQ(groups[0].members[0].driver, std::nullopt);
  EXPECT_TRUE(OstrelCtl::Hardware::IsViable(groups[0]));

  const IommuGroup &card = groups[1];
  EXPECT_EQ(card.number, 10u);
  EXPECT_EQ(card.type, "DMA-FQ");
  ASSERT_EQ(card.members.size(), 3u);
  // Members come out in address order, so the root port precedes both functions behind it.
  EXPECT_EQ(card.members[0].address, "0000:00:01.0");
  EXPECT_TRUE(card.members[0].bridge);
  EXPECT_EQ(card.members[0].className, "PCI bridge");
  EXPECT_EQ(card.members[1].deviceClass, 0x0300);
  EXPECT_FALSE(card.members[1].bridge);  // the multifunction bit is no bridge
  EXPECT_EQ(card.members[1].driver, "vfio-pci");
  EXPECT_EQ(card.members[2].className, "Audio device");
  const std::vector<IommuGroupMember> blockers = OstrelCtl::Hardware::ViabilityBlockers(card);
  ASSERT_EQ(blockers.size(), 1u);
  EXPECT_EQ(blockers[0].address, "0000:01:00.1");
}

TEST_F(IommuGroupsTest, FindsTheGroupOfAFunction) {
  const IommuGroups groups;
  EXPECT_EQ(groups.GroupOf("0000:01:00.1"), 10u);
  EXPECT_EQ(groups.GroupOf("0000:00:1f.0"), std::nullopt);
  EXPECT_EQ(groups.GroupOf("0000:09:00.0"), std::nullopt);  // no such function
  // A text that is no PCI address yields no group rather than an error.
  EXPECT_EQ(groups.GroupOf("../../etc"), std::nullopt);
  // Only groups 9 and 10 exist in this tree, so group 11 is absent.
  EXPECT_EQ(groups.Group(11), std::nullopt);
  ASSERT_TRUE(groups.Group(9));
  EXPECT_EQ(groups.Group(9)->members[0].address, "0000:00:19.0");
}

TEST(IommuGroupsAbsent, AHostWithoutAnIommuHasNoGroups) {
  TempTree host;
  // The .keep file creates the devices folder with no iommu_groups folder beside it, and that
  // gives an empty list rather than an error.
  host.Write("sys/bus/pci/devices/.keep", "");
  ScopedHost root(host.Path());
  EXPECT_TRUE(IommuGroups().All().empty());
}

}  // namespace
