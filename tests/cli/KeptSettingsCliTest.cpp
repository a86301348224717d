// What the commands keep for boot, put back by rivivodoz-restore after a
// reboot. A fixture host stands in for the reboot: the kernel's files go back
// to what they held before the change, /etc keeps what the change recorded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/PciTree.h"
#include "support/Process.h"
#include "support/TempTree.h"
#include "support/UsbRecords.h"

namespace {

using TestSupport::ProcessResult;
using TestSupport::TempTree;

std::vector<std::string> HostSetting(const TempTree &host) { return {"RIVIVODOZ_SYSROOT=" + host.Path().string()}; }

ProcessResult Restore(const TempTree &host, const std::vector<std::string> &args = {}) {
  std::vector<std::string> argv{RIVIVODOZ_RESTORE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return TestSupport::RunCommand(argv, HostSetting(host));
}

ProcessResult RunOn(const TempTree &host, const std::vector<std::string> &args) {
  return TestSupport::RunProgram(args, HostSetting(host));
}

// Runs change, then puts every file of the kernel's it wrote back as it was.
void ChangeThenReboot(const TempTree &host, const std::vector<std::string> &change) {
  std::map<std::string, std::string> kernel = host.Contents();
  std::erase_if(kernel, [](const auto &file) { return !file.first.starts_with("sys/"); });
  const ProcessResult result = RunOn(host, change);
  ASSERT_EQ(result.status, 0) << result.err;
  for (const auto &[path, content] : kernel) host.Write(path, content);
}

std::string PolicyInForce(const TempTree &host) {
  const ProcessResult result = RunOn(host, {"hardware", "power", "policy", "get", "--formatter", "json"});
  return nlohmann::json::parse(result.out).value("Short Name", "");
}

// Every kind of power control: intel_pstate with and without preferences,
// acpi-cpufreq, and a platform profile over amd-pstate.
TEST(KeptSettings, ThePowerPolicyComesBackAfterAReboot) {
  struct Case {
    const char *host;
    std::function<void(const TempTree &)> prepare;
    std::string policy;
    std::string said;
  };
  const auto none = [](const TempTree &) {};
  const auto withoutPreferences = [](const TempTree &host) {
    for (const char *policy : {"policy0", "policy1"})
      std::filesystem::remove(host.Path() / "sys/devices/system/cpu/cpufreq" / policy /
                              "energy_performance_preference");
  };
  const Case cases[] = {
      {"power-intel-pstate", none, "performance", "power policy: performance set (was balanced)\n"},
      {"power-intel-pstate", withoutPreferences, "performance", "power policy: performance set (was low-power)\n"},
      {"power-acpi-cpufreq", none, "low-power", "power policy: low-power set (was balanced)\n"},
      {"power-platform-profile", none, "performance", "power policy: performance set (was low-power)\n"},
      {"power-platform-profile", none, "low-power", "power policy: low-power in force already\n"},
  };
  for (const Case &each : cases) {
    const TempTree host = TempTree::FromFixtureHost(each.host);
    each.prepare(host);
    ChangeThenReboot(host, {"hardware", "power", "policy", "set", "--short-name", each.policy});
    const ProcessResult restored = Restore(host);
    EXPECT_EQ(restored.err, each.said) << each.host;
    EXPECT_EQ(restored.status, 0) << each.host;
    EXPECT_EQ(PolicyInForce(host), each.policy) << each.host;
  }
}

TEST(KeptSettings, HyperthreadingComesBackAfterAReboot) {
  const TempTree host = TempTree::FromFixtureHost("one-cpu");
  const std::string control = "sys/devices/system/cpu/smt/control";
  host.Write(control, "on\n");
  ChangeThenReboot(host, {"hardware", "cpu", "global", "set", "--hyperthreading", "false"});
  ASSERT_EQ(host.Read(control), "on\n");
  ProcessResult restored = Restore(host);
  EXPECT_EQ(restored.err, "hyperthreading: switched off\n");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(host.Read(control), "off");
  restored = Restore(host);
  EXPECT_EQ(restored.err, "hyperthreading: off already\n");
}

// Each kept count is put back and said, one line each; a bad record fails the
// run without holding up the others.
TEST(KeptSettings, HugePagesComeBackAfterAReboot) {
  const TempTree host = TempTree::FromFixtureHost("memory-hugepages-2n");
  const std::string node1 = "sys/devices/system/node/node1/hugepages/hugepages-2048kB/nr_hugepages";
  ChangeThenReboot(host, {"hardware", "memory", "hugepages", "set", "--size", "2M", "--count", "16", "--node", "1"});
  ChangeThenReboot(host, {"hardware", "memory", "hugepages", "set", "--size", "1G", "--count", "4", "--node", "1"});
  ASSERT_EQ(host.Read(node1), "256\n");
  ProcessResult restored = Restore(host);
  EXPECT_EQ(restored.err,
            "huge pages: 16 pages of 2 MiB on node 1 set (was 256)\n"
            "huge pages: 4 pages of 1 GiB on node 1 in force already\n");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(host.Read(node1), "16");

  host.Write("etc/rivivodoz/hugepages/hugepages-2048kB-node0", "many\n");
  restored = Restore(host);
  EXPECT_EQ(restored.err,
            "huge pages: Cannot read /etc/rivivodoz/hugepages/hugepages-2048kB-node0: holds 'many', not a count of "
            "pages\n"
            "huge pages: 16 pages of 2 MiB on node 1 in force already\n"
            "huge pages: 4 pages of 1 GiB on node 1 in force already\n");
  EXPECT_EQ(restored.status, 1);
}

// Each setting is tried whatever became of the other; nothing stored,
// nothing said.
TEST(KeptSettings, WhatCannotComeBackIsSaidAndFailsTheRun) {
  const TempTree host = TempTree::FromFixtureHost("power-acpi-cpufreq");
  ProcessResult restored = Restore(host);
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(restored.status, 0);

  host.Write("etc/rivivodoz/power-policy", "performance\n");
  host.Write("etc/rivivodoz/hyperthreading", "maybe\n");
  host.Write("sys/devices/system/cpu/cpufreq/policy1/scaling_available_governors", "schedutil powersave\n");
  restored = Restore(host);
  EXPECT_EQ(restored.err,
            "power policy: CPU frequency policy1 offers no performance governor (it offers: schedutil powersave)\n"
            "hyperthreading: Cannot read /etc/rivivodoz/hyperthreading: holds 'maybe', none of on, off\n");
  EXPECT_EQ(restored.status, 1);

  const ProcessResult wrong = Restore(host, {"bogus"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("(--help says more)"), std::string::npos) << wrong.err;
  const ProcessResult help = Restore(host, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Puts back the settings that rivivodoz keeps under /etc/rivivodoz")) << help.out;
}

// An inventory command reads what is in force whatever its record holds: the
// stored field is empty, as with no record, and a warning names the record.
TEST(KeptSettings, ABadRecordHidesNothingButItselfFromTheInventory) {
  struct Case {
    const char *host;
    const char *record;
    const char *content;
    std::vector<std::string> command;
    const char *storedField;
    std::string warning;
  };
  const Case cases[] = {
      {"one-cpu",
       "etc/rivivodoz/hyperthreading",
       "yes\n",
       {"hardware", "cpu", "global", "get"},
       "Hyperthreading Stored",
       "rivivodoz: warning: Cannot read /etc/rivivodoz/hyperthreading: holds 'yes', none of on, off; "
       "Hyperthreading Stored is left empty\n"},
      {"power-acpi-cpufreq",
       "etc/rivivodoz/power-policy",
       "Balanced\n",
       {"hardware", "power", "policy", "get"},
       "Stored Short Name",
       "rivivodoz: warning: Cannot read /etc/rivivodoz/power-policy: holds 'Balanced', none of performance, "
       "balanced, low-power; Stored Short Name is left empty\n"},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.record);
    const TempTree host = TempTree::FromFixtureHost(each.host);
    const ProcessResult unset = RunOn(host, each.command);
    host.Write(each.record, each.content);
    const ProcessResult spoilt = RunOn(host, each.command);
    EXPECT_EQ(spoilt.status, 0);
    EXPECT_EQ(spoilt.out, unset.out);
    EXPECT_EQ(spoilt.err, each.warning);

    std::vector<std::string> json = each.command;
    json.insert(json.end(), {"--formatter", "json"});
    const ProcessResult machine = RunOn(host, json);
    EXPECT_EQ(machine.status, 0);
    EXPECT_EQ(machine.err, each.warning);
    std::filesystem::remove(host.Path() / each.record);
    EXPECT_EQ(machine.out, RunOn(host, json).out);
    EXPECT_EQ(nlohmann::json::parse(machine.out).value(each.storedField, "?"), "");
  }
}

// udev names the device that appeared; only a device a record keeps is
// passed through.
TEST(KeptSettings, AUsbDeviceComesBackWhenItAppears) {
  const TempTree host = TempTree::FromFixtureHost("usb");
  const std::string bind = "sys/bus/usb/drivers/usbip-host/bind";
  ChangeThenReboot(host, {"hardware", "usb", "passthrough", "device", "enable", "--device", "2:3:781:5567"});
  ASSERT_EQ(host.Read(bind), "");
  ProcessResult restored = Restore(host, {"usb", "1-1.6.1"});
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(host.Read(bind), "");
  restored = Restore(host, {"usb", "2-1.1"});
  EXPECT_EQ(restored.err, "usb passthrough: device 2-1.1 passed through\n");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(host.Read(bind), "2-1.1");

  restored = Restore(host, {"usb", "../2-1.1"});
  EXPECT_EQ(restored.err, "usb passthrough: Not the name of a USB device: '../2-1.1'\n");
  EXPECT_EQ(restored.status, 1);
}

// udev names the PCI function that appeared. Its record applies while the
// slot holds the card it was kept for; a record of an older version, which
// kept no ids, still applies. A card swapped in stays the host's.
TEST(KeptSettings, APciFunctionComesBackOnlyWhileItsSlotHoldsTheSameCard) {
  const std::string address = "0000:03:00.0";
  struct Case {
    const char *about;
    std::string record;  // empty: kept by pcipassthru set
    std::uint16_t deviceAfter;
    std::string said;
    int status;
    std::string override;
  };
  const Case cases[] = {
      {"kept by set", "", 0x10fb, "pci passthrough: function 0000:03:00.0 passed through\n", 0, "vfio-pci"},
      {"kept by an older version", "vfio-pci\n", 0x10fb, "pci passthrough: function 0000:03:00.0 passed through\n", 0,
       "vfio-pci"},
      {"another card in the slot", "", 0x1533,
       "pci passthrough: PCI function 0000:03:00.0 is 8086:1533, not the 8086:10fb its passthrough was kept for: left "
       "to the host (pci pcipassthru set renews or removes the configuration)\n",
       1, ""},
      {"a record the tool does not write", "vfio-pci\nvfio-pci\n", 0x10fb, "", 0, ""},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.about);
    const TempTree host;
    TestSupport::PciFunction function{.address = address, .driver = "ixgbe", .iommuGroup = 3, .resetMethod = "flr"};
    TestSupport::AddPciFunction(host, function);
    TestSupport::AddPciFunction(host, {.address = "0000:04:00.0", .driver = "vfio-pci"});
    host.Write("sys/bus/pci/drivers_probe", "");
    const std::string override = TestSupport::PciFunctionFolder(host, address) + "/driver_override";
    host.Write(override, "");
    if (each.record.empty())
      ChangeThenReboot(host, {"hardware", "pci", "pcipassthru", "set", "--device-id", address, "--enable", "true"});
    else
      host.Write("etc/rivivodoz/passthrough/pci-" + address, each.record);
    function.device = each.deviceAfter;  // the card in the slot after the reboot
    std::filesystem::remove_all(host.Path() / TestSupport::PciFunctionFolder(host, address));
    std::filesystem::remove(host.Path() / "sys/bus/pci/devices" / address);
    std::filesystem::remove(host.Path() / "sys/kernel/iommu_groups/3/devices" / address);
    TestSupport::AddPciFunction(host, function);
    host.Write(override, "");

    const ProcessResult restored = Restore(host, {"pci", address});
    EXPECT_EQ(restored.err, each.said);
    EXPECT_EQ(restored.status, each.status);
    EXPECT_EQ(host.Read(override), each.override);
  }
}

// A bus id is shown as messages show values: its first 64 bytes and its
// length.
TEST(KeptSettings, RestoreShortensTheBusIdItSays) {
  const TempTree host = TempTree::FromFixtureHost("usb");
  const std::string longest = "1-" + std::string(253, '1');  // as long as a file name may be
  const std::string tooLong = "1-" + std::string(10240, '1');
  const std::pair<std::string, std::string> cases[] = {
      {longest, "usb passthrough: No USB device " + longest.substr(0, 64) + "... (255 bytes)\n"},
      {tooLong, "usb passthrough: Not the name of a USB device: '" + tooLong.substr(0, 64) + "... (10242 bytes)'\n"},
  };
  for (const auto &[busId, said] : cases) {
    const ProcessResult restored = Restore(host, {"usb", busId});
    EXPECT_EQ(restored.err, said);
    EXPECT_EQ(restored.status, 1);
  }
}

// A record passes through the one device it names, if it holds usbip-host;
// restoring writes no record of its own. On the usb-shared-serial host, 2-1.1
// and 2-1.2 share their serial, 2-1.3 has one of its own.
TEST(KeptSettings, AUsbRecordBringsBackOnlyTheDeviceItNames) {
  struct Case {
    const char *about;
    std::map<std::string, std::string> records;
    const char *busId;
    std::string said;
    int status;
    std::string bound;  // what usbip-host's bind was given
  };
  const Case cases[] = {
      {"a port record, whatever the serial",
       {{"0781-5567-port-2-1.1", "usbip-host\n"}},
       "2-1.1",
       "usb passthrough: device 2-1.1 passed through\n",
       0,
       "2-1.1"},
      {"a serial record that two sticks present share",
       {{"0781-5567-serial-4C530001", "usbip-host\n"}},
       "2-1.2",
       "usb passthrough: USB device 2-1.2 left to the host: /etc/rivivodoz/usb-passthrough/0781-5567-serial-4C530001 "
       "names it and 2-1.1 alike (the same vendor, product and serial); enable the one to pass through while both are "
       "plugged in, to keep it by its port\n",
       1,
       ""},
      {"a record holding anything else",
       {{"0781-5567-serial-20060421", "disabled\n"}},
       "2-1.3",
       "usb passthrough: Cannot read /etc/rivivodoz/usb-passthrough/0781-5567-serial-20060421: holds 'disabled', none "
       "of usbip-host\n",
       1,
       ""},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.about);
    const TempTree host = TempTree::FromFixtureHost("usb-shared-serial");
    for (const auto &[name, content] : each.records) host.Write("etc/rivivodoz/usb-passthrough/" + name, content);
    const ProcessResult restored = Restore(host, {"usb", each.busId});
    EXPECT_EQ(restored.err, each.said);
    EXPECT_EQ(restored.status, each.status);
    EXPECT_EQ(host.Read("sys/bus/usb/drivers/usbip-host/bind"), each.bound);
    EXPECT_EQ(TestSupport::UsbRecords(host), each.records);
  }
}

// A record that cannot be written or removed takes the change back in the
// order the kernel accepts: usbip-host lets go of the device before another
// driver may take it, and its table keeps a claim on the device until its
// rebind hands the device over.
TEST(KeptSettings, AUsbChangeWhoseRecordFailsIsTakenBackInTheKernelsOrder) {
  const std::string usbipHost = "sys/bus/usb/drivers/usbip-host/";
  struct Case {
    std::vector<std::string> change;
    std::function<void(const TempTree &)> obstruct;
    std::string said;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {{"enable", "-d", "2:3:781:5567"},
       [](const TempTree &host) { host.Write("etc/rivivodoz/usb-passthrough", "not a folder"); },
       "Error enabling passthrough for usb device:2:3:781:5567Cannot open "
       "/etc/rivivodoz/usb-passthrough/0781-5567-port-2-1.1: Not a directory\n",
       {usbipHost + "match_busid add 2-1.1", "sys/bus/usb/drivers/usb/unbind 2-1.1", usbipHost + "bind 2-1.1",
        usbipHost + "unbind 2-1.1", usbipHost + "match_busid del 2-1.1", usbipHost + "rebind 2-1.1"}},
      // The device's driver link stands for the driver that the kernel gives
      // it at the rebind.
      {{"disable", "-d", "2:a:46d:c52b"},
       [](const TempTree &host) {
         host.Write("etc/rivivodoz/usb-passthrough/046d-c52b-port-2-1.2/in-the-way", "");
         std::filesystem::create_directory_symlink("../../drivers/usb",
                                                   host.Path() / "sys/bus/usb/devices/2-1.2/driver");
       },
       "Error disabling passthrough for usb device:2:a:46d:c52bCannot remove "
       "/etc/rivivodoz/usb-passthrough/046d-c52b-port-2-1.2: Is a directory\n",
       {usbipHost + "unbind 2-1.2", usbipHost + "match_busid del 2-1.2", usbipHost + "rebind 2-1.2",
        "sys/bus/usb/drivers/usb/unbind 2-1.2", usbipHost + "match_busid add 2-1.2", usbipHost + "bind 2-1.2"}},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.change.front());
    const TempTree host = TempTree::FromFixtureHost("usb");
    each.obstruct(host);
    std::vector<std::string> argv{RIVIVODOZ_PROGRAM, "hardware", "usb", "passthrough", "device"};
    argv.insert(argv.end(), each.change.begin(), each.change.end());
    const TestSupport::RecordedRun run = TestSupport::RunRecordingWrites(argv, HostSetting(host));
    EXPECT_EQ(run.result.err, each.said);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.writes, each.writes);
  }
}

