// hardware pci list and hardware pci pcipassthru list|set, on captured and
// hand-made hosts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrix/MetaObj.h"
#include "ostrelctl/HostLock.h"
#include "support/PciTree.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"
#include "tarselbase/Log.h"

namespace {

using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaStruct;
using TestSupport::BoolField;
using TestSupport::Execute;
using TestSupport::IntField;
using TestSupport::PciFunction;
using TestSupport::ScopedEnv;
using TestSupport::ScopedHost;
using TestSupport::TempTree;
using TestSupport::TextField;

const auto &Rows = TestSupport::RootItems;

// Finds the row whose Address matches. An absent address throws, so the test fails naming the
// address instead of reading past the rows.
const MetaStruct &Row(const std::shared_ptr<Kestrix::CallSpec::Output> &output, const std::string &address) {
  for (const auto &row : Rows(output)) {
    const auto &record = static_cast<const MetaStruct &>(*row);
    if (TextField(record, "Address") == address) return record;
  }
  throw std::runtime_error("no row " + address);
}

class PciListTest : public ::testing::Test {
 protected:
  // The captured fixture is used in place, without a copy, because every test of this class only
  // reads.
  ScopedHost root_{TestSupport::FixtureHost("pci-32em64t-2n8c")};
  ScopedEnv ids_{"RIVIVODOZ_PCI_IDS", RIVIVODOZ_FIXTURE_PCI_IDS};
};

TEST_F(PciListTest, FiltersByClassCodeAndMask) {
  struct Case {
    TestSupport::Parameters parameters;
    std::size_t functions;
  };
  // Mask bits are ignored in the comparison. With class 0x0200 and mask 0x00ff only the high byte
  // 0x02 is compared, which gives three functions, and mask 0xffff ignores every bit, so all 137
  // match. Bit 16 of 0x10200 can never match a 16-bit class code unless the mask also ignores it.
  const Case cases[] = {
      {{}, 137},
      {{{"class", "0x0200"}}, 2},
      {{{"class", "0x0604"}}, 9},
      {{{"class", "0x0200"}, {"mask", "0x00ff"}}, 3},  // base class 0x02, any subclass
      {{{"class", "0x0600"}, {"mask", "0x00FF"}}, 11},
      {{{"class", "0x0200"}, {"mask", "0xffff"}}, 137},
      {{{"mask", "0x00ff"}}, 137},  // a mask without a class is not read
      {{{"class", "0x10200"}}, 0},  // bits above the 16-bit code match nothing
      {{{"class", "0x10200"}, {"mask", "0x100ff"}}, 3},
      {{{"class", "0x0d00"}}, 0},
      {{{"class", "0xffffffffffffffffff"}}, 0},  // beyond 64 bits: the largest value
  };
  // The ASSERT inside the loop ends the whole test at the first case with no root object.
  for (const Case &each : cases) {
    const auto output = Execute("hardware pci list", each.parameters);
    EXPECT_TRUE(output->GetErrorMessages().empty());
    ASSERT_NE(output->GetRootObject(), nullptr);
    EXPECT_EQ(Rows(output).size(), each.functions) << ::testing::PrintToString(each.parameters);
  }
}

TEST_F(PciListTest, FillsEveryFieldOfAFunctionBehindABridge) {
  const auto output = Execute("hardware pci list", {{"class", "0x0200"}});
  const MetaStruct &nic = Row(output, "0000:02:00.3");
  EXPECT_EQ(nic.GetName(), "PciDevice");
  // 52 fields: a field added to or dropped from PciDevice fails this count before any field check
  // below.
  EXPECT_EQ(nic.GetFields().size(), 52u);
  EXPECT_EQ(IntField(nic, "Segment"), 0);
  EXPECT_EQ(IntField(nic, "Bus"), 2);
  EXPECT_EQ(IntField(nic, "Slot"), 0);
  EXPECT_EQ(IntField(nic, "Function"), 3);
  EXPECT_EQ(TextField(nic, "Ostrel Name"), "");
  EXPECT_EQ(TextField(nic, "Vendor Name"), "Intel Corporation");
  EXPECT_EQ(TextField(nic, "Device Name"), "I350 Gigabit Network Connection");
  EXPECT_EQ(TextField(nic, "Configured Owner"), "Ostrel");
  EXPECT_EQ(TextField(nic, "Current Owner"), "Ostrel");
  EXPECT_EQ(IntField(nic, "Vendor ID"), 0x8086);
  EXPECT_EQ(IntField(nic, "Device ID"), 0x1521);
  EXPECT_EQ(IntField(nic, "Device Class"), 0x0200);
  EXPECT_EQ(TextField(nic, "Device Class Name"), "Ethernet controller");
  EXPECT_EQ(IntField(nic, "Module ID"), 0);  // the capture has the driver's link but not its module
  EXPECT_EQ(TextField(nic, "Module Name"), "igb");
  // The function sits behind the port 0000:00:01.1, which appears both as the parent's address and
  // as its name.
  EXPECT_EQ(TextField(nic, "Parent Device Address"), "0000:00:01.1");
  EXPECT_EQ(TextField(nic, "Parent Device"), "0000:00:01.1");
  EXPECT_EQ(TextField(nic, "Dependent Device Address"), "");
  EXPECT_EQ(TextField(nic, "Hardware Label"), "LOM 1G I350-BT2 (LAN2)");
  EXPECT_EQ(IntField(nic, "NUMA Node"), 0);
  EXPECT_FALSE(BoolField(nic, "Passthru Capable"));
  EXPECT_EQ(TextField(nic, "Passthru Obstacle"), "no IOMMU isolates it (it has no IOMMU group)");
  EXPECT_EQ(BoolField(nic, "FPT Sharable"), BoolField(nic, "Passthru Capable"));

  // Class 0x0600 with no mask matches host bridges only, and the one on the root bus has no
  // parent.
  const auto bridges = Execute("hardware pci list", {{"class", "0x0600"}});
  const MetaStruct &onRootBus = Row(bridges, "0000:00:00.0");
  EXPECT_EQ(TextField(onRootBus, "Parent Device"), "");
  EXPECT_EQ(TextField(onRootBus, "Parent Device Address"), "");
  EXPECT_EQ(IntField(onRootBus, "Module ID"), -1);  // no driver
  EXPECT_EQ(TextField(onRootBus, "Module Name"), "None");
}

TEST(PciList, ShowsLinkWidthSpeedAndErrorCountsWhereTheKernelGivesThem) {
  ScopedHost root(TestSupport::FixtureHost("pci-link-aer"));
  struct Case {
    const char *address;
    std::int64_t speed, maxSpeed, width, maxWidth;
    bool degraded;
    // -1 stands for a value the kernel gives no file for.
    std::int64_t correctable, nonFatal, fatal;  // of the function's own files
    std::int64_t rootPortFatal;
  };
  const Case cases[] = {
      {"0000:00:00.0", -1, -1, -1, -1, false, -1, -1, -1, -1},  // no link or error files at all
      {"0000:00:1c.0", 5000, 5000, 2, 4, true, 0, 0, 0, 1},      {"0000:04:00.0", 5000, 5000, 2, 4, true, 3, 2, 1, -1},
      {"0000:00:1c.4", 2500, 5000, 1, 1, false, 0, 0, 0, 0},  // a lower rate only
      {"0000:05:00.0", 2500, 5000, 1, 1, false, -1, -1, -1, -1},
  };
  const auto output = Execute("hardware pci list");
  ASSERT_TRUE(output->GetErrorMessages().empty());
  for (const Case &each : cases) {
    SCOPED_TRACE(each.address);
    const MetaStruct &function = Row(output, each.address);
    EXPECT_EQ(IntField(function, "Current Link Speed"), each.speed);
    EXPECT_EQ(IntField(function, "Max Link Speed"), each.maxSpeed);
    EXPECT_EQ(IntField(function, "Current Link Width"), each.width);
    EXPECT_EQ(IntField(function, "Max Link Width"), each.maxWidth);
    EXPECT_EQ(BoolField(function, "Link Degraded"), each.degraded);
    EXPECT_EQ(IntField(function, "AER Correctable Errors"), each.correctable);
    EXPECT_EQ(IntField(function, "AER Nonfatal Errors"), each.nonFatal);
    EXPECT_EQ(IntField(function, "AER Fatal Errors"), each.fatal);
    // Root-port counts come only from root ports; the endpoint 0000:04:00.0 shows -1 for them.
    EXPECT_EQ(IntField(function, "Root Port Fatal Errors"), each.rootPortFatal);
  }
  EXPECT_EQ(IntField(Row(output, "0000:00:1c.0"), "Root Port Correctable Errors"), 3);
  EXPECT_EQ(IntField(Row(output, "0000:00:1c.0"), "Root Port Nonfatal Errors"), 2);
}

TEST(PciList, AFunctionFailingMidwayGivesOnlyTheMessage) {
  const TempTree host = TempTree::FromFixtureHost("pci-32em64t-2n8c");
  // The config file of one function in the middle of the bus is removed. The whole list is then
  // refused, with no partial result.
  std::filesystem::remove(host.Path() / TestSupport::PciFunctionFolder(host, "0000:00:04.2") / "config");
  ScopedHost root(host.Path());
  const auto output = Execute("hardware pci list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{
                "Unable to list PCI devices: Cannot open /sys/bus/pci/devices/0000:00:04.2/config: No such file or "
                "directory"});
}

