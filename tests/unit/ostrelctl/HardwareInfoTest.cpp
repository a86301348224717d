/*
 * Checks HardwareInfoImpl against a copy of a fixture host tree, which ScopedHost makes the host
 * root for each test. Files are rewritten or removed between calls to steer which source each
 * result comes from. A host with no DMI folder makes every operation fail with the same message.
 * An unprivileged child process shows that root-only files give empty or zero values rather than
 * failing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ostrelctl/platform/HardwareInfoImpl.h"
#include "support/HalvoMessage.h"
#include "support/SmbiosTable.h"
#include "support/TempTree.h"
#include "support/Unprivileged.h"

namespace {

using Halvo::Hardware::Uuid;
using OstrelCtl::Hardware::HardwareInfoImpl;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::SmbiosTable;
using TestSupport::TempTree;

const char kDmi[] = "sys/class/dmi/id/";
const char kTable[] = "sys/firmware/dmi/tables/DMI";
const char kEntryPoint[] = "sys/firmware/dmi/tables/smbios_entry_point";
const Uuid kTableUuid = {0x44, 0x45, 0x4c, 0x4c, 0x30, 0x00, 0x10, 0x31,
                         0x80, 0x52, 0xb4, 0xc0, 0x4f, 0x4b, 0x44, 0x32};
// product_uuid of the 48amd64 fixture, in table order for SMBIOS 2.6 and later.
const Uuid kFixtureUuid = {0xd0, 0x44, 0x88, 0x00, 0x14, 0x22, 0x11, 0xdf,
                           0xb8, 0x9f, 0xf5, 0x0f, 0x71, 0x5b, 0x14, 0xe8};

// Members are built in declaration order, so setting_ gets host_'s path and is released before
// host_ is.
class HardwareInfoTest : public ::testing::Test {
 protected:
  TempTree host_ = TempTree::FromFixtureHost("platform-48amd64-4pa2n6c");
  ScopedHost setting_{host_.Path()};
};

TEST_F(HardwareInfoTest, ReadsThePlatformTextsWithoutTheirLineEnds) {
  HardwareInfoImpl hardware;
  EXPECT_EQ(hardware.GetProductName(), "DRACHMA");
  EXPECT_EQ(hardware.GetVendorName(), "AMD");
  EXPECT_EQ(hardware.GetSerialNumber(), "0123456789");
  // These changes come after hardware was built yet are still seen, so the enclosure record is
  // read on the first GetEnclosureInfo call and the same object is handed back after that. The
  // tag's trailing space and line end are both dropped.
  host_.Write(std::string(kDmi) + "chassis_asset_tag", "Rack 7 \n");
  std::filesystem::remove(host_.Path() / kDmi / "chassis_serial");  // firmware without one
  const Halvo::Hardware::EnclosureInfo &enclosure = hardware.GetEnclosureInfo();
  EXPECT_EQ(enclosure.serialNumber, "");
  EXPECT_EQ(enclosure.assetTag, "Rack 7");
  EXPECT_EQ(&hardware.GetEnclosureInfo(), &enclosure);
}

TEST_F(HardwareInfoTest, TakesTheUuidFromTheTableElseFromTheKernelsText) {
  EXPECT_EQ(HardwareInfoImpl().GetUuid(), kFixtureUuid);  // no entry point: 2.6 or later

  // The file is 8 header bytes plus 23 zeros, 31 in all. Once it is there, the kernel's text comes
  // back with its first three fields byte-reversed, so d0 44 88 00 becomes 00 88 44 d0.
  host_.Write(kEntryPoint, std::string("_SM_\x95\x1f\x02\x05", 8) + std::string(23, '\0'));
  EXPECT_EQ(HardwareInfoImpl().GetUuid(),
            (Uuid{0x00, 0x88, 0x44, 0xd0, 0x22, 0x14, 0xdf, 0x11, 0xb8, 0x9f, 0xf5, 0x0f, 0x71, 0x5b, 0x14, 0xe8}));

  // A system structure in the table wins over the kernel's text.
  host_.Write(kTable, SmbiosTable().Add(0, "").AddSystem(kTableUuid).Bytes());
  EXPECT_EQ(HardwareInfoImpl().GetUuid(), kTableUuid);

  // With no system structure, an empty product_uuid gives a value-initialised Uuid, while the
  // malformed text below throws with that text quoted.
  host_.Write(kTable, SmbiosTable().Add(0, "").Bytes());  // a table without a system structure
  host_.Write(std::string(kDmi) + "product_uuid", "\n");
  EXPECT_EQ(HardwareInfoImpl().GetUuid(), Uuid{});

  host_.Write(std::string(kDmi) + "product_uuid", "not-a-uuid\n");
  EXPECT_EQ(HalvoMessageOf([] { HardwareInfoImpl().GetUuid(); }),
            "Cannot read /sys/class/dmi/id/product_uuid: \"not-a-uuid\" is not a UUID");
}

// True if any one source shows it: the device node, a dev file under the sysfs ipmi class, or a
// type-38 table structure. An empty class folder does not count, nor does an empty type-38
// structure placed behind a type-127 one.
TEST_F(HardwareInfoTest, IpmiIsSupportedWhenAnySourceShowsIt) {
  const std::pair<std::function<void(const TempTree &)>, bool> cases[] = {
      {[](const TempTree &) {}, false},
      {[](const TempTree &host) { host.Write("dev/ipmi0", ""); }, true},
      {[](const TempTree &host) { host.Write("sys/class/ipmi/ipmi0/dev", "239:0\n"); }, true},
      {[](const TempTree &host) { std::filesystem::create_directories(host.Path() / "sys/class/ipmi"); }, false},
      {[](const TempTree &host) { host.Write(kTable, SmbiosTable().Add(38, std::string(12, '\0')).Bytes()); }, true},
      {[](const TempTree &host) { host.Write(kTable, SmbiosTable().Add(127, "").Add(38, "").Bytes()); }, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh tree per case keeps the files of one case out of the next.
    TempTree host = TempTree::FromFixtureHost("platform-48amd64-4pa2n6c");
    ScopedHost setting(host.Path());
    cases[i].first(host);
    EXPECT_EQ(HardwareInfoImpl().IsIpmiSupported(), cases[i].second) << "case " << i;
  }
}

// The table and device node exist, yet every operation fails on the missing DMI folder, the UUID
// and IPMI ones included.
TEST_F(HardwareInfoTest, AHostWithoutDmiFailsEveryPlatformOperation) {
  TempTree bare;
  bare.Write(kTable, SmbiosTable().AddSystem(kTableUuid).Bytes());
  bare.Write("dev/ipmi0", "");
  ScopedHost setting(bare.Path());
  HardwareInfoImpl hardware;
  const std::function<void()> operations[] = {
      [&] { hardware.GetUuid(); },         [&] { hardware.GetProductName(); },  [&] { hardware.GetVendorName(); },
      [&] { hardware.GetSerialNumber(); }, [&] { hardware.IsIpmiSupported(); }, [&] { hardware.GetEnclosureInfo(); },
  };
  for (const auto &operation : operations)
    EXPECT_EQ(HalvoMessageOf(operation), "Cannot open /sys/class/dmi/id: No such file or directory");
}

// Linux lets only root read the serial numbers, the UUID and the raw table.
TEST_F(HardwareInfoTest, AnOrdinaryUserSeesThePublicIdentityOnly) {
  host_.Write(kTable, SmbiosTable().AddSystem(kTableUuid).Bytes());
  host_.Write(std::string(kDmi) + "chassis_serial", "CH-1\n");
  for (const std::string &rootOnly : {std::string(kTable), std::string(kDmi) + "product_serial",
                                      std::string(kDmi) + "chassis_serial", std::string(kDmi) + "product_uuid"})
    std::filesystem::permissions(host_.Path() / rootOnly, std::filesystem::perms::owner_read);
  TestSupport::OpenToEveryone(host_.Path());
  // The child drops privileges, so the root-only serials read as empty and the UUID as all zeros,
  // while the product name is still read.
  EXPECT_EXIT(
      {
        TestSupport::BecomeUnprivileged();
        HardwareInfoImpl hardware;
        std::fprintf(stderr, "product=%s serial=[%s] enclosure=[%s] zero-uuid=%d\n", hardware.GetProductName().c_str(),
                     hardware.GetSerialNumber().c_str(), hardware.GetEnclosureInfo().serialNumber.c_str(),
                     hardware.GetUuid() == Uuid{});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "product=DRACHMA serial=\\[\\] enclosure=\\[\\] zero-uuid=1");
}

}  // namespace
