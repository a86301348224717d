// hardware devicecomponent list: PCI functions with auxiliary devices.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kestrix/MetaObj.h"
#include "ostrelctl/DeviceComponents.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Sysinfo.h"
#include "support/PciTree.h"
#include "support/Plugin.h"
#include "support/Records.h"
#include "support/TempTree.h"

namespace {

using Kestrix::MetaObj::MetaStruct;
using OstrelCtl::DeviceComponents::DevCompAttrRecord;
using OstrelCtl::DeviceComponents::DevCompRecord;
using OstrelCtl::Util::InstancePath;
using TestSupport::Execute;
using TestSupport::PciFunction;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// References bound to the record helpers keep the many field checks below short; each call goes
// straight to the helper.
const auto &Items = TestSupport::ListField;
const auto &At = TestSupport::RecordAt;
const auto &Text = TestSupport::TextField;
const auto &Int = TestSupport::IntField;

// Two network cards: the first split into an Ethernet and a sub-function
// component, the second with one component no driver holds.
class DeviceComponentTest : public ::testing::Test {
 protected:
  // Only 0000:03:00.0 is given vendor and device ids, a driver and a module, so it is the only
  // function that shows a module id other than 0xFFFFFFFF.
  void SetUp() override {
    PciFunction mlx{.address = "0000:03:00.0", .vendor = 0x15b3, .device = 0x101d};
    mlx.driver = "mlx5_core";
    mlx.module = "mlx5_core";
    TestSupport::AddPciFunction(host_, mlx);
    TestSupport::AddPciFunction(host_, {.address = "0000:81:00.0"});
    TestSupport::AddPciFunction(host_, {.address = "0000:82:00.0"});  // no components: not listed
    // Each auxiliary device hangs under the PCI function named by its second argument; the listing
    // groups components by that function.
    TestSupport::AddAuxiliaryDevice(host_, "0000:03:00.0", "mlx5_core.eth.0", {}, "mlx5_core.eth");
    // Both attribute values end in a newline; the checks expect "88" and "switchdev", so the
    // listing drops the trailing newline.
    TestSupport::AddAuxiliaryDevice(host_, "0000:03:00.0", "mlx5_core.sf.2",
                                    {{"sfnum", "88\n"}, {"mode", "switchdev\n"}}, "mlx5_core.sf");
    // The 100-character note is longer than an attribute value in the output can be, and this is
    // the one device made without a fourth argument; its component shows owner None.
    TestSupport::AddAuxiliaryDevice(host_, "0000:81:00.0", "ice.roce.5", {{"note", std::string(100, 'x')}});
    // Module ids come from this list, in which mlx5_core is the first line and mlxfw the second.
    host_.Write("proc/modules", "mlx5_core 2 0 - Live 0x0\nmlxfw 1 1 mlx5_core, Live 0x0\n");
  }

