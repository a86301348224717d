#include "PciDeviceList.h"

#include <cstdlib>

#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "pci/PciInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

const char *OwnerText(std::uint32_t owner) {
  switch (owner) {
    case Halvo::Hardware::kPciOwnerOstrel: return "Ostrel";
    case Halvo::Hardware::kPciOwnerPassthru: return "VM Passthru";
    default: return "Unknown";
  }
}

// Filters on a class code, given in hexadecimal.
CallSpec::Parameter HexParameter(const char *name, const char *shortName, const char *description) {
  return {.name = name,
          .type = CallSpec::ParameterType::Text,
          .shortName = shortName,
          .description = description,
          .pattern = "0x[0-9a-fA-F]+"};
}

// Bits set in mask are left out of the comparison; class bits above the
// code's 16 bits match nothing unless masked.
bool ClassMatches(std::uint16_t code, std::int64_t wanted, std::int64_t mask) {
  return ((std::uint64_t{code} ^ static_cast<std::uint64_t>(wanted)) & ~static_cast<std::uint64_t>(mask)) == 0;
}

// One function with the relatives it names, each looked up once.
struct PciRow {
  const Halvo::Hardware::PciDevice &device;
  std::unique_ptr<Halvo::Hardware::PciDevice> parent;
  std::unique_ptr<Halvo::Hardware::PciDevice> dependent;
};

std::string NameOf(const std::unique_ptr<Halvo::Hardware::PciDevice> &device) {
  return device ? device->GetName() : std::string();
}

std::string AddressOf(const std::unique_ptr<Halvo::Hardware::PciDevice> &device) {
  return device ? device->GetAddress() : std::string();
}

bool NoModule(const Halvo::Hardware::PciDevice &device) { return device.GetModuleId() == Halvo::Hardware::kNoModule; }

using PciColumns = AutoCli::Columns<const PciRow>;

