/*
 * Lists DPUs, one record per unit that SmartNicInfo returns, with alias, PCI identity, serial
 * number and firmware version. For each unit ExecuteInternal reads the base PCI address, serial
 * and firmware. LookUpBaseFunction then parses that address and reads the vendor and model of the
 * PCI function there. A lookup failure adds an error message but the row is still listed, and any
 * empty text field shows as N/A.
 */
#include "DpuList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/SmartNicInfo.h"
#include "ostrelctl/pci/PciDeviceImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

const char kNotAvailable[] = "N/A";

// Maps an empty string to N/A and returns any other text unchanged: an empty string gives N/A,
// while a serial such as ABC123 stays ABC123.
std::string OrNotAvailable(const std::string &text) { return text.empty() ? kNotAvailable : text; }

struct PciIdentity {
  std::string vendor;
  std::string model;
};

// Looks the unit's base function up; a failure is reported on the output and
// leaves what was read so far.
PciIdentity LookUpBaseFunction(const Halvo::SmartNic::SmartNic &unit, const std::string &address,
                               CallSpec::Output &output) {
  // Both strings start empty, so a failure at any step returns whatever was read before it, and
  // OrNotAvailable shows the rest as N/A.
  PciIdentity identity;
  try {
    std::uint16_t segment = 0;
    std::uint8_t bus = 0, slot = 0, function = 0;
    // Splits the address into segment, bus, slot and function. On a parse failure no device is
    // looked up, and the error is marked Invalid.
    if (!Halvo::Hardware::PciDevice::ParsePciString(address, true, &segment, &bus, &slot, &function)) {
      output.AddErrorMessage(Halvo::Misc::StrCat("Invalid format for PCI device ID ", address,
                                                 Halvo::Misc::StrCat("(alias: ", unit.GetAlias(), ")")),
                             Tarsel::ErrorKind::Invalid);
      return identity;
    }
    const auto device = std::make_unique<OstrelCtl::Hardware::PciDeviceImpl>(segment, bus, slot, function);
    identity.vendor = device->GetVendor();
    identity.model = device->GetDeviceName();
  } catch (const Halvo::Lib::HalvoException &) {
    output.AddErrorMessage(Halvo::Misc::StrCat("Did not find PCI device at ", address,
                                               Halvo::Misc::StrCat("(alias: ", unit.GetAlias(), ")")),
                           Tarsel::ErrorKind::Absent);
  }
  return identity;
}

// One unit with what was read about it, in the order it was read.
struct DpuRow {
  // Refers to a unit owned by units in ExecuteInternal, which outlives every row.
  const Halvo::SmartNic::SmartNic &unit;
  std::string address;
  std::string serial;
  std::string firmware;
  PciIdentity identity;
};

using DpuColumns = AutoCli::Columns<const DpuRow>;

const DpuColumns &Columns() {
  static const DpuColumns columns(
      "DataProcessingUnit",
      {
          DpuColumns::Text("Device Alias", [](const DpuRow &row) { return row.unit.GetAlias(); })
              .Identifies()
              .Means("Name of the DPU: the network interface of its first PCI function, else that function's address."),
          DpuColumns::Text("Vendor", [](const DpuRow &row) { return OrNotAvailable(row.identity.vendor); })
              .Means("Vendor of its first PCI function, from the PCI ID database; N/A when unknown."),
          DpuColumns::Text("Model", [](const DpuRow &row) { return OrNotAvailable(row.identity.model); })
              .Means("Device name of its first PCI function, from the PCI ID database; N/A when unknown."),
          DpuColumns::Text("Base PCI Address", [](const DpuRow &row) { return row.address; })
              .Means("PCI address of its first function: segment:bus:device.function."),
          DpuColumns::Text("Serial Number", [](const DpuRow &row) { return OrNotAvailable(row.serial); })
              .Means("Serial number from the card's vital product data; N/A when the card does not report it."),
          DpuColumns::Text("Firmware Version", [](const DpuRow &row) { return OrNotAvailable(row.firmware); })
              .Means("Version of the card's firmware, from its RDMA device or its network driver; N/A when unknown."),
      });
  return columns;
}

}  // namespace

DpuList::DpuList()
    : DeclaredCommand({.description = "List all DPUs on the system.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Failed to list DPUs: "}) {}

void DpuList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                              const std::shared_ptr<CallSpec::Output> &output) {
  auto list = Columns().NewList();
  const Halvo::SmartNic::SmartNicList units = Halvo::SmartNic::SmartNicInfo::GetSmartNics();
  list->Reserve(units.size());
  for (const std::unique_ptr<Halvo::SmartNic::SmartNic> &unit : units) {
    // A braced initializer evaluates its elements left to right, so the address, serial and
    // firmware are read in that order. identity stays empty until the lookup below fills it.
    DpuRow row{*unit, unit->GetBasePciAddress(), unit->GetSerialNumber(), unit->GetFirmwareVersion(), {}};
    // The lookup writes its errors to the output directly and the loop continues, so one bad unit
    // does not drop the others.
    row.identity = LookUpBaseFunction(*unit, row.address, *output);
    list->Add(Columns().Record(row));
  }
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