// A change of a whole IOMMU group that fails part way, at a driver or at a
// record, binds back what it moved, last first, and keeps no record of it.
// (A fixture's driver link stays where it was: the real kernel's would lead
// to vfio-pci once probed.)
TEST(KeptSettings, AWholeGroupChangeThatFailsPartWayLeavesNothingChanged) {
  const TempTree host;  // where the functions' folders are
  TestSupport::AddDisplayCardGroup(host);
  const std::string display = TestSupport::PciFunctionFolder(host, "0000:01:00.0");
  const std::string audio = TestSupport::PciFunctionFolder(host, "0000:01:00.1");
  const std::string drivers = "sys/bus/pci/drivers/";
  const std::vector<std::string> displayMoved = {display + "/driver_override vfio-pci",
                                                 drivers + "amdgpu/unbind 0000:01:00.0",
                                                 "sys/bus/pci/drivers_probe 0000:01:00.0"};
  const std::vector<std::string> displayBack = {
      drivers + "amdgpu/unbind 0000:01:00.0", display + "/driver_override ", "",
      drivers + "amdgpu/bind 0000:01:00.0",   display + "/driver_override ", ""};
  struct Case {
    const char *about;
    std::string obstacle;  // made a folder
    std::string said;
    std::vector<std::string> writes;
  };
  std::vector<std::string> atTheDriver = displayMoved;
  atTheDriver.insert(atTheDriver.end(), displayBack.begin(), displayBack.end());
  std::vector<std::string> atTheRecord = displayMoved;
  atTheRecord.insert(
      atTheRecord.end(),
      {audio + "/driver_override vfio-pci", drivers + "snd_hda_intel/unbind 0000:01:00.1",
       "sys/bus/pci/drivers_probe 0000:01:00.1", drivers + "snd_hda_intel/unbind 0000:01:00.1",
       audio + "/driver_override ", "", drivers + "snd_hda_intel/bind 0000:01:00.1", audio + "/driver_override ", ""});
  atTheRecord.insert(atTheRecord.end(), displayBack.begin(), displayBack.end());
  const Case cases[] = {
      {"at the audio function's driver", audio + "/driver_override",
       "Unable to configure the PCI device: Cannot write /sys/bus/pci/devices/0000:01:00.1/driver_override: Is a "
       "directory\n",
       atTheDriver},
      {"at the audio function's record", "etc/rivivodoz/passthrough/pci-0000:01:00.1",
       "Unable to configure the PCI device: Cannot read /etc/rivivodoz/passthrough/pci-0000:01:00.1: not a regular "
       "file\n",
       atTheRecord},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.about);
    const TempTree scratch;
    TestSupport::AddDisplayCardGroup(scratch);
    std::filesystem::remove(scratch.Path() / each.obstacle);
    std::filesystem::create_directories(scratch.Path() / each.obstacle / "in-the-way");
    const TestSupport::RecordedRun run =
        TestSupport::RunRecordingWrites({RIVIVODOZ_PROGRAM, "hardware", "pci", "pcipassthru", "set", "--device-id",
                                         "0000:01:00.0", "--enable", "true", "--whole-group", "--apply-now"},
                                        HostSetting(scratch));
    EXPECT_EQ(run.result.err, each.said);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.writes, each.writes);
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "etc/rivivodoz/passthrough/pci-0000:01:00.0"));
  }
}