TEST(DeviceLists, AnEmptyHostGivesEmptyListsAndNoError) {
  const TempTree host;
  ScopedHost root(host.Path());
  // Each of the four device lists gives an empty list and no error on a host with no PCI tree.
  for (const char *path :
       {"hardware pci list", "hardware pci pcipassthru list", "hardware devicecomponent list", "hardware dpu list"}) {
    const auto output = Execute(path);
    EXPECT_TRUE(output->GetErrorMessages().empty()) << path;
    ASSERT_NE(output->GetRootObject(), nullptr) << path;
    EXPECT_TRUE(Rows(output).empty()) << path;
  }
}

// Two capable functions behind a root port: 0000:03:00.0 bound to its host
// driver, 0000:03:00.1 bound to vfio-pci and configured for passthrough.
class PassthruTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root port is a bridge (class 0x0604, header type 1) whose secondary bus 3 carries both
    // functions below.
    TestSupport::AddPciFunction(host_,
                                {.address = "0000:00:03.0", .deviceClass = 0x0604, .headerType = 1, .secondaryBus = 3});
    PciFunction host{.address = "0000:03:00.0", .parent = "0000:00:03.0", .headerType = 0x80};
    host.driver = "ixgbe";
    host.iommuGroup = 17;
    // A reset method is one of the conditions for being capable. It is given to both functions, so
    // both appear in the passthru list.
    host.resetMethod = "flr";
    TestSupport::AddPciFunction(host_, host);
    PciFunction vm{.address = "0000:03:00.1", .parent = "0000:00:03.0", .headerType = 0x80};
    vm.driver = "vfio-pci";
    vm.iommuGroup = 18;
    vm.resetMethod = "flr";
    TestSupport::AddPciFunction(host_, vm);
    // The record of an older version: only the driver and no ids. It still counts as enabled, as a
    // later test shows.
    host_.Write("etc/rivivodoz/passthrough/pci-0000:03:00.1", "vfio-pci\n");
    // An empty drivers_probe, so the tests can see whether a set wrote an address to it.
    host_.Write("sys/bus/pci/drivers_probe", "");
    for (const char *function : {"0000:03:00.0", "0000:03:00.1"})
      host_.Write(TestSupport::PciFunctionFolder(host_, function) + "/driver_override", "(null)\n");
  }

  // The record's text, or "(none)" when the function has no record.
  std::string Configured(const std::string &address) const {
    const std::string file = "etc/rivivodoz/passthrough/pci-" + address;
    return std::filesystem::exists(host_.Path() / file) ? host_.Read(file) : "(none)";
  }

  // Makes a fake process 777 hold the group's VFIO node through an open fd. The set below takes
  // this as the group being in use by a VM.
  void HoldGroup(const std::string &group) const {
    std::filesystem::create_directories(host_.Path() / "proc/777/fd");
    std::filesystem::create_symlink("/dev/vfio/" + group, host_.Path() / "proc/777/fd/12");
  }

  TempTree host_;
  ScopedHost root_{host_.Path()};
};

