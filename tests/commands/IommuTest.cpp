// hardware pci iommu get, hardware pci iommugroup list, and what pci list and
// pci pcipassthru list tell of IOMMU groups, on the IOMMU fixture hosts.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaStruct;
using TestSupport::BoolField;
using TestSupport::Execute;
using TestSupport::IntField;
using TestSupport::ScopedEnv;
using TestSupport::ScopedHost;
using TestSupport::TextField;
using TestSupport::TextsField;
using Texts = std::vector<std::string>;

// Takes the root of a get command as its single record.
const MetaStruct &Record(const std::shared_ptr<Kestrix::CallSpec::Output> &output) {
  return static_cast<const MetaStruct &>(*output->GetRootObject());
}

// Each record of a list by the text of its identifying field.
std::map<std::string, const MetaStruct *> ByField(const std::shared_ptr<Kestrix::CallSpec::Output> &output,
                                                  const std::string &field) {
  std::map<std::string, const MetaStruct *> records;
  for (const auto &item : TestSupport::RootItems(output)) {
    const auto &record = static_cast<const MetaStruct &>(*item);
    records[field == "Group" ? std::to_string(IntField(record, field)) : TextField(record, field)] = &record;
  }
  return records;
}

class IommuHostsTest : public ::testing::Test {
 protected:
  // Every test resolves class and vendor names from the fixture's PCI id database.
  ScopedEnv ids_{"RIVIVODOZ_PCI_IDS", RIVIVODOZ_FIXTURE_PCI_IDS};
};

TEST_F(IommuHostsTest, AReadyHostShowsItsIommuAndNoReasons) {
  ScopedHost root(TestSupport::FixtureHost("pci-iommu-gpu"));
  const auto output = Execute("hardware pci iommu get");
  ASSERT_TRUE(output->GetErrorMessages().empty());
  const MetaStruct &iommu = Record(output);
  EXPECT_TRUE(BoolField(iommu, "Ready"));
  EXPECT_EQ(TextsField(iommu, "Reasons"), Texts{});
  EXPECT_TRUE(BoolField(iommu, "IOMMU Active"));
  EXPECT_EQ(TextField(iommu, "IOMMU Kind"), "Intel VT-d");
  EXPECT_EQ(TextsField(iommu, "IOMMU Units"), (Texts{"dmar0", "dmar1"}));
  // Three groups, the same number that iommugroup list returns on this host in a later test.
  EXPECT_EQ(IntField(iommu, "IOMMU Groups"), 3);
  EXPECT_EQ(TextField(iommu, "Interrupt Remapping"), "yes");
  EXPECT_FALSE(BoolField(iommu, "Unsafe Interrupts Allowed"));
  EXPECT_EQ(TextsField(iommu, "Kernel Command Line"), (Texts{"intel_iommu=on", "iommu=pt"}));
  EXPECT_EQ(TextField(iommu, "VFIO PCI"), "loaded");
}

TEST_F(IommuHostsTest, AHostWithoutIommuSaysWhatToMend) {
  ScopedHost root(TestSupport::FixtureHost("pci-iommu-none"));
  const auto output = Execute("hardware pci iommu get");
  const MetaStruct &iommu = Record(output);
  EXPECT_FALSE(BoolField(iommu, "Ready"));
  EXPECT_FALSE(BoolField(iommu, "IOMMU Active"));
  EXPECT_EQ(TextField(iommu, "IOMMU Kind"), "none");
  EXPECT_EQ(TextField(iommu, "Interrupt Remapping"), "unknown");
  EXPECT_EQ(TextField(iommu, "VFIO PCI"), "missing");
  const Texts reasons = TextsField(iommu, "Reasons");
  // Both reasons are checked only by their opening words, so the advice that follows them can
  // change without breaking this test.
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_TRUE(reasons[0].starts_with("no IOMMU is active: enable VT-d")) << reasons[0];
  EXPECT_TRUE(reasons[1].starts_with("the vfio-pci driver is neither loaded")) << reasons[1];
  // With no IOMMU active there are no groups, so the list is empty and not an error.
  EXPECT_TRUE(TestSupport::RootItems(Execute("hardware pci iommugroup list")).empty());
}

TEST_F(IommuHostsTest, GroupsAreViableOnlyWithoutHostDriversBelowTheirPorts) {
  ScopedHost root(TestSupport::FixtureHost("pci-iommu-gpu"));
  const auto output = Execute("hardware pci iommugroup list");
  ASSERT_TRUE(output->GetErrorMessages().empty());
  const auto groups = ByField(output, "Group");
  // Group 1 holds the root port and both functions of the card. It is not viable because
  // 0000:01:00.1 is bound to a host sound driver, while vfio-pci on 0000:01:00.0 and pcieport on
  // the bridge do not block.
  ASSERT_EQ(groups.size(), 3u);
  const MetaStruct &card = *groups.at("1");
  EXPECT_EQ(TextField(card, "Type"), "identity");
  EXPECT_FALSE(BoolField(card, "Viable"));
  EXPECT_EQ(TextsField(card, "Blocking Members"), Texts{"0000:01:00.1"});
  const auto &members = TestSupport::ListField(card, "Members");
  ASSERT_EQ(members.size(), 3u);
  // Each member row is address, class name, driver and a flag that is true for the bridges of the
  // group and false for the endpoints.
  EXPECT_EQ(TestSupport::RowText(TestSupport::RecordAt(members, 0)), "0000:00:01.0|PCI bridge|pcieport|true");
  EXPECT_EQ(TestSupport::RowText(TestSupport::RecordAt(members, 1)),
            "0000:01:00.0|VGA compatible controller|vfio-pci|false");
  EXPECT_EQ(TestSupport::RowText(TestSupport::RecordAt(members, 2)), "0000:01:00.1|Audio device|snd_hda_intel|false");

  const MetaStruct &bmc = *groups.at("2");  // a port, a bridge and graphics with no driver
  // Group 2 is viable: its only endpoint is the graphics function with no driver, and bridges
  // never block.
  EXPECT_TRUE(BoolField(bmc, "Viable"));
  EXPECT_EQ(TextsField(bmc, "Blocking Members"), Texts{});
  EXPECT_EQ(TestSupport::RowText(TestSupport::RecordAt(TestSupport::ListField(bmc, "Members"), 1)),
            "0000:04:00.0|PCI bridge|None|true");
}