// Killed at any moment, a change leaves the record it found or the one it
// was asked for: never a part of one.
TEST(KeptSettings, AKilledSetLeavesTheOldRecordOrTheNew) {
  const TempTree host = TempTree::FromFixtureHost("power-acpi-cpufreq");
  const std::string record = "etc/rivivodoz/power-policy";
  std::mt19937 random(27);
  std::uniform_int_distribution<int> delay(0, 4000);
  std::string before;
  for (int round = 0; round < 100; ++round) {
    const std::string asked = round % 2 ? "performance" : "low-power";
    {
      TestSupport::BackgroundProgram set({"hardware", "power", "policy", "set", "--short-name", asked},
                                         HostSetting(host));
      usleep(static_cast<useconds_t>(delay(random)));
    }
    const std::string now = std::filesystem::exists(host.Path() / record) ? host.Read(record) : std::string();
    ASSERT_TRUE(now == before || now == asked + "\n") << "round " << round << ": '" << now << "'";
    before = now;
  }
}

}  // namespace

// The kernel makes a new count only by way of none, and autoprobe must be set
// before the virtual functions appear; at boot the count comes back by the
// same writes. A fixture file keeps only the last write, so the order is read
// from the recorder.
TEST(KeptSettings, AnSriovCountGoesByNoneAndComesBackAtBoot) {
  const TempTree host = TempTree::FromFixtureHost("pci-sriov");
  const std::string port = "sys/devices/pci0000:00/0000:00:1c.0/0000:04:00.1/";
  const TestSupport::RecordedRun set = TestSupport::RunRecordingWrites(
      {RIVIVODOZ_PROGRAM, "hardware", "pci", "sriov", "set", "-d", "04:00.1", "-n", "3", "--autoprobe", "false"},
      HostSetting(host));
  EXPECT_EQ(set.result.status, 0) << set.result.err;
  EXPECT_EQ(set.writes, (std::vector<std::string>{port + "sriov_drivers_autoprobe 0", port + "sriov_numvfs 0",
                                                  port + "sriov_numvfs 3"}));
  EXPECT_EQ(host.Read("etc/rivivodoz/sriov/pci-0000:04:00.1"), "3 8086:1521 autoprobe=off\n");

  host.Write(port + "sriov_numvfs", "0\n");
  host.Write(port + "sriov_drivers_autoprobe", "1\n");
  const TestSupport::RecordedRun boot =
      TestSupport::RunRecordingWrites({RIVIVODOZ_RESTORE_PROGRAM, "sriov", "0000:04:00.1"}, HostSetting(host));
  EXPECT_EQ(boot.result.status, 0);
  EXPECT_EQ(boot.result.err, "sriov: function 0000:04:00.1 virtual functions made\n");
  EXPECT_EQ(boot.writes, (std::vector<std::string>{port + "sriov_drivers_autoprobe 0", port + "sriov_numvfs 3"}));
  EXPECT_EQ(Restore(host, {"sriov", "0000:04:00.1"}).err,
            "sriov: function 0000:04:00.1 virtual functions in place already\n");
}