TEST_F(PassthruTest, ListsTheCapableFunctionsWithTheirConfiguration) {
  const auto output = Execute("hardware pci pcipassthru list");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  const auto &rows = Rows(output);
  ASSERT_EQ(rows.size(), 2u);
  // Rows come in address order, and only 0000:03:00.1 has a record, so only it is enabled.
  const std::pair<const char *, bool> expected[] = {{"0000:03:00.0", false}, {"0000:03:00.1", true}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto &record = static_cast<const MetaStruct &>(*rows[i]);
    EXPECT_EQ(record.GetName(), "PCIPassthruDevice");
    EXPECT_EQ(TextField(record, "Device ID"), expected[i].first);
    EXPECT_EQ(BoolField(record, "Enabled"), expected[i].second);
  }
}

// A record keeps the ids of the card it was made for. Another card in the
// slot is not enabled, and the two ids show the drift; a record of an older
// version, which keeps no ids, still applies. A set renews the record.
TEST_F(PassthruTest, ARecordKeptForAnotherCardIsNotEnabledAndShowsTheDrift) {
  // Kept for ids 8086:1533, while the card in the slot shows 8086:10fb.
  host_.Write("etc/rivivodoz/passthrough/pci-0000:03:00.0", "vfio-pci 8086:1533\n");
  const auto listed = [] {
    std::vector<std::string> rows;
    const auto output = Execute("hardware pci pcipassthru list");
    for (const auto &row : Rows(output)) {
      const auto &record = static_cast<const MetaStruct &>(*row);
      rows.push_back(TextField(record, "Device ID") + (BoolField(record, "Enabled") ? " enabled " : " disabled ") +
                     TextField(record, "Device IDs") + " stored " + TextField(record, "Stored Device IDs"));
    }
    return rows;
  };
  // The older record of 0000:03:00.1 keeps no ids, so its stored ids are empty and it is still
  // enabled.
  EXPECT_EQ(listed(), (std::vector<std::string>{"0000:03:00.0 disabled 8086:10fb stored 8086:1533",
                                                "0000:03:00.1 enabled 8086:10fb stored "}));
  ASSERT_TRUE(Execute("hardware pci pcipassthru set", {{"device-id", "0000:03:00.0"}, {"enable", "true"}})
                  ->GetErrorMessages()
                  .empty());
  // The set rewrites the record with the card's present ids, so the drift is gone.
  EXPECT_EQ(listed().front(), "0000:03:00.0 enabled 8086:10fb stored 8086:10fb");
}

