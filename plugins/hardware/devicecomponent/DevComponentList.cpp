/*
 * Lists device components as three nested levels of records: each device, its components, and each
 * component's attributes. ExecuteInternal uses five Sysinfo readers, one per node, and steers them
 * by instance path. Each reader is reset and given the device name. A component handle, and for
 * attributes an attribute name, is then added and removed again, so the path returns to the level
 * above. Fixed-size records are read into value-initialized structs, and codes and character
 * buffers become text through CodeText and BoundedText. The three static column tables nest
 * through Records columns and also supply the structures that the GetOutput methods return.
 */
#include "DevComponentList.h"

#include <cstring>

#include "kestrix/Columns.h"
#include "ostrelctl/DeviceComponents.h"
#include "ostrelctl/Sysinfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using namespace OstrelCtl::DeviceComponents;

namespace {

// Indexed by the raw mode, owner and type codes; CodeText turns a code outside a table into
// Unknown.
const char *const kModes[] = {"Invalid", "Dedicated", "Shared"};
const char *const kOwners[] = {"None", "Ostrel", "VM"};
const char *const kTypes[] = {"Invalid", "bool", "int64", "string"};

// Codes the tables do not cover show as unknown rather than reading past them.
template <std::size_t N>
const char *CodeText(const char *const (&table)[N], std::int64_t code) {
  // For kModes, code 2 gives Shared, while 3 or -1 gives Unknown.
  return code >= 0 && static_cast<std::size_t>(code) < N ? table[code] : "Unknown";
}

// The text up to the first NUL within size bytes.
std::string BoundedText(const char *text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// An attribute name paired with the record read for it; filled by ReadAttributes.
struct AttributeRow {
  std::string name;
  DevCompAttrRecord record;
};

// A component's handle and record together with its attributes, filled inside the component loop
// of ExecuteInternal.
struct ComponentRow {
  std::string handle;
  DevCompRecord record;
  std::vector<AttributeRow> attributes;
};

// A device with its info record and its components; it is added to the list only after all of them
// are read.
struct DeviceRow {
  std::string name;
  DcfDeviceRecord info;
  std::vector<ComponentRow> components;
};

using AttributeColumns = AutoCli::Columns<const AttributeRow>;
using ComponentColumns = AutoCli::Columns<const ComponentRow>;
using DeviceColumns = AutoCli::Columns<const DeviceRow>;

// The innermost table, nested under each component by the attributes Records column of
// Components().
const AttributeColumns &Attributes() {
  static const AttributeColumns columns(
      "attrList",
      {
          AttributeColumns::Text("name", [](const AttributeRow &row) { return row.name; })
              .Identifies()
              .Means("Name of the attribute: a readable file in the component's sysfs folder."),
          AttributeColumns::Text(
              "value", [](const AttributeRow &row) { return BoundedText(row.record.value, sizeof row.record.value); })
              .Means("Text of the attribute without its line end, cut to 63 characters."),
          AttributeColumns::Text("type", [](const AttributeRow &row) { return CodeText(kTypes, row.record.type); })
              .Means("Type of the value: bool, int64 or string; string on Linux, where attributes are text."),
      });
  return columns;
}

// Identifies each component by index, which its heading template also names, and nests the
// attribute records.
const ComponentColumns &Components() {
  static const ComponentColumns columns(
      "devComp", AutoCli::Heading{"index:%index%"},
      {
          ComponentColumns::Text("handle", [](const ComponentRow &row) { return row.handle; })
              .Means("Name of the component: its device on the auxiliary bus (module.kind.number)."),
          ComponentColumns::Int("id", [](const ComponentRow &row) { return row.record.id; })
              .Printf("0x%08x")
              .Means("Identifier of the component: its device's ostrelDevice in the high 32 bits, its index in the low "
                     "32 bits."),
          ComponentColumns::Int("index", [](const ComponentRow &row) { return row.record.index; })
              .Identifies()
              .Means("Number the kernel gave the component: the last part of its handle."),
          ComponentColumns::Text("mode", [](const ComponentRow &row) { return CodeText(kModes, row.record.mode); })
              .Means("How the component is assigned: Dedicated to its device (always so on Linux), Shared or Invalid."),
          ComponentColumns::Text("owner", [](const ComponentRow &row) { return CodeText(kOwners, row.record.owner); })
              .Means("Who holds the component: Ostrel when a driver is bound to it, else None."),
          ComponentColumns::Records(
              "attributes", Attributes(),
              [](const ComponentRow &row) -> const std::vector<AttributeRow> & { return row.attributes; })
              .Means("The attributes of the component, a record each."),
      });
  return columns;
}

// The outer table. Both the list result shape and the records added in ExecuteInternal come from
// it, with components and their attributes nested under each device.
const DeviceColumns &Devices() {
  static const DeviceColumns columns(
      "dcfDevice", AutoCli::Heading{"DCF device:%DCF device%"},
      {
          DeviceColumns::Text("DCF device", [](const DeviceRow &row) { return row.name; })
              .Identifies()
              .Means("PCI address of the device whose components follow."),
          DeviceColumns::Int("ostrelDevice", [](const DeviceRow &row) { return row.info.ostrelDevice; })
              .Printf("0x%08x")
              .Means("PCI routing id of the device: segment << 16 | bus << 8 | device << 3 | function."),
          DeviceColumns::Text("sbdf",
                              [](const DeviceRow &row) { return BoundedText(row.info.sbdf, sizeof row.info.sbdf); })
              .Means("PCI address of the device: segment:bus:device.function."),
          DeviceColumns::Int("Number of registered device components",
                             [](const DeviceRow &row) { return row.info.componentCount; })
              .Means("Number of components the device has on the auxiliary bus."),
          DeviceColumns::Int("moduleID", [](const DeviceRow &row) { return row.info.moduleId; })
              .Printf("0x%08x")
              .Means("Module ID of the device's driver, as pci list gives it: the module's place in the kernel's list, "
                     "0 for a driver built in, 0xffffffff for no driver."),
          DeviceColumns::Records(
              "registered device components", Components(),
              [](const DeviceRow &row) -> const std::vector<ComponentRow> & { return row.components; })
              .Means("The components of the device, a record each."),
      });
  return columns;
}

// The attributes of the component the reader is positioned at (device,
// handle), each read with its record.
std::vector<AttributeRow> ReadAttributes(OstrelCtl::Util::Sysinfo &attrs) {
  // Pushes each name onto attrs and pops it after Get, so on return attrs is back at (device,
  // handle), ready for the caller's own RemoveInstancePath.
  std::vector<AttributeRow> rows;
  for (const std::string &name : attrs.List()) {
    // The reference is used only before the next emplace_back, which may reallocate and would
    // leave it dangling; the record starts value-initialized before Get reads into it.
    AttributeRow &row = rows.emplace_back(AttributeRow{name, {}});
    attrs.AddInstancePath(name);
    attrs.Get(&row.record, sizeof row.record);
    attrs.RemoveInstancePath();
  }
  return rows;
}

}  // namespace

DevComponentList::DevComponentList()
    : DeclaredCommand({.description = "List all device components on this host.",
                       .result = AutoCli::ResultShape::ListOf(Devices()),
                       .failurePrefix = "Unable to list device components: "}) {}

// These three accessors return templates from the same static tables the records are built from,
// so a caller sees exactly the fields of each level.
std::shared_ptr<MetaObj::MetaStruct> DevComponentList::GetOutputDCFDeviceStructure() { return Devices().Template(); }

std::shared_ptr<MetaObj::MetaStruct> DevComponentList::GetOutputDevCompStructure() { return Components().Template(); }

std::shared_ptr<MetaObj::MetaStruct> DevComponentList::GetOutputDevCompAttrStructure() {
  return Attributes().Template();
}

void DevComponentList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                       const std::shared_ptr<CallSpec::Output> &output) {
  // A device is added to this list only after its components and attributes are complete.
  auto list = Devices().NewList();
  // Five readers, one per node. devices is only listed; the other four are steered by instance
  // paths below.
  OstrelCtl::Util::Sysinfo devices(QUELM_NODE_hardware_dcfDevice);
  OstrelCtl::Util::Sysinfo deviceInfo(QUELM_NODE_hardware_dcfDevice_info);
  OstrelCtl::Util::Sysinfo components(QUELM_NODE_hardware_dcfDevice_devComp);
  OstrelCtl::Util::Sysinfo componentInfo(QUELM_NODE_hardware_dcfDevice_devComp_info);
  OstrelCtl::Util::Sysinfo attrs(QUELM_NODE_hardware_dcfDevice_devComp_devCompAttrs);

  for (const std::string &deviceName : devices.List()) {
    DeviceRow device{deviceName, {}, {}};
    // Reset before each device, so no path left over from the previous device carries over.
    deviceInfo.ResetInstance();
    deviceInfo.AddInstancePath(deviceName);
    deviceInfo.Get(&device.info, sizeof device.info);

    // components is listed once per device. Its handles drive both componentInfo and attrs, which
    // are first placed at the same device.
    components.ResetInstance();
    components.AddInstancePath(deviceName);
    const std::vector<std::string> handles = components.List();
    componentInfo.ResetInstance();
    componentInfo.AddInstancePath(deviceName);
    attrs.ResetInstance();
    attrs.AddInstancePath(deviceName);

    for (const std::string &handle : handles) {
      ComponentRow &component = device.components.emplace_back(ComponentRow{handle, {}, {}});
      // Added and then removed, so componentInfo is back at the device path for the next handle;
      // attrs follows the same pattern a few lines below.
      componentInfo.AddInstancePath(handle);
      componentInfo.Get(&component.record, sizeof component.record);
      componentInfo.RemoveInstancePath();

      attrs.AddInstancePath(handle);
      component.attributes = ReadAttributes(attrs);
      attrs.RemoveInstancePath();
    }
    // The whole device row, its components and their attributes included, becomes one record here.
    list->Add(Devices().Record(device));
  }
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