// The dry run takes the same words as the run, says what the run would do
// and changes nothing: the whole tree is the same after it.
TEST(KeptSettings, ADryRunSaysWhatItWouldDoAndChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
    int status;
  };
  const Case cases[] = {
      {{},
       "power policy /etc/rivivodoz/power-policy: balanced in force already\n"
       "hyperthreading /etc/rivivodoz/hyperthreading: would set off (now on)\n"
       "huge pages /etc/rivivodoz/hugepages/hugepages-2048kB-node0: 512 pages of 2 MiB on node 0 in force already\n"
       "huge pages /etc/rivivodoz/hugepages/hugepages-1048576kB-node1: would set 8 pages of 1 GiB on node 1 (now 4 "
       "pages of 1 GiB on node 1)\n",
       0},
      {{"usb", "2-1.1"},
       "usb passthrough /etc/rivivodoz/usb-passthrough/0781-5567-port-2-1.1: would set usbip-host (now usb)\n",
       0},
      {{"pci", "0000:04:00.2"},
       "pci passthrough /etc/rivivodoz/passthrough/pci-0000:04:00.2: would set vfio-pci 8086:1521 (now none "
       "8086:1521)\n",
       0},
      {{"sriov", "0000:04:00.1"},
       "sriov /etc/rivivodoz/sriov/pci-0000:04:00.1: cannot be put back: kept 3 8086:1521 autoprobe=on, in force 1 "
       "8086:1521 autoprobe=on\n",
       1},
      {{"resetmethod", "0000:04:00.1"},
       "reset method /etc/rivivodoz/reset-method/pci-0000:04:00.1: flr,bus 8086:1521 in force already\n",
       0},
      {{"resetmethod", "0000:06:00.0"},
       "reset method /etc/rivivodoz/reset-method/pci-0000:06:00.0: cannot be put back: kept flr 8086:1521, in force "
       "absent\n",
       1},
      {{"pci", "0000:04:00.0"}, "", 0},
      {{"usb"},
       "usage: rivivodoz-restore [--dry-run] [usb BUSID | pci ADDRESS | sriov ADDRESS | resetmethod ADDRESS] "
       "(--help says more)\n",
       2},
  };
  for (const Case &each : cases) {
    const TempTree host = TempTree::FromFixtureHost("kept-all");
    const std::map<std::string, std::string> before = host.Contents();
    std::vector<std::string> args{"--dry-run"};
    args.insert(args.end(), each.args.begin(), each.args.end());
    const ProcessResult dryRun = Restore(host, args);
    EXPECT_EQ(dryRun.err, each.said) << args.size();
    EXPECT_EQ(dryRun.status, each.status) << dryRun.err;
    EXPECT_EQ(host.Contents(), before) << dryRun.err;
  }
}

// What the dry run says it would set is what the run sets: after the run,
// the dry run finds it all in force.
TEST(KeptSettings, AfterTheRunTheDryRunFindsEverythingInForce) {
  const TempTree host = TempTree::FromFixtureHost("kept-all");
  ASSERT_EQ(Restore(host).status, 0);
  const ProcessResult dryRun = Restore(host, {"--dry-run"});
  EXPECT_EQ(dryRun.err,
            "power policy /etc/rivivodoz/power-policy: balanced in force already\n"
            "hyperthreading /etc/rivivodoz/hyperthreading: off in force already\n"
            "huge pages /etc/rivivodoz/hugepages/hugepages-2048kB-node0: 512 pages of 2 MiB on node 0 in force "
            "already\n"
            "huge pages /etc/rivivodoz/hugepages/hugepages-1048576kB-node1: 8 pages of 1 GiB on node 1 in force "
            "already\n");
  EXPECT_EQ(dryRun.status, 0);
}