  // host_ is declared before root_ and so is built first, which root_ needs because it is
  // initialised from host_.Path().
  TempTree host_;
  ScopedHost root_{host_.Path()};
};

TEST_F(DeviceComponentTest, ListsDevicesComponentsAndAttributes) {
  const auto output = Execute("hardware devicecomponent list");
  EXPECT_TRUE(output->GetErrorMessages().empty());
  ASSERT_NE(output->GetRootObject(), nullptr);
  const auto &devices = TestSupport::RootItems(output);
  // Two devices, not three, because 0000:82:00.0 has no auxiliary device.
  ASSERT_EQ(devices.size(), 2u);

  const MetaStruct &mlx = At(devices, 0);
  EXPECT_EQ(mlx.GetName(), "dcfDevice");
  EXPECT_EQ(Text(mlx, "DCF device"), "0000:03:00.0");
  // For 0000:03:00.0 the device number is 0x0300, and the id of its first component, checked
  // below, is that same number shifted into the bits above 32.
  EXPECT_EQ(Int(mlx, "ostrelDevice"), 0x0300);
  EXPECT_EQ(Text(mlx, "sbdf"), "0000:03:00.0");
  EXPECT_EQ(Int(mlx, "Number of registered device components"), 2);
  EXPECT_EQ(Int(mlx, "moduleID"), 2);  // loaded second
  const auto &components = Items(mlx, "registered device components");
  ASSERT_EQ(components.size(), 2u);
  const MetaStruct &eth = At(components, 0);
  EXPECT_EQ(eth.GetName(), "devComp");
  EXPECT_EQ(Text(eth, "handle"), "mlx5_core.eth.0");
  EXPECT_EQ(Int(eth, "index"), 0);
  // The ll suffix makes the shift a 64-bit one; shifting a plain int 0x0300 by 32 would be
  // undefined.
  EXPECT_EQ(Int(eth, "id"), 0x0300ll << 32);
  EXPECT_EQ(Text(eth, "mode"), "Dedicated");
  EXPECT_EQ(Text(eth, "owner"), "Ostrel");
  EXPECT_TRUE(Items(eth, "attributes").empty());
  const MetaStruct &sf = At(components, 1);
  // The index matches the number that ends the handle: 2 for mlx5_core.sf.2 and 0 for
  // mlx5_core.eth.0.
  EXPECT_EQ(Int(sf, "index"), 2);
  const auto &attributes = Items(sf, "attributes");
  ASSERT_EQ(attributes.size(), 2u);
  // Attributes come in name order, so mode is first even though sfnum was given first.
  EXPECT_EQ(At(attributes, 0).GetName(), "attrList");
  EXPECT_EQ(Text(At(attributes, 0), "name"), "mode");
  EXPECT_EQ(Text(At(attributes, 0), "value"), "switchdev");
  EXPECT_EQ(Text(At(attributes, 0), "type"), "string");
  EXPECT_EQ(Text(At(attributes, 1), "name"), "sfnum");
  EXPECT_EQ(Text(At(attributes, 1), "value"), "88");

  const MetaStruct &ice = At(devices, 1);
  EXPECT_EQ(Int(ice, "moduleID"), 0xFFFFFFFF);  // no driver
  const MetaStruct &roce = At(Items(ice, "registered device components"), 0);
  EXPECT_EQ(Text(roce, "owner"), "None");
  EXPECT_EQ(Text(At(Items(roce, "attributes"), 0), "value"), std::string(63, 'x'));  // cut to its record
}

TEST_F(DeviceComponentTest, AFailingThirdComponentGivesOnlyTheMessage) {
  // The third component's folder is removed after the fixture has registered it, so reading that
  // component's record fails. The command then returns no list at all, only the message. The path
  // in the message is the host path, without the temporary tree's prefix.
  std::filesystem::remove_all(host_.Path() / TestSupport::PciFunctionFolder(host_, "0000:81:00.0") / "ice.roce.5");
  const auto output = Execute("hardware devicecomponent list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to list device components: Cannot open "
                                     "/sys/bus/auxiliary/devices/ice.roce.5: No such file or directory"});
}

// Ids keep 16 bits of segment and the address text four digits: a function in
// a wider segment is refused rather than shown with a colliding id and a cut address.
TEST_F(DeviceComponentTest, AFunctionBeyondSegmentFfffIsRefused) {
  // Segment 0x10000 is one more than 16 bits can hold; it would collide with segment 0 in an id.
  TestSupport::AddPciFunction(host_, {.address = "10000:03:00.0"});
  TestSupport::AddAuxiliaryDevice(host_, "10000:03:00.0", "mlx5_core.eth.1", {});
  const auto output = Execute("hardware devicecomponent list");
  EXPECT_EQ(output->GetRootObject(), nullptr);
  EXPECT_EQ(output->GetErrorMessages(),
            std::vector<std::string>{"Unable to list device components: PCI function 10000:03:00.0 is beyond segment "
                                     "ffff, which device component records cannot represent"});
}

