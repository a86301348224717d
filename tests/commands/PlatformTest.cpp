// hardware memory get and hardware platform get.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/SmbiosTable.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaStruct;
using TestSupport::Execute;
using TestSupport::FieldNames;
using TestSupport::IntField;
using TestSupport::ScopedHost;
using TestSupport::TempTree;
using TestSupport::TextField;

// The fixture host supplies every file the command reads, and ScopedHost points the command at it
// only for the scope of this test.
TEST(MemoryGet, ReportsSizesInBytesAndTheNodeCount) {
  const TempTree host = TempTree::FromFixtureHost("platform-32em64t-2n8c");
  ScopedHost setting(host.Path());
  const auto output = Execute("hardware memory get");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto memory = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->GetName(), "Memory");
  // Field order is part of the result, so the vector must match exactly; Transparent Huge Pages is
  // named here but its value is not checked.
  EXPECT_EQ(FieldNames(*memory), (std::vector<std::string>{"Physical Memory", "Reliable Memory", "NUMA Node Count",
                                                           "Transparent Huge Pages"}));
  // The expected value is written as 32836008 multiplied by 1024, so a result left in units of
  // 1024 bytes would fail.
  EXPECT_EQ(IntField(*memory, "Physical Memory"), 32836008ll * 1024);
  EXPECT_EQ(IntField(*memory, "Reliable Memory"), 0);
  EXPECT_EQ(IntField(*memory, "NUMA Node Count"), 2);
}

TEST(MemoryGet, AHostFailureGivesOneMessageAndNoResult) {
  // A default TempTree starts empty, so /proc/meminfo is absent and the failure must come out as
  // exactly one message with a null root object.
  const TempTree host;
  ScopedHost setting(host.Path());
  const auto output = Execute("hardware memory get");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to query memory: Cannot open /proc/meminfo: No such file or directory"});
}

TEST(PlatformGet, ReportsTheFirmwaresIdentity) {
  const TempTree host = TempTree::FromFixtureHost("platform-48amd64-4pa2n6c");
  // These writes land on the fixture copy before the host is selected; the trailing newline must
  // be trimmed for BIOS Asset Tag to read 'Rack 7'.
  host.Write("sys/class/dmi/id/chassis_asset_tag", "Rack 7\n");
  // An empty dev/ipmi0 file is enough for IPMI Supported to come out true.
  host.Write("dev/ipmi0", "");
  ScopedHost setting(host.Path());
  const auto output = Execute("hardware platform get");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  auto platform = std::dynamic_pointer_cast<MetaStruct>(output->GetRootObject());
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->GetName(), "PlatformGet");
  EXPECT_EQ(FieldNames(*platform),
            (std::vector<std::string>{"UUID", "Product Name", "Vendor Name", "Serial Number", "Enclosure Serial Number",
                                      "BIOS Asset Tag", "IPMI Supported"}));
  EXPECT_EQ(TextField(*platform, "UUID"),
            "0xd0 0x44 0x88 0x0 0x14 0x22 0x11 0xdf 0xb8 0x9f 0xf5 0xf 0x71 0x5b 0x14 0xe8");
  EXPECT_EQ(TextField(*platform, "Product Name"), "DRACHMA");
  EXPECT_EQ(TextField(*platform, "Vendor Name"), "AMD");
  EXPECT_EQ(TextField(*platform, "Serial Number"), "0123456789");
  // A field with no value is still present, as an empty string rather than missing from the
  // struct.
  EXPECT_EQ(TextField(*platform, "Enclosure Serial Number"), "");
  EXPECT_EQ(TextField(*platform, "BIOS Asset Tag"), "Rack 7");
  EXPECT_TRUE(std::dynamic_pointer_cast<MetaBool>(platform->GetField("IPMI Supported"))->GetValue());
}

TEST(PlatformGet, PrintsEachUuidByteInHexadecimalWithoutPadding) {
  // Each byte prints as 0x plus lowercase hex with no leading zero, so 10 gives 0xa, and 0xb stays
  // 0xb rather than 0x0b.
  const std::pair<Halvo::Hardware::Uuid, std::string> cases[] = {
      {{}, "0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0"},
      {{10, 0xff, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa0, 0xb, 0xc, 0xd},
       "0xa 0xff 0x10 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0x9 0xa0 0xb 0xc 0xd"},
  };
  for (const auto &[uuid, text] : cases) {
    const TempTree host = TempTree::FromFixtureHost("platform-32em64t-2n8c");
    // The DMI table is replaced with a synthetic SMBIOS table built with a system entry carrying
    // this UUID, so the printed UUID comes from that table rather than the fixture's.
    host.Write("sys/firmware/dmi/tables/DMI", TestSupport::SmbiosTable().AddSystem(uuid).Bytes());
    ScopedHost setting(host.Path());
    auto platform = std::dynamic_pointer_cast<MetaStruct>(Execute("hardware platform get")->GetRootObject());
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(TextField(*platform, "UUID"), text);
  }
}

// With no DMI directory the single error message must name /sys/class/dmi/id, and no partial
// result is returned.
TEST(PlatformGet, AHostWithoutDmiGivesOneMessageAndNoResult) {
  const TempTree host;
  ScopedHost setting(host.Path());
  const auto output = Execute("hardware platform get");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(
      output->GetErrorMessages(),
      std::vector<std::string>{"Unable to query platform: Cannot open /sys/class/dmi/id: No such file or directory"});
}

}  // namespace
