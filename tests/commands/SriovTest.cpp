// hardware pci sriov list|set and the boot's restore of the kept count, on a
// copy of a host with two SR-IOV ports: 04:00.0 with a VF the host's network
// uses (10.0, eth4 with the default route) and a VF a guest holds (10.4, its
// vfio group open), 04:00.1 with one free VF, 04:00.2 without a driver.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/pci/Sriov.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaStruct;
using OstrelCtl::Hardware::Sriov;
using TestSupport::Execute;
using TestSupport::IntField;
using TestSupport::ScopedHost;
using TestSupport::TempTree;
using TestSupport::TextField;

// The sysfs directory of port 04:00.1 beneath the fixture's host root.
const char kPort1[] = "sys/devices/pci0000:00/0000:00:1c.0/0000:04:00.1/";
// The file where a set keeps the count for the boot's restore, holding "count vendor:device
// autoprobe=on|off".
const char kPort1Record[] = "etc/rivivodoz/sriov/pci-0000:04:00.1";

class SriovTest : public ::testing::Test {
 protected:
  std::shared_ptr<Kestrix::CallSpec::Output> Set(const std::string &device, const std::string &count,
                                                 bool force = false) {
    // "force" is appended only when true, so a default call leaves the option out entirely rather
    // than passing false.
    TestSupport::Parameters parameters{{"device-id", device}, {"vf-count", count}};
    if (force) parameters.push_back({"force", "true"});
    return Execute("hardware pci sriov set", parameters);
  }
  std::string Kept() const {
    // Absence is returned as "(none)", so a missing record can be compared as a string alongside
    // real contents.
    return std::filesystem::exists(host_.Path() / kPort1Record) ? host_.Read(kPort1Record) : "(none)";
  }

  // Members are initialized in declaration order: host_ must be copied from the "pci-sriov"
  // fixture before root_ takes its path. Each test gets a fresh copy, so writes never leak between
  // tests.
  TempTree host_ = TempTree::FromFixtureHost("pci-sriov");
  ScopedHost root_{host_.Path()};
};

TEST_F(SriovTest, ListsEachPhysicalFunctionWithItsVirtualFunctions) {
  const auto output = Execute("hardware pci sriov list");
  ASSERT_TRUE(output->GetErrorMessages().empty());
  std::vector<std::string> rows;
  for (const auto &row : TestSupport::RootItems(output)) {
    const auto &record = static_cast<const MetaStruct &>(*row);
    rows.push_back(TextField(record, "Device ID") + " " + TextField(record, "Driver") + " " +
                   std::to_string(IntField(record, "Current VF Count")) + "/" +
                   std::to_string(IntField(record, "Total VF Count")));
  }
  // Each row reads "address driver current/total". 04:00.2 has no driver, which leaves two spaces.
  EXPECT_EQ(rows, (std::vector<std::string>{"0000:04:00.0 igb 2/7", "0000:04:00.1 igb 1/7", "0000:04:00.2  0/7"}));
}

// The kernel refuses one count over another: the old virtual functions go first.
TEST_F(SriovTest, SetGoesByNoneKeepsTheCountAndBootPutsItBack) {
  const auto output = Set("04:00.1", "3");
  ASSERT_TRUE(output->GetErrorMessages().empty()) << output->GetErrorMessages().front();
  EXPECT_EQ(host_.Read(std::string(kPort1) + "sriov_numvfs"), "3");
  // The kept record pairs the count with the device's vendor:device id, which Restore later checks
  // against the card.
  EXPECT_EQ(Kept(), "3 8086:1521 autoprobe=on\n");

  // Zeroing the count stands in for a reboot. The first Restore writes 3 back and reports Now; the
  // second finds 3 already there and reports Already.
  host_.Write(std::string(kPort1) + "sriov_numvfs", "0\n");
  EXPECT_EQ(Sriov().Restore("0000:04:00.1"), Sriov::Restored::Now);
  EXPECT_EQ(host_.Read(std::string(kPort1) + "sriov_numvfs"), "3");
  EXPECT_EQ(Sriov().Restore("0000:04:00.1"), Sriov::Restored::Already);

  // A count of 0 with autoprobe off writes 0 to sriov_drivers_autoprobe and removes the record, so
  // Restore then reports NothingKept.
  ASSERT_TRUE(Execute("hardware pci sriov set", {{"device-id", "04:00.1"}, {"vf-count", "0"}, {"autoprobe", "false"}})
                  ->GetErrorMessages()
                  .empty());
  EXPECT_EQ(host_.Read(std::string(kPort1) + "sriov_drivers_autoprobe"), "0");
  EXPECT_EQ(Kept(), "(none)");
  EXPECT_EQ(Sriov().Restore("0000:04:00.1"), Sriov::Restored::NothingKept);
}

// A count the boot would not put back is no change: it goes with its record.
TEST_F(SriovTest, ACountThatCannotBeKeptIsTakenBack) {
  // A directory at the record's path keeps the record from being written. The set must then fail
  // with one message naming the record, and the port must hold its single VF again.
  std::filesystem::create_directories(host_.Path() / kPort1Record / "in-the-way");
  const auto output = Set("04:00.1", "3");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  ASSERT_EQ(output->GetErrorMessages().size(), 1U);
  EXPECT_NE(output->GetErrorMessages().front().find("pci-0000:04:00.1"), std::string::npos);
  EXPECT_EQ(host_.Read(std::string(kPort1) + "sriov_numvfs"), "1");
}