TEST_F(PassthruTest, SetChangesTheConfiguredOwnerOnly) {
  auto output = Execute("hardware pci pcipassthru set", {{"device-id", "0000:03:00.0"}, {"enable", "true"}});
  EXPECT_TRUE(output->GetErrorMessages().empty());
  ASSERT_NE(output->GetRootObject(), nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<MetaBool>(output->GetRootObject())->GetValue());
  // Enabling stores the passthrough driver and the function's ids. No rebind happens because
  // apply-now is absent.
  EXPECT_EQ(Configured("0000:03:00.0"), "vfio-pci 8086:10fb\n");
  EXPECT_EQ(host_.Read("sys/bus/pci/drivers_probe"), "");  // no rebind without apply-now

  // A short address without a segment is accepted and taken as segment 0000. Disabling removes the
  // record.
  output = Execute("hardware pci pcipassthru set", {{"device-id", "03:00.1"}, {"enable", "false"}});
  EXPECT_TRUE(output->GetErrorMessages().empty());
  EXPECT_EQ(Configured("0000:03:00.1"), "(none)");
}

// A set reads what the function is doing before it changes anything, so it
// waits for another set to end.
TEST_F(PassthruTest, SetWaitsForTheHostsPassthroughLock) {
  // Kept in an optional so the test can release the lock in the middle, with reset.
  std::optional<OstrelCtl::Util::HostLock> other(std::in_place, OstrelCtl::Util::kPciPassthroughLock, "Another");
  std::thread set([] { Execute("hardware pci pcipassthru set", {{"device-id", "0000:03:00.0"}, {"enable", "true"}}); });
  // After 300 ms the set must still be waiting, so nothing is stored yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Configured("0000:03:00.0"), "(none)");
  other.reset();
  set.join();
  EXPECT_EQ(Configured("0000:03:00.0"), "vfio-pci 8086:10fb\n");
}

TEST_F(PassthruTest, SetRefusesBadAddressesAbsentFunctionsAndFunctionsInUse) {
  // Marks group 18, that of 0000:03:00.1, as held by a VM; only the disable case below hits it.
  HoldGroup("18");
  struct Case {
    std::string deviceId;
    std::string enable;
    std::string message;
  };
  const std::string expected =
      "; expected [segment:]bus:device.function in hexadecimal, as 0000:0a:00.1 or 0a:00.1 (see: rivivodoz "
      "hardware pci list)";
  const Case cases[] = {
      {"xyz", "true", "Invalid format for PCI device ID xyz" + expected},
      {"0000:03:00.1/../../../x", "true", "Invalid format for PCI device ID 0000:03:00.1/../../../x" + expected},
      {"0000:0a:00.1", "true", "Did not find PCI device at 0000:0a:00.1 (see: rivivodoz hardware pci list)"},
      {"0000:03:00.1", "true", "Invalid input, device 0000:03:00.1 is already in passthru mode"},
      {"03:00.1", "false", "Device 03:00.1 is in use by a VM in passthru mode, try again later"},
  };
  for (const Case &each : cases) {
    const auto output =
        Execute("hardware pci pcipassthru set", {{"device-id", each.deviceId}, {"enable", each.enable}});
    EXPECT_EQ(output->GetRootObject(), nullptr) << each.deviceId;
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{each.message});
  }
  // After all five refusals the existing record of 0000:03:00.1 is untouched.
  EXPECT_EQ(Configured("0000:03:00.1"), "vfio-pci\n");
}

