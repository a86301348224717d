// hardware dpu list: known data-processing units among the PCI functions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/SmartNic.h"
#include "ostrelctl/dpu/SmartNicListOverride.h"
#include "support/PciTree.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaStruct;
using TestSupport::Execute;
using TestSupport::PciFunction;
using TestSupport::ScopedEnv;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// Flattens each root record into the text of its fields, in field order, so a whole listing can be
// compared with one table. EXPECT rather than ASSERT is used on the record name so that the rows
// are still collected when a name is wrong.
std::vector<std::vector<std::string>> Table(const std::shared_ptr<Kestrix::CallSpec::Output> &output) {
  std::vector<std::vector<std::string>> rows;
  for (const auto &item : TestSupport::RootItems(output)) {
    const auto &record = static_cast<const MetaStruct &>(*item);
    EXPECT_EQ(record.GetName(), "DataProcessingUnit");
    std::vector<std::string> row;
    for (const auto &field : record.GetFields()) row.push_back(TestSupport::TextField(record, field.first));
    rows.push_back(row);
  }
  return rows;
}

// Vital product data with an identifier string and a read-only section.
std::string Vpd(const std::string &serial) {
  // Builds PCI vital product data: an identifier-string resource (tag 0x82), a read-only resource
  // (tag 0x90) holding PN, SN and RV keywords, and the end tag 0x78. Each resource length is
  // written as a low byte followed by a zero high byte, so every part must stay under 256 bytes.
  const std::string id = "BlueField-2 DPU";
  // The explicit lengths are needed: "RV\x01\x00" contains a NUL byte, which would end a plain C
  // string, and the single byte after SN is the serial's length.
  std::string readOnly = std::string("PN\x03", 3) + "MBF" + "SN" + static_cast<char>(serial.size()) + serial +
                         std::string("RV\x01\x00", 4);
  return std::string("\x82", 1) + static_cast<char>(id.size()) + '\0' + id + "\x90" +
         static_cast<char>(readOnly.size()) + '\0' + readOnly + "\x78";
}

// Two ports of one BlueField card, a Pensando unit in segment 0x10000, and an unrelated function.
// The card is listed once, under its first port; the unrelated function is not listed.
TEST(DpuList, ListsOneUnitPerCardWithItsIdentity) {
  TempTree host;
  // Header type 0x80 marks a multi-function device. port1 copies port0 and so shares its vendor
  // and device ids.
  PciFunction port0{.address = "0000:17:00.0", .vendor = 0x15b3, .device = 0xa2d6, .headerType = 0x80};
  port0.interface = "ens1f0np0";
  PciFunction port1 = port0;
  port1.address = "0000:17:00.1";
  port1.interface = "ens1f1np1";
  PciFunction pensando{.address = "10000:e1:00.0", .vendor = 0x1dd8, .device = 0x1002};
  PciFunction other{.address = "0000:18:00.0"};
  for (const PciFunction &function : {port0, port1, pensando, other}) TestSupport::AddPciFunction(host, function);
  const std::string folder = TestSupport::PciFunctionFolder(host, "0000:17:00.0");
  // The serial in the expected row comes from the SN keyword of this data, and the firmware
  // version from fw_ver without its newline.
  host.Write(folder + "/vpd", Vpd("MT2109X00042"));
  host.Write(folder + "/infiniband/mlx5_0/fw_ver", "24.35.2000\n");
  ScopedHost root(host.Path());
  // Vendor and device names are looked up in the fixture's PCI id database; without it, the first
  // row would also show N/A.
  ScopedEnv ids("RIVIVODOZ_PCI_IDS", RIVIVODOZ_FIXTURE_PCI_IDS);

  const auto output = Execute("hardware dpu list");
  // Columns are interface, vendor, device, address, serial and firmware. The unit whose address
  // cannot be parsed is still listed, with N/A wherever reading its function was needed.
  EXPECT_EQ(Table(output),
            (std::vector<std::vector<std::string>>{{"ens1f0np0", "Mellanox Technologies",
                                                    "MT42822 BlueField-2 integrated ConnectX-6 Dx network controller",
                                                    "0000:17:00.0", "MT2109X00042", "24.35.2000"},
                                                   {"10000:e1:00.0", "N/A", "N/A", "10000:e1:00.0", "N/A", "N/A"}}));
  // A domain beyond 16 bits has no address the parser takes.
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Invalid format for PCI device ID 10000:e1:00.0(alias: 10000:e1:00.0)"});
}

// A unit with fixed answers, so a listing can be driven by addresses without a host tree behind
// them.
class FixedUnit final : public Halvo::SmartNic::SmartNic {
 public:
  FixedUnit(std::string alias, std::string address) : alias_(std::move(alias)), address_(std::move(address)) {}
  std::string GetAlias() const override { return alias_; }
  std::string GetBasePciAddress() const override { return address_; }
  // An empty serial shows as N/A in the table below.
  std::string GetSerialNumber() const override { return ""; }
  std::string GetFirmwareVersion() const override { return "1.2"; }

 private:
  std::string alias_;
  std::string address_;
};

// The host tree is empty. "zz" is not hexadecimal, so the first address fails to parse, and the
// second parses but finds no function. Both units are still listed, with a message each, and the
// firmware version comes from the unit itself.
TEST(DpuList, UnitsWhoseAddressIsBadOrAbsentAreListedWithTheirMessages) {
  const TempTree host;
  ScopedHost root(host.Path());
  const OstrelCtl::SmartNic::ScopedSmartNicListOverride units([] {
    Halvo::SmartNic::SmartNicList list;
    list.push_back(std::make_unique<FixedUnit>("dpu0", "0000:zz:00.0"));
    list.push_back(std::make_unique<FixedUnit>("dpu1", "0000:99:00.0"));
    return list;
  });
  const auto output = Execute("hardware dpu list");
  EXPECT_EQ(Table(output),
            (std::vector<std::vector<std::string>>{{"dpu0", "N/A", "N/A", "0000:zz:00.0", "N/A", "1.2"},
                                                   {"dpu1", "N/A", "N/A", "0000:99:00.0", "N/A", "1.2"}}));
  EXPECT_EQ(output->GetErrorMessages(), (std::vector<std::string>{
                                            "Invalid format for PCI device ID 0000:zz:00.0(alias: dpu0)",
                                            "Did not find PCI device at 0000:99:00.0(alias: dpu1)",
                                        }));
}

TEST(DpuList, AFailingHostListGivesOnlyTheMessage) {
  // A host list that throws ends the whole command: no root object and a single prefixed message.
  const OstrelCtl::SmartNic::ScopedSmartNicListOverride units(
      []() -> Halvo::SmartNic::SmartNicList { throw Halvo::Lib::HalvoException("no PCI bus"); });
  const auto output = Execute("hardware dpu list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(), std::vector<std::string>{"Failed to list DPUs: no PCI bus"});
}

TEST(DpuList, AHostWithoutUnitsGivesAnEmptyList) {
  TempTree host;
  // A function that is not a known data-processing unit gives an empty list rather than an error.
  TestSupport::AddPciFunction(host, {.address = "0000:18:00.0"});
  ScopedHost root(host.Path());
  const auto output = Execute("hardware dpu list");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  EXPECT_TRUE(Table(output).empty());
}

}  // namespace