const PciColumns &Columns() {
  static const PciColumns columns(
      "PciDevice", AutoCli::Heading{"%Address%"},
      {
          PciColumns::Text("Address", [](const PciRow &row) { return row.device.GetAddress(); }),
          PciColumns::Int("Segment", [](const PciRow &row) { return row.device.GetSegment(); }).Printf("0x%04x"),
          PciColumns::Int("Bus", [](const PciRow &row) { return row.device.GetBus(); }).Printf("0x%02x"),
          PciColumns::Int("Slot", [](const PciRow &row) { return row.device.GetSlot(); }).Printf("0x%02x"),
          PciColumns::Int("Function", [](const PciRow &row) { return row.device.GetFunction(); }).Printf("0x%x"),
          PciColumns::Text("Ostrel Name").Hidden(),
          PciColumns::Text("Vendor Name", [](const PciRow &row) { return row.device.GetVendor(); }),
          PciColumns::Text("Device Name", [](const PciRow &row) { return row.device.GetDeviceName(); }),
          PciColumns::Text("Configured Owner",
                           [](const PciRow &row) { return OwnerText(row.device.GetConfiguredOwner()); }),
          PciColumns::Text("Current Owner", [](const PciRow &row) { return OwnerText(row.device.GetCurrentOwner()); }),
          PciColumns::Int("Vendor ID", [](const PciRow &row) { return row.device.GetVendorId(); }).Printf("0x%04x"),
          PciColumns::Int("Device ID", [](const PciRow &row) { return row.device.GetDeviceId(); }).Printf("0x%04x"),
          PciColumns::Int("SubVendor ID", [](const PciRow &row) { return row.device.GetSubVendorId(); })
              .Printf("0x%04x"),
          PciColumns::Int("SubDevice ID", [](const PciRow &row) { return row.device.GetSubDeviceId(); })
              .Printf("0x%04x"),
          PciColumns::Int("Device Class", [](const PciRow &row) { return row.device.GetDeviceClass(); })
              .Printf("0x%04x"),
          PciColumns::Text("Device Class Name", [](const PciRow &row) { return row.device.GetDeviceClassName(); }),
          PciColumns::Int("Programming Interface", [](const PciRow &row) { return row.device.GetProgIf(); })
              .Printf("0x%02x"),
          PciColumns::Int("Revision ID", [](const PciRow &row) { return row.device.GetRevision(); }).Printf("0x%02x"),
          PciColumns::Int("Interrupt Line", [](const PciRow &row) { return row.device.GetInterruptLine(); })
              .Printf("0x%02x"),
          PciColumns::Int("IRQ", [](const PciRow &row) { return row.device.GetIrq(); }),
          PciColumns::Int("Interrupt Vector", [](const PciRow &row) { return row.device.GetInterruptVector(); })
              .Printf("0x%02x"),
          PciColumns::Int("PCI Pin", [](const PciRow &row) { return row.device.GetInterruptPin(); }).Printf("0x%02x"),
          PciColumns::Int("Spawned Bus", [](const PciRow &row) { return row.device.GetSpawnedBus(); }).Printf("0x%02x"),
          PciColumns::Int("Flags", [](const PciRow &row) { return row.device.GetFlags(); }).Printf("0x%04x"),
          PciColumns::Int("Module ID",
                          [](const PciRow &row) {
                            return NoModule(row.device) ? std::int64_t{-1} : std::int64_t{row.device.GetModuleId()};
                          }),
          PciColumns::Text("Module Name",
                           [](const PciRow &row) {
                             return NoModule(row.device) ? std::string("None") : row.device.GetModuleName();
                           }),
          PciColumns::Int("Chassis", [](const PciRow &row) { return row.device.GetChassis(); }),
          PciColumns::Int("Physical Slot", [](const PciRow &row) { return row.device.GetPhysicalSlot(); }),
          PciColumns::Text("Slot Description", [](const PciRow &row) { return row.device.GetSlotDescription(); }),
          PciColumns::Text("Device Layer Bus Address",
                           [](const PciRow &row) { return row.device.GetDeviceLayerBusAddress(); }),
          PciColumns::Bool("Passthru Capable", [](const PciRow &row) { return row.device.IsPassthruCapable(); }),
          PciColumns::Text("Parent Device", [](const PciRow &row) { return NameOf(row.parent); }).Hidden(),
          PciColumns::Text("Dependent Device", [](const PciRow &row) { return NameOf(row.dependent); }).Hidden(),
          PciColumns::Text("Parent Device Address", [](const PciRow &row) { return AddressOf(row.parent); }),
          PciColumns::Text("Dependent Device Address", [](const PciRow &row) { return AddressOf(row.dependent); }),
          PciColumns::Text("Reset Method", [](const PciRow &row) { return row.device.GetResetMethod(); }),
          PciColumns::Bool("FPT Sharable", [](const PciRow &row) { return row.device.IsPassthruCapable(); }),
          PciColumns::Int("NUMA Node", [](const PciRow &row) { return row.device.GetNumaNode(); }),
          PciColumns::Text("Hardware Label", [](const PciRow &row) { return row.device.GetHardwareLabel(); }),
          PciColumns::Text("Virtual Function", [](const PciRow &row) { return row.device.GetVirtualFunction(); }),
      });
  return columns;
}

}  // namespace

PciDeviceList::PciDeviceList()
    : DeclaredCommand(
          {.description = "List all of the PCI devices on this host.",
           .parameters = {HexParameter("class", "c", "Filter the PCI devices based on their hexadecimal Class ID"),
                          HexParameter("mask", "m", "Mask the filter provided by the class flag")},
           .result = AutoCli::ResultShape::ListOf(Columns()),
           .failurePrefix = "Unable to list PCI devices: "}) {}

void PciDeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                    const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::PciInfoImpl pciInfo;
  std::vector<std::unique_ptr<Halvo::Hardware::PciDevice>> devices = pciInfo.GetAllPciDevices();
  // Records are handed over one by one: the renderer may write each at once
  // rather than keep thousands of them.
  output->SetRootObject(Columns().NewList());

  const bool filter = input->HasParameter("class");
  std::int64_t wantedClass = 0;
  std::int64_t mask = 0;
  if (filter) {
    wantedClass = std::strtoll(input->GetParameter("class").c_str(), nullptr, 16);
    if (input->HasParameter("mask")) mask = std::strtoll(input->GetParameter("mask").c_str(), nullptr, 16);
  }

  for (std::unique_ptr<Halvo::Hardware::PciDevice> &device : devices) {
    if (filter && !ClassMatches(device->GetDeviceClass(), wantedClass, mask)) continue;

    const PciRow row{*device, device->GetParentDevice(), device->GetDependentDevice()};
    auto record = Columns().Record(row);
    // A device keeps what it read and its open folder; let both go now.
    device.reset();
    output->AddItem(record);
  }
}

}  // namespace TarselCli::Hardware