// Passthrough of a bridge would leave the devices behind it without a
// driver at the next boot: refused, nothing stored. Giving it to the host is allowed.
TEST_F(PassthruTest, SetRefusesPassthroughOfAnIncapableFunction) {
  // apply-now is given so the test can show that even the rebind step never starts for a bridge.
  auto output = Execute("hardware pci pcipassthru set",
                        {{"device-id", "0000:00:03.0"}, {"enable", "true"}, {"apply-now", "true"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(
      output->GetErrorMessages(),
      std::vector<std::string>{
          "Unable to configure the PCI device: PCI function 0000:00:03.0 cannot be passed through: it is a bridge"});
  EXPECT_EQ(Configured("0000:00:03.0"), "(none)");
  EXPECT_EQ(host_.Read("sys/bus/pci/drivers_probe"), "");

  // Disabling needs no capability, so a bridge can be set back to the host.
  output = Execute("hardware pci pcipassthru set", {{"device-id", "0000:00:03.0"}, {"enable", "false"}});
  EXPECT_TRUE(output->GetErrorMessages().empty());
  EXPECT_NE(output->GetRootObject(), nullptr);
}

TEST_F(PassthruTest, ApplyNowRebindsAtOnce) {
  // "yes" is accepted as true.
  const auto output = Execute("hardware pci pcipassthru set",
                              {{"device-id", "0000:03:00.0"}, {"enable", "yes"}, {"apply-now", "true"}});
  EXPECT_TRUE(output->GetErrorMessages().empty());
  EXPECT_NE(output->GetRootObject(), nullptr);
  // The override goes to vfio-pci, the function leaves ixgbe through its unbind file, and its
  // address is written to drivers_probe so the kernel probes it again.
  EXPECT_EQ(host_.Read(TestSupport::PciFunctionFolder(host_, "0000:03:00.0") + "/driver_override"), "vfio-pci");
  EXPECT_EQ(host_.Read("sys/bus/pci/drivers/ixgbe/unbind"), "0000:03:00.0");
  EXPECT_EQ(host_.Read("sys/bus/pci/drivers_probe"), "0000:03:00.0");
}

// Without the driver loaded, --apply-now could only fail after the
// configuration had changed: refused before anything is written.
TEST_F(PassthruTest, ApplyNowWithoutThePassthroughDriverChangesNothing) {
  // Removing the vfio-pci driver directory makes the driver look unloaded.
  std::filesystem::remove_all(host_.Path() / "sys/bus/pci/drivers/vfio-pci");
  const auto output = Execute("hardware pci pcipassthru set",
                              {{"device-id", "0000:03:00.0"}, {"enable", "true"}, {"apply-now", "true"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to configure the PCI device: The passthrough driver vfio-pci is not "
                                     "loaded (modprobe vfio-pci)"});
  EXPECT_EQ(Configured("0000:03:00.0"), "(none)");
  // Neither the record nor the override was written; the check comes before both.
  EXPECT_EQ(host_.Read(TestSupport::PciFunctionFolder(host_, "0000:03:00.0") + "/driver_override"), "(null)\n");
}

TEST_F(PassthruTest, ARebindFailureKeepsTheNewConfiguration) {
  // Without drivers_probe, the rebind fails after the record is written. The record stays, and the
  // error is still returned.
  std::filesystem::remove(host_.Path() / "sys/bus/pci/drivers_probe");
  const auto output = Execute("hardware pci pcipassthru set",
                              {{"device-id", "0000:03:00.0"}, {"enable", "true"}, {"apply-now", "true"}});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{
                "Unable to configure the PCI device: Cannot write /sys/bus/pci/drivers_probe: No such file or "
                "directory"});
  EXPECT_EQ(Configured("0000:03:00.0"), "vfio-pci 8086:10fb\n");
}

// A graphics card: a display and an audio function in one IOMMU group with
// the root port above them. A guest can use the group only with both
// endpoints passed through; the bridge stays the host's.
class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSupport::AddDisplayCardGroup(host_);
    // Warnings go into warnings_ for the test to read. TearDown puts the previous sink back,
    // because this lambda captures the fixture and must not outlive it.
    previousSink_ = Tarsel::SetLogSink([this](const std::string &line) { warnings_.push_back(line); });
  }
  void TearDown() override { Tarsel::SetLogSink(previousSink_); }

  std::shared_ptr<Kestrix::CallSpec::Output> Set(const std::string &address, const std::string &enable,
                                                 const std::vector<std::string> &flags = {}) const {
    TestSupport::Parameters parameters = {{"device-id", address}, {"enable", enable}};
    // Each flag is passed with the value "true".
    for (const std::string &flag : flags) parameters.push_back({flag, "true"});
    return Execute("hardware pci pcipassthru set", parameters);
  }
  // Per function: its record and driver_override.
  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> state;
    for (const char *address : {"0000:00:01.0", "0000:01:00.0", "0000:01:00.1"}) {
      const std::string record = "etc/rivivodoz/passthrough/pci-" + std::string(address);
      // "(none)\n" keeps the two parts apart when a function has no record; the override text
      // follows it.
      state[address] = (std::filesystem::exists(host_.Path() / record) ? host_.Read(record) : "(none)\n") +
                       host_.Read(TestSupport::PciFunctionFolder(host_, address) + "/driver_override");
    }
    return state;
  }
  // Returns the warnings gathered since the last call and clears them.
  std::vector<std::string> Warnings() { return std::exchange(warnings_, {}); }

  TempTree host_;
  ScopedHost root_{host_.Path()};
  ScopedEnv ids_{"RIVIVODOZ_PCI_IDS", RIVIVODOZ_FIXTURE_PCI_IDS};
  std::vector<std::string> warnings_;
  Tarsel::LogSink previousSink_;
};