TEST_F(IommuHostsTest, PassthruListNamesTheGroupAndWhoMustFollow) {
  ScopedHost root(TestSupport::FixtureHost("pci-iommu-nic-storage"));
  const auto output = Execute("hardware pci pcipassthru list");
  const auto functions = ByField(output, "Device ID");
  ASSERT_EQ(functions.size(), 2u);
  // The two endpoints share group 7, and each names the other as the one that must follow it.
  for (const auto &[address, other] :
       std::map<std::string, std::string>{{"0000:04:00.0", "0000:05:00.0"}, {"0000:05:00.0", "0000:04:00.0"}}) {
    const MetaStruct &function = *functions.at(address);
    EXPECT_EQ(IntField(function, "IOMMU Group"), 7) << address;
    EXPECT_FALSE(BoolField(function, "Group Viable")) << address;
    EXPECT_EQ(TextsField(function, "Group Followers"), Texts{other}) << address;  // the ports stay
  }
}

TEST_F(IommuHostsTest, AFunctionAlreadyPassedThroughWaitsOnlyForTheOthers) {
  ScopedHost root(TestSupport::FixtureHost("pci-iommu-gpu"));
  const auto output = Execute("hardware pci pcipassthru list");
  const auto functions = ByField(output, "Device ID");
  // 0000:01:00.0 is already bound to vfio-pci, so it is no longer listed among the followers of
  // 0000:01:00.1; only the sound function is left to follow.
  EXPECT_EQ(TextsField(*functions.at("0000:01:00.0"), "Group Followers"), Texts{"0000:01:00.1"});
  EXPECT_EQ(TextsField(*functions.at("0000:01:00.1"), "Group Followers"), Texts{});
  EXPECT_TRUE(BoolField(*functions.at("0000:05:00.0"), "Group Viable"));
}

TEST_F(IommuHostsTest, AnEmptyPassthruListWarnsWhyAndPointsToIommuGet) {
  ScopedHost root(TestSupport::FixtureHost("pci-iommu-none"));
  const TestSupport::LoggedExecution run = TestSupport::ExecuteLogging("hardware pci pcipassthru list");
  EXPECT_TRUE(TestSupport::RootItems(run.output).empty());
  // The warning repeats the first reason that iommu get gives on this host and points to that
  // command.
  EXPECT_EQ(run.logged, Texts{"warning: no PCI function can be passed through: no IOMMU is active: enable VT-d "
                              "(Intel) or AMD-Vi (AMD) in the firmware, and on Intel boot with intel_iommu=on; see "
                              "rivivodoz hardware pci iommu get"});

  // A second scope, made while the first is alive, points the next run at the ready host, where
  // the list is not empty and nothing is logged.
  ScopedHost ready(TestSupport::FixtureHost("pci-iommu-gpu"));
  EXPECT_TRUE(TestSupport::ExecuteLogging("hardware pci pcipassthru list").logged.empty());
}

// pci list says why in the very words the refused change gives.
TEST_F(IommuHostsTest, PciListGivesTheReasonTheRefusalGives) {
  // A copy, so the refused sets cannot leave files in the shared fixture.
  const TestSupport::TempTree host = TestSupport::TempTree::FromFixtureHost("pci-iommu-gpu");  // set takes its lock
  ScopedHost root(host.Path());
  std::size_t refused = 0;
  const auto listed = Execute("hardware pci list");
  for (const auto &[address, function] : ByField(listed, "Address")) {
    const std::string obstacle = TextField(*function, "Passthru Obstacle");
    // A function is capable exactly when it has no obstacle text.
    EXPECT_EQ(obstacle.empty(), BoolField(*function, "Passthru Capable")) << address;
    if (obstacle.empty()) continue;
    ++refused;
    // Each refusal quotes the obstacle that list showed, word for word, after the shared prefix.
    const auto output = Execute("hardware pci pcipassthru set", {{"device-id", address}, {"enable", "true"}});
    EXPECT_EQ(output->GetErrorMessages(), Texts{"Unable to configure the PCI device: PCI function " + address +
                                                " cannot be passed through: " + obstacle});
  }
  EXPECT_EQ(refused, 4u);  // the host bridge (no reset), two ports and the BMC's bridge
}

}  // namespace