// Records no Linux host produces, to show every code of the tables and one
// beyond each.
class CodedNode final : public OstrelCtl::Util::SysinfoNode {
 public:
  // A sysinfo node that hands out fixed bytes, so the test can supply codes that no real sysfs
  // tree would produce.
  explicit CodedNode(std::map<std::string, std::vector<std::uint8_t>> records) : records_(std::move(records)) {}
  const char *GetPath() const override { return "test.codes"; }
  // These names match the attribute node's keys, so every component is shown with two attributes,
  // a then b.
  std::vector<std::string> List(const InstancePath &) const override { return {"a", "b"}; }
  std::vector<std::uint8_t> Get(const InstancePath &path) const override {
    // std::map::at throws std::out_of_range for any name not given to the constructor, and
    // std::get throws if the last path element is not a string. Every record the command asks for
    // must therefore be in the map.
    return records_.at(std::get<std::string>(path.back()));
  }

 private:
  std::map<std::string, std::vector<std::uint8_t>> records_;
};

// Copies the object bytes of a record, in the form a node returns them. The command reads them
// back with the same struct layout, so this works for plain records only.
template <class Record>
std::vector<std::uint8_t> Bytes(const Record &record) {
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(&record);
  return {bytes, bytes + sizeof record};
}

TEST_F(DeviceComponentTest, ShowsTheCodesOfItsTablesAndUnknownBeyondThem) {
  // The keys are the auxiliary device names from SetUp, since the component node is looked up by
  // handle. The three records carry the codes that the checks below expect to read as Dedicated
  // and VM, Unknown and Unknown, and Invalid and None.
  const CodedNode components({{"mlx5_core.eth.0", Bytes(DevCompRecord{1, 1, 2, 7})},
                              {"mlx5_core.sf.2", Bytes(DevCompRecord{2, 9, -1, 8})},
                              {"ice.roce.5", Bytes(DevCompRecord{5, 0, 0, 9})}});
  // The type code 200 lies past the attribute type table, so it must show as Unknown; code 1 shows
  // as bool.
  DevCompAttrRecord boolean{"1", 1}, unknown{"abc", 200};
  const CodedNode attributes({{"a", Bytes(boolean)}, {"b", Bytes(unknown)}});
  // Both overrides last until the end of the test. Devices and handles still come from the
  // temporary host, while every component record and every attribute list comes from these nodes.
  const OstrelCtl::Util::ScopedSysinfoNodeOverride info(QUELM_NODE_hardware_dcfDevice_devComp_info, components);
  const OstrelCtl::Util::ScopedSysinfoNodeOverride attrs(QUELM_NODE_hardware_dcfDevice_devComp_devCompAttrs,
                                                         attributes);
  const auto output = Execute("hardware devicecomponent list");
  ASSERT_NE(output->GetRootObject(), nullptr);
  const auto &devices = TestSupport::RootItems(output);
  const MetaStruct &first = At(Items(At(devices, 0), "registered device components"), 0);
  EXPECT_EQ(Text(first, "mode"), "Dedicated");
  EXPECT_EQ(Text(first, "owner"), "VM");
  EXPECT_EQ(Text(At(Items(first, "attributes"), 0), "type"), "bool");
  EXPECT_EQ(Text(At(Items(first, "attributes"), 1), "type"), "Unknown");
  const MetaStruct &second = At(Items(At(devices, 0), "registered device components"), 1);
  EXPECT_EQ(Text(second, "mode"), "Unknown");
  EXPECT_EQ(Text(second, "owner"), "Unknown");
  const MetaStruct &third = At(Items(At(devices, 1), "registered device components"), 0);
  EXPECT_EQ(Text(third, "mode"), "Invalid");
  EXPECT_EQ(Text(third, "owner"), "None");
}

}  // namespace