// One function of the group does as asked, and names the endpoint that must
// follow: not the bridge, nor one that follows already.
TEST_F(GroupTest, PassingOneFunctionThroughWarnsOfTheEndpointsThatMustFollow) {
  const auto output = Set("0000:01:00.1", "true");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  EXPECT_NE(output->GetRootObject(), nullptr);
  // The record now holds the audio function's ids, and its override is unchanged because apply-now
  // was not given.
  EXPECT_EQ(State()["0000:01:00.1"], "vfio-pci 1002:ab28\n(null)\n");
  EXPECT_EQ(State()["0000:01:00.0"], "(none)\n(null)\n");
  // Only the display endpoint is named, not the root port of the group.
  EXPECT_EQ(Warnings(), std::vector<std::string>{
                            "warning: PCI function 0000:01:00.1 shares IOMMU group 1 with 0000:01:00.0 (VGA compatible "
                            "controller, driver amdgpu), which must follow it before a virtual machine can use the "
                            "group; pass --whole-group to move them together"});
  ASSERT_TRUE(Set("0000:01:00.0", "true")->GetErrorMessages().empty());
  // No warning: 0000:01:00.1 is already configured, so no endpoint is left to follow.
  EXPECT_TRUE(Warnings().empty());
  ASSERT_TRUE(Set("0000:01:00.0", "false")->GetErrorMessages().empty());
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(GroupTest, WholeGroupMovesEveryEndpointAndTheReverseTakesThemBack) {
  auto output = Set("0000:01:00.1", "true", {"whole-group", "apply-now"});
  EXPECT_TRUE(output->GetErrorMessages().empty());
  EXPECT_NE(output->GetRootObject(), nullptr);
  EXPECT_TRUE(Warnings().empty());
  // Both endpoints get a record and, with apply-now, a vfio-pci override; the root port stays as
  // it was.
  EXPECT_EQ(State(), (std::map<std::string, std::string>{{"0000:00:01.0", "(none)\n(null)\n"},
                                                         {"0000:01:00.0", "vfio-pci 1002:73bf\nvfio-pci"},
                                                         {"0000:01:00.1", "vfio-pci 1002:ab28\nvfio-pci"}}));
  output = Set("0000:01:00.0", "false", {"whole-group"});
  EXPECT_TRUE(output->GetErrorMessages().empty());
  // Without apply-now the reverse only removes the records, and the overrides keep vfio-pci.
  EXPECT_EQ(State()["0000:01:00.0"], "(none)\nvfio-pci");
  EXPECT_EQ(State()["0000:01:00.1"], "(none)\nvfio-pci");
}

// One member the host uses, or one the passthrough driver cannot take, and
// the whole change is refused with nothing written.
TEST_F(GroupTest, WholeGroupIsRefusedWholeForAnyMember) {
  const std::string display = TestSupport::PciFunctionFolder(host_, "0000:01:00.0");
  // boot_vga set to 1 marks the display function as holding the boot display.
  host_.Write(display + "/boot_vga", "1\n");
  const auto before = State();
  auto output = Set("0000:01:00.1", "true", {"whole-group", "apply-now"});
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"PCI function 0000:01:00.0 holds the boot display (the console's framebuffer); "
                                     "move the console to another display first, or pass --force"});
  // The refusal of one member writes nothing for any member.
  EXPECT_EQ(State(), before);

  output = Set("0000:01:00.1", "true", {"whole-group", "force"});
  EXPECT_TRUE(output->GetErrorMessages().empty());
  // Without apply-now, force changes the record only, so the warning speaks of the next boot.
  EXPECT_EQ(Warnings(), std::vector<std::string>{"warning: --force: PCI function 0000:01:00.0 goes to passthrough at "
                                                 "the next boot, though the host holds the boot display (the "
                                                 "console's framebuffer)"});
  ASSERT_TRUE(Set("0000:01:00.1", "false", {"whole-group"})->GetErrorMessages().empty());

  // Without a reset method the function is no longer capable. force overrides host use but not
  // that, and the whole group is refused again.
  std::filesystem::remove(host_.Path() / display / "reset_method");
  output = Set("0000:01:00.1", "true", {"whole-group", "force"});
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to configure the PCI device: PCI function 0000:01:00.0 cannot be passed "
                                     "through: the kernel cannot reset it (it has no reset method)"});
  EXPECT_EQ(State(), before);
}