std::string RestoreFailure(const std::string &address) {
  // Restore's return value is dropped. Only a thrown HalvoException yields text; a plain return
  // yields "(none)".
  try {
    Sriov().Restore(address);
  } catch (const Halvo::Lib::HalvoException &error) {
    return error.what();
  }
  return "(none)";
}

TEST_F(SriovTest, RestorePassesOverACountKeptForAnotherCard) {
  // The record names 8086:10fb, but the card is 8086:1521, so Restore throws and leaves the "0\n"
  // just written untouched. A record with an autoprobe value other than on/off is refused the same
  // way.
  host_.Write(kPort1Record, "2 8086:10fb autoprobe=on\n");
  host_.Write(std::string(kPort1) + "sriov_numvfs", "0\n");
  EXPECT_EQ(RestoreFailure("0000:04:00.1"),
            "PCI function 0000:04:00.1 is 8086:1521, not the 8086:10fb its virtual functions were kept for: left as "
            "it is (pci sriov set renews or removes the record)");
  EXPECT_EQ(host_.Read(std::string(kPort1) + "sriov_numvfs"), "0\n");
  host_.Write(kPort1Record, "2 8086:1521 autoprobe=maybe\n");
  EXPECT_NE(RestoreFailure("0000:04:00.1").find("holds '2 8086:1521 autoprobe=maybe', not a virtual function count"),
            std::string::npos);
  EXPECT_EQ(host_.Read(std::string(kPort1) + "sriov_numvfs"), "0\n");
}

TEST_F(SriovTest, SetRefusesWhatTheKernelWouldNotDoOrWhatIsInUse) {
  const std::string prefix = "Unable to set the virtual functions: ";
  struct Case {
    std::string device;
    std::string count;
    bool force;
    std::string message;
  };
  // Each case is refused before anything is written, which the checks after the loop confirm for
  // 04:00.0 and the record. For 04:00.0 the message is identical with force, because a guest's
  // open vfio group does not give way to --force.
  const Case cases[] = {
      {"xyz", "1", false,
       "Invalid format for PCI device ID xyz; expected [segment:]bus:device.function in hexadecimal, as "
       "0000:0a:00.0 or 0a:00.0 (see: rivivodoz hardware pci sriov list)"},
      {"0000:09:00.0", "1", false, prefix + "No PCI function 0000:09:00.0 on this host"},
      {"0000:05:00.0", "1", false,
       prefix + "PCI function 0000:05:00.0 has no SR-IOV: it cannot make virtual functions"},
      {"0000:04:00.2", "1", false,
       prefix + "PCI function 0000:04:00.2 has no driver: the kernel makes virtual functions only through the "
                "physical function's driver (bind it first)"},
      {"0000:04:00.1", "8", false, prefix + "PCI function 0000:04:00.1 offers 0 to 7 virtual functions, not 8"},
      {"0000:04:00.0", "1", false,
       "PCI function 0000:04:00.0 has virtual functions in use: VF 0000:04:10.0: network interface 'eth4', up "
       "with the default route; VF 0000:04:10.4: its vfio group is open (a virtual machine uses it); stop the "
       "virtual machine first"},
      {"0000:04:00.0", "1", true,
       "PCI function 0000:04:00.0 has virtual functions in use: VF 0000:04:10.0: network interface 'eth4', up "
       "with the default route; VF 0000:04:10.4: its vfio group is open (a virtual machine uses it); stop the "
       "virtual machine first"},
  };
  for (const Case &each : cases) {
    const auto output = Set(each.device, each.count, each.force);
    EXPECT_EQ(output->GetRootObject(), nullptr) << each.device;
    EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{each.message});
  }
  EXPECT_EQ(host_.Read("sys/devices/pci0000:00/0000:00:1c.0/0000:04:00.0/sriov_numvfs"), "2\n");
  EXPECT_EQ(Kept(), "(none)");
}

// Only the host's own use gives way to --force; the warning names what went.
TEST_F(SriovTest, ForceTakesVirtualFunctionsTheHostUsesButNoGuests) {
  // Removing this fixture entry leaves the VF at 04:10.4 out of the refusal below, so only the
  // host's own use of eth4 remains. That is the case --force may override.
  std::filesystem::remove(host_.Path() / "proc/4242/fd/5");
  const std::string numvfs = "sys/devices/pci0000:00/0000:00:1c.0/0000:04:00.0/sriov_numvfs";
  const auto refused = Set("0000:04:00.0", "1");
  EXPECT_EQ(refused->GetErrorMessages(),
            std::vector<std::string>{"PCI function 0000:04:00.0 has virtual functions in use: VF 0000:04:10.0: "
                                     "network interface 'eth4', up with the default route; free them first, or "
                                     "pass --force"});
  EXPECT_EQ(host_.Read(numvfs), "2\n");
  // ExecuteLogging also captures logged lines. The forced set must succeed, write 1, and log
  // exactly one warning naming the VF and what the host held on it.
  const auto logged = TestSupport::ExecuteLogging(
      "hardware pci sriov set", {{"device-id", "0000:04:00.0"}, {"vf-count", "1"}, {"force", "true"}});
  EXPECT_TRUE(logged.output->GetErrorMessages().empty());
  EXPECT_EQ(host_.Read(numvfs), "1");
  EXPECT_EQ(logged.logged, std::vector<std::string>{"warning: --force: virtual function 0000:04:10.0 was taken from "
                                                    "the host, which held network interface 'eth4', up with the "
                                                    "default route"});
}

}  // namespace
