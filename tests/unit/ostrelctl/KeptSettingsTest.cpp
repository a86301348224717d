// Every kind of kept setting beside the value in force, on a host with one
// of each: some in force, some drifted, some that the restore would leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ostrelctl/kept/KeptSettings.h"
#include "support/TempTree.h"

namespace {

using OstrelCtl::Hardware::KeptSetting;
using OstrelCtl::Hardware::ListKeptSettings;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// "setting|record|kept|in force|drift|restorable|restored by".
std::string Row(const KeptSetting &setting) {
  return setting.setting + "|" + setting.record + "|" + setting.kept + "|" + setting.inForce + "|" +
         (setting.drift ? "drift" : "same") + "|" + (setting.restorable ? "restorable" : "left") + "|" +
         setting.restoredBy;
}

// Turns each setting into its Row so that a whole listing compares as one vector of text.
std::vector<std::string> Rows(const std::vector<KeptSetting> &settings) {
  std::vector<std::string> rows;
  for (const KeptSetting &setting : settings) rows.push_back(Row(setting));
  return rows;
}

// Each test in this fixture works on a copy of the kept-all host, set as the host root for the
// test's length.
class KeptSettingsTest : public ::testing::Test {
 protected:
  TempTree host_ = TempTree::FromFixtureHost("kept-all");
  ScopedHost setting_{host_.Path()};
};

TEST_F(KeptSettingsTest, ListsEveryKindWithItsDrift) {
  const char unit[] = "rivivodoz-restore.service";
  const char pci[] = "90-rivivodoz-passthrough.rules";
  const char usb[] = "91-rivivodoz-usb-passthrough.rules";
  // Rows come grouped by kind in this order. restoredBy is the restore unit for power policy,
  // hyperthreading and huge pages, the USB rules for USB passthrough, and the PCI rules for PCI
  // passthrough, SR-IOV and reset method. Something kept for a device absent from the host, such
  // as the serial-keyed USB device or function 06:00.0, is drift that the restore leaves.
  const std::vector<std::string> expected = {
      std::string("power policy|/etc/rivivodoz/power-policy|balanced|balanced|same|restorable|") + unit,
      std::string("hyperthreading|/etc/rivivodoz/hyperthreading|off|on|drift|restorable|") + unit,
      std::string("huge pages|/etc/rivivodoz/hugepages/hugepages-2048kB-node0|512 pages of 2 MiB on node 0|"
                  "512 pages of 2 MiB on node 0|same|restorable|") +
          unit,
      std::string("huge pages|/etc/rivivodoz/hugepages/hugepages-1048576kB-node1|8 pages of 1 GiB on node 1|"
                  "4 pages of 1 GiB on node 1|drift|restorable|") +
          unit,
      std::string("usb passthrough|/etc/rivivodoz/usb-passthrough/046d-c52b-port-2-1.2|usbip-host|usbip-host|same|"
                  "restorable|") +
          usb,
      std::string("usb passthrough|/etc/rivivodoz/usb-passthrough/0781-5567-port-2-1.1|usbip-host|usb|drift|"
                  "restorable|") +
          usb,
      std::string("usb passthrough|/etc/rivivodoz/usb-passthrough/0781-5567-serial-4C5300099|usbip-host|absent|"
                  "drift|left|") +
          usb,
      std::string("pci passthrough|/etc/rivivodoz/passthrough/pci-0000:04:00.2|vfio-pci 8086:1521|none 8086:1521|"
                  "drift|restorable|") +
          pci,
      std::string("pci passthrough|/etc/rivivodoz/passthrough/pci-0000:04:10.4|vfio-pci 8086:1521|"
                  "vfio-pci 8086:1521|same|restorable|") +
          pci,
      std::string("sriov|/etc/rivivodoz/sriov/pci-0000:04:00.0|2 8086:1521 autoprobe=on|2 8086:1521 autoprobe=on|"
                  "same|restorable|") +
          pci,
      // Other virtual functions in place: the restore leaves them.
      std::string("sriov|/etc/rivivodoz/sriov/pci-0000:04:00.1|3 8086:1521 autoprobe=on|1 8086:1521 autoprobe=on|"
                  "drift|left|") +
          pci,
      std::string("reset method|/etc/rivivodoz/reset-method/pci-0000:04:00.0|flr 8086:1521|flr,bus 8086:1521|"
                  "drift|restorable|") +
          pci,
      std::string("reset method|/etc/rivivodoz/reset-method/pci-0000:04:00.1|flr,bus 8086:1521|flr,bus 8086:1521|"
                  "same|restorable|") +
          pci,
      std::string("reset method|/etc/rivivodoz/reset-method/pci-0000:06:00.0|flr 8086:1521|absent|drift|left|") + pci,
  };
  EXPECT_EQ(Rows(ListKeptSettings()), expected);
}

// A record the tool did not write is one setting with drift, its reason
// where the kept value would be; the others are listed all the same.
TEST(KeptSettings, AnUnreadableRecordIsASettingWithDrift) {
  struct Case {
    const char *record;
    const char *holds;
    const char *kept;
    const char *inForce;
  };
  // The reason takes the place of whichever side failed. A bad record fills kept, while a record
  // name that is no PCI address keeps its value and fills inForce.
  const Case cases[] = {
      {"etc/rivivodoz/hyperthreading", "maybe\n",
       "Cannot read /etc/rivivodoz/hyperthreading: holds 'maybe', none of on, off", "on"},
      {"etc/rivivodoz/sriov/pci-0000:04:00.0", "two\n",
       "Cannot read /etc/rivivodoz/sriov/pci-0000:04:00.0: holds 'two', not a virtual function count",
       "2 8086:1521 autoprobe=on"},
      {"etc/rivivodoz/passthrough/pci-0000:04:10.4", "igb\n",
       "Cannot read /etc/rivivodoz/passthrough/pci-0000:04:10.4: holds 'igb', not a passthrough", "vfio-pci 8086:1521"},
      {"etc/rivivodoz/passthrough/pci-zz", "vfio-pci\n", "vfio-pci", "not the address of a PCI function: 'zz'"},
  };
  for (const Case &each : cases) {
    // Each case gets a fresh copy of the fixture, so earlier writes do not carry over.
    const TempTree host = TempTree::FromFixtureHost("kept-all");
    const ScopedHost setting(host.Path());
    host.Write(each.record, each.holds);
    const std::vector<KeptSetting> settings = ListKeptSettings();
    const auto found = std::find_if(settings.begin(), settings.end(), [&](const KeptSetting &kept) {
      // Records are reported as absolute paths with a leading slash, while the tree is written
      // relative to its root.
      return kept.record == std::string("/") + each.record;
    });
    ASSERT_NE(found, settings.end()) << each.record;
    EXPECT_EQ(found->kept, each.kept);
    EXPECT_EQ(found->inForce, each.inForce);
    EXPECT_TRUE(found->drift);
    EXPECT_FALSE(found->restorable);
    // The fixture's 14 settings stay listed beside the broken one; the pci-zz record adds a
    // fifteenth, hence at least 14.
    EXPECT_GE(settings.size(), 14U) << each.record;
  }
}

// Hyperthreading forced off at boot cannot be switched on by the restore.
TEST(KeptSettings, WhatTheKernelKeepsAsItIsCannotBePutBack) {
  const TempTree host = TempTree::FromFixtureHost("kept-all");
  const ScopedHost setting(host.Path());
  // Index 1 is the hyperthreading row, the second kind in listing order. forceoff shows in force
  // as off and turns the row from restorable to left.
  host.Write("etc/rivivodoz/hyperthreading", "on\n");
  host.Write("sys/devices/system/cpu/smt/control", "forceoff\n");
  const KeptSetting hyperthreading = ListKeptSettings()[1];
  EXPECT_EQ(Row(hyperthreading),
            "hyperthreading|/etc/rivivodoz/hyperthreading|on|off|drift|left|"
            "rivivodoz-restore.service");
}

TEST(KeptSettings, NothingKeptListsNothing) {
  // A host with no kept records lists nothing rather than failing.
  const TempTree bare = TempTree::FromFixtureHost("pci-sriov");
  const ScopedHost setting(bare.Path());
  EXPECT_TRUE(ListKeptSettings().empty());
}

}  // namespace