// Functions that the host itself uses, each in one way, and some that it
// does not (see the fixture's README line).
class HostUseTest : public ::testing::Test {
 protected:
  // The driver the record keeps; the ids beside it are PassthruTest's.
  std::string Configured(const std::string &address) const {
    const std::string file = "etc/rivivodoz/passthrough/pci-" + address;
    // Only the driver part of the record, before the first space, so these tests need not know
    // each function's ids.
    return std::filesystem::exists(host_.Path() / file) ? host_.Read(file).substr(0, host_.Read(file).find(' '))
                                                        : "(none)";
  }

  void SetUp() override {
    previousSink_ = Tarsel::SetLogSink([this](const std::string &line) { warnings_.push_back(line); });
  }
  void TearDown() override { Tarsel::SetLogSink(previousSink_); }

  // The tree but the host lock's file, which the first set makes.
  std::map<std::string, std::string> Changeable() const {
    std::map<std::string, std::string> files = host_.Contents();
    // The lock file under run/ is dropped, so "nothing changed" is not broken by the lock that the
    // first set creates.
    std::erase_if(files, [](const auto &file) { return file.first.starts_with("run/"); });
    return files;
  }

  // The warnings logged since the last call.
  std::vector<std::string> Warnings() { return std::exchange(warnings_, {}); }

  TempTree host_ = TempTree::FromFixtureHost("pci-host-use");
  ScopedHost root_{host_.Path()};
  std::vector<std::string> warnings_;
  Tarsel::LogSink previousSink_;
};

struct UseCase {
  const char *address;
  const char *use;
  const char *remedy;
};

// One function for each way the host can hold it. Each gives the use and the remedy the refusal
// must name.
const UseCase kUsed[] = {
    {"0000:00:02.0", "the boot display (the console's framebuffer)", "move the console to another display"},
    {"0000:00:03.0", "network interface 'eth0', up with the default route", "take the interface down"},
    {"0000:00:04.0", "network interface 'bond0' (over 'eth1'), up with a route", "take the interface down"},
    {"0000:00:05.0", "/dev/nvme0n1p1, mounted on '/srv/my data' (ext4)", "unmount it"},
    {"0000:00:06.0", "/dev/dm-0 (over /dev/sda1), mounted on '/var/lib' (ext4)", "unmount it"},
    {"0000:00:07.0", "/dev/nvme1n1, active swap", "turn its swap off"},
    {"0000:00:08.0", "/dev/nvme2n1, mounted (ext4) where this process cannot see it", "unmount it"},
};

// Up with only what the kernel gives every interface, down with a route, a
// disk with nothing mounted.
const char *const kUnused[] = {"0000:00:09.0", "0000:00:0a.0", "0000:00:0b.0"};

TEST_F(HostUseTest, PassthroughOfAFunctionTheHostUsesIsRefusedNamingTheUse) {
  for (const UseCase &each : kUsed)
    for (const bool applyNow : {false, true}) {
      const auto before = Changeable();
      TestSupport::Parameters parameters = {{"device-id", each.address}, {"enable", "true"}};
      if (applyNow) parameters.push_back({"apply-now", "true"});
      const auto output = Execute("hardware pci pcipassthru set", parameters);
      EXPECT_EQ(output->GetRootObject(), nullptr) << each.address;
      EXPECT_EQ(output->GetErrorMessages(),
                std::vector<std::string>{std::string("PCI function ") + each.address + " holds " + each.use + "; " +
                                         each.remedy + " first, or pass --force"});
      ASSERT_EQ(output->GetErrors().size(), 1u);
      // The refusal is of kind Busy, not a general failure.
      EXPECT_EQ(output->GetErrors()[0].kind, Tarsel::ErrorKind::Busy);
      EXPECT_EQ(Changeable(), before) << each.address;
    }
}

TEST_F(HostUseTest, ForceTakesTheFunctionAndWarnsWhatItTook) {
  for (const UseCase &each : kUsed) {
    const auto output =
        Execute("hardware pci pcipassthru set",
                {{"device-id", each.address}, {"enable", "true"}, {"apply-now", "true"}, {"force", "true"}});
    EXPECT_TRUE(output->GetErrorMessages().empty()) << each.address;
    ASSERT_NE(output->GetRootObject(), nullptr);
    EXPECT_EQ(Warnings(), std::vector<std::string>{std::string("warning: --force: PCI function ") + each.address +
                                                   " was taken from the host, which held " + each.use});
    EXPECT_EQ(Configured(each.address), "vfio-pci");
    // drivers_probe holds only the last address written, which is why it is checked after every
    // set.
    EXPECT_EQ(host_.Read("sys/bus/pci/drivers_probe"), each.address);
  }
  // Disabling a used function with force warns of nothing.
  Execute("hardware pci pcipassthru set", {{"device-id", "0000:00:03.0"}, {"enable", "false"}, {"force", "true"}});
  EXPECT_TRUE(Warnings().empty());
  // Without apply-now, force warns of the next boot rather than of a function already taken.
  Execute("hardware pci pcipassthru set", {{"device-id", "0000:00:03.0"}, {"enable", "true"}, {"force", "true"}});
  EXPECT_EQ(Warnings(), std::vector<std::string>{"warning: --force: PCI function 0000:00:03.0 goes to passthrough at "
                                                 "the next boot, though the host holds network interface 'eth0', up "
                                                 "with the default route"});
}

TEST_F(HostUseTest, UnusedFunctionsAndDisablingNeedNoForceAndWarnOfNothing) {
  for (const char *address : kUnused) {
    const auto output = Execute("hardware pci pcipassthru set", {{"device-id", address}, {"enable", "true"}});
    EXPECT_TRUE(output->GetErrorMessages().empty()) << address;
    EXPECT_TRUE(Warnings().empty()) << address;
    EXPECT_EQ(Configured(address), "vfio-pci");
  }
  for (const UseCase &each : kUsed) {
    // Each used function gets a record by hand, so the disable below has something to remove.
    // Disabling needs no force even while the host uses the function.
    host_.Write("etc/rivivodoz/passthrough/pci-" + std::string(each.address), "vfio-pci\n");
    const auto output = Execute("hardware pci pcipassthru set",
                                {{"device-id", each.address}, {"enable", "false"}, {"apply-now", "true"}});
    EXPECT_TRUE(output->GetErrorMessages().empty()) << each.address;
    EXPECT_TRUE(Warnings().empty()) << each.address;
    EXPECT_EQ(Configured(each.address), "(none)");
  }
}

TEST_F(HostUseTest, ListShowsTheUseInAHiddenField) {
  const auto output = Execute("hardware pci pcipassthru list");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  std::map<std::string, std::string> uses;
  for (const auto &row : Rows(output)) {
    const auto &record = static_cast<const MetaStruct &>(*row);
    uses[TextField(record, "Device ID")] = TextField(record, "Host Use");
  }
  std::map<std::string, std::string> expected;
  // Used functions show their use; unused ones show empty text. Comparing whole maps also proves
  // that no other function is listed.
  for (const UseCase &each : kUsed) expected[each.address] = each.use;
  for (const char *address : kUnused) expected[address] = "";
  EXPECT_EQ(uses, expected);
}

}  // namespace
