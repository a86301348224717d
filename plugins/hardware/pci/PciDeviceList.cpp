/*
 * Lists the host's PCI functions, optionally keeping only those whose class code matches a
 * hexadecimal class under a mask. ExecuteInternal reads every function through PciInfoImpl and
 * sets an empty list as the root. For each function that passes the filter, it builds a PciRow
 * holding the function, its parent, its dependent and its link health, turns that row into a
 * record and appends it. The same static column set gives both the constructor's declared result
 * shape and the records. Each device is released as soon as its record is made, so only the
 * current one is held beyond the initial read.
 */
#include "PciDeviceList.h"

#include <cstdlib>
#include <optional>

#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/pci/PciInfoImpl.h"
#include "ostrelctl/pci/PciLink.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// Maps the two known owner codes to their display text, and any other value to Unknown. Both owner
// columns use it, so Configured Owner and Current Owner show the same words for the same code.
const char *OwnerText(std::uint32_t owner) {
  switch (owner) {
    case Halvo::Hardware::kPciOwnerOstrel: return "Ostrel";
    case Halvo::Hardware::kPciOwnerPassthru: return "VM Passthru";
    default: return "Unknown";
  }
}

// Filters on a class code, given in hexadecimal.
CallSpec::Parameter HexParameter(const char *name, const char *shortName, const char *description) {
  // Both filters are Text rather than Integer parameters, so they can be written with a 0x prefix
  // and hex digits. ExecuteInternal converts the text itself with base 16.
  return {.name = name,
          .type = CallSpec::ParameterType::Text,
          .shortName = shortName,
          .description = description,
          .pattern = "0x[0-9a-fA-F]+"};
}

// Bits set in mask are left out of the comparison; class bits above the
// code's 16 bits match nothing unless masked.
bool ClassMatches(std::uint16_t code, std::int64_t wanted, std::int64_t mask) {
  // Only the bits that mask leaves clear are compared. For example, code 0x0201 against class
  // 0x0200 with mask 0x00ff gives an XOR of 0x0001, which the inverted mask clears, so it matches.
  // With mask 0, only an exact 0x0200 matches.
  return ((std::uint64_t{code} ^ static_cast<std::uint64_t>(wanted)) & ~static_cast<std::uint64_t>(mask)) == 0;
}

// One function with the relatives it names, each looked up once.
struct PciRow {
  // Borrowed from the device vector and valid only until ExecuteInternal resets that device, so
  // the row must be turned into a record before the reset.
  const Halvo::Hardware::PciDevice &device;
  // Owned by the row; null for a function on a root bus, which NameOf and AddressOf show as empty
  // text.
  std::unique_ptr<Halvo::Hardware::PciDevice> parent;
  // Owned by the row; null for a function that is not a virtual function, and shown as empty text
  // in both dependent columns.
  std::unique_ptr<Halvo::Hardware::PciDevice> dependent;
  // Link speeds, widths and AER counts, read once per function; each is optional and passes
  // through OrUnknown in its column.
  OstrelCtl::Hardware::PciLinkHealth link;
};

// -1 stands for a value the kernel does not give, as in the other fields.
template <typename Number>
std::int64_t OrUnknown(const std::optional<Number> &value) {
  // A present 8000 gives 8000 and an empty optional gives -1, so every optional link value or
  // error count fits an Int column.
  return value ? static_cast<std::int64_t>(*value) : std::int64_t{-1};
}

// Gives empty text for a missing relative instead of dereferencing null; both name columns rely on
// this.
std::string NameOf(const std::unique_ptr<Halvo::Hardware::PciDevice> &device) {
  return device ? device->GetName() : std::string();
}

// Like NameOf, but returns the relative's PCI address, or empty text when there is no relative.
std::string AddressOf(const std::unique_ptr<Halvo::Hardware::PciDevice> &device) {
  return device ? device->GetAddress() : std::string();
}

// Shared by the two module columns so they agree on when no driver holds the function: Module ID
// shows -1 and Module Name shows None.
bool NoModule(const Halvo::Hardware::PciDevice &device) { return device.GetModuleId() == Halvo::Hardware::kNoModule; }

using PciColumns = AutoCli::Columns<const PciRow>;

// Built once, on the first call, and shared by the constructor's result shape and every record.
// Each getter reads only from the PciRow, so a record needs the row's device, relatives and link
// health all in place.
const PciColumns &Columns() {
  static const PciColumns columns(
      "PciDevice", AutoCli::Heading{"%Address%"},
      {
          PciColumns::Text("Address", [](const PciRow &row) { return row.device.GetAddress(); })
              .Identifies()
              .Means("PCI address of the function: segment:bus:device.function, in hexadecimal."),
          PciColumns::Int("Segment", [](const PciRow &row) { return row.device.GetSegment(); })
              .Printf("0x%04x")
              .Means("PCI segment (domain) of the function."),
          PciColumns::Int("Bus", [](const PciRow &row) { return row.device.GetBus(); })
              .Printf("0x%02x")
              .Means("Number of the bus the function is on."),
          PciColumns::Int("Slot", [](const PciRow &row) { return row.device.GetSlot(); })
              .Printf("0x%02x")
              .Means("Number of the function's device on its bus."),
          PciColumns::Int("Function", [](const PciRow &row) { return row.device.GetFunction(); })
              .Printf("0x%x")
              .Means("Number of the function within its device."),
          PciColumns::Text("Ostrel Name")
              .Hidden()
              .Means("The kernel's own name for the function; this host's kernel gives none, so it is empty."),
          PciColumns::Text("Vendor Name", [](const PciRow &row) { return row.device.GetVendor(); })
              .Means("Vendor of the function, from the PCI ID database; empty when unknown."),
          PciColumns::Text("Device Name", [](const PciRow &row) { return row.device.GetDeviceName(); })
              .Means("Name of the function's device, from the PCI ID database; empty when unknown."),
          PciColumns::Text("Configured Owner",
                           [](const PciRow &row) { return OwnerText(row.device.GetConfiguredOwner()); })
              .Means("Who the passthrough configuration gives the function to: VM Passthru (the vfio-pci driver, for "
                     "virtual machines) or Ostrel (the host's own drivers); pci pcipassthru set changes it."),
          PciColumns::Text("Current Owner", [](const PciRow &row) { return OwnerText(row.device.GetCurrentOwner()); })
              .Means("Who holds the function now: VM Passthru when the vfio-pci driver is bound to it, else Ostrel."),
          PciColumns::Int("Vendor ID", [](const PciRow &row) { return row.device.GetVendorId(); })
              .Printf("0x%04x")
              .Means("Vendor id from the function's configuration space."),
          PciColumns::Int("Device ID", [](const PciRow &row) { return row.device.GetDeviceId(); })
              .Printf("0x%04x")
              .Means("Device id from the function's configuration space."),
          PciColumns::Int("SubVendor ID", [](const PciRow &row) { return row.device.GetSubVendorId(); })
              .Printf("0x%04x")
              .Means("Subsystem vendor id: the maker of the board or system."),
          PciColumns::Int("SubDevice ID", [](const PciRow &row) { return row.device.GetSubDeviceId(); })
              .Printf("0x%04x")
              .Means("Subsystem device id, as the maker of the board or system numbers it."),
          PciColumns::Int("Device Class", [](const PciRow &row) { return row.device.GetDeviceClass(); })
              .Printf("0x%04x")
              .Means("Class code: base class in the high byte, subclass in the low byte."),
          PciColumns::Text("Device Class Name", [](const PciRow &row) { return row.device.GetDeviceClassName(); })
              .Means("Name of the class, from the PCI ID database."),
          PciColumns::Int("Programming Interface", [](const PciRow &row) { return row.device.GetProgIf(); })
              .Printf("0x%02x")
              .Means("Programming interface: the last byte of the class code."),
          PciColumns::Int("Revision ID", [](const PciRow &row) { return row.device.GetRevision(); })
              .Printf("0x%02x")
              .Means("Revision of the device."),
          PciColumns::Int("Interrupt Line", [](const PciRow &row) { return row.device.GetInterruptLine(); })
              .Printf("0x%02x")
              .Means("Interrupt line register of the configuration space, as the firmware set it."),
          PciColumns::Int("IRQ", [](const PciRow &row) { return row.device.GetIrq(); })
              .Means("Interrupt number the kernel uses for the function; 0 for none."),
          PciColumns::Int("Interrupt Vector", [](const PciRow &row) { return row.device.GetInterruptVector(); })
              .Printf("0x%02x")
              .Means("CPU vector of that interrupt, from the kernel's debug report that only root may read; 0 when "
                     "unknown."),
          PciColumns::Int("PCI Pin", [](const PciRow &row) { return row.device.GetInterruptPin(); })
              .Printf("0x%02x")
              .Means("Interrupt pin the function uses: 0 none, 1 INTA to 4 INTD."),
          PciColumns::Int("Spawned Bus", [](const PciRow &row) { return row.device.GetSpawnedBus(); })
              .Printf("0x%02x")
              .Means("Secondary bus of a bridge, the bus behind it; 0 for other functions."),
          PciColumns::Int("Flags", [](const PciRow &row) { return row.device.GetFlags(); })
              .Printf("0x%04x")
              .Means("Sum of: 0x1 a bridge, 0x2 its device has more than one function, 0x4 it can create virtual "
                     "functions (SR-IOV), 0x8 a virtual function."),
          PciColumns::Int("Module ID",
                          [](const PciRow &row) {
                            // A module id equal to kNoModule never appears raw and is shown as -1;
                            // any other id, including 0 for a built-in driver, is widened to int64
                            // unchanged.
                            return NoModule(row.device) ? std::int64_t{-1} : std::int64_t{row.device.GetModuleId()};
                          })
              .Means("Place of the driver's module in the kernel's list of modules, counted from 1 in the order they "
                     "were loaded; 0 for a driver built into the kernel, -1 when no driver holds the function."),
          PciColumns::Text(
              "Module Name",
              [](const PciRow &row) { return NoModule(row.device) ? std::string("None") : row.device.GetModuleName(); })
              .Means("Module of the function's driver, or the driver's name when it is built into the kernel; None "
                     "when no driver holds the function."),
          PciColumns::Int("Chassis", [](const PciRow &row) { return row.device.GetChassis(); })
              .Means("Number of the chassis the function is in; always 0, as this host does not tell."),
          PciColumns::Int("Physical Slot", [](const PciRow &row) { return row.device.GetPhysicalSlot(); })
              .Means("Number of the physical slot the function sits in; -1 when none is known."),
          PciColumns::Text("Slot Description", [](const PciRow &row) { return row.device.GetSlotDescription(); })
              .Means("Name of the slot the function sits in, as the kernel gives it; empty when none is known."),
          PciColumns::Text("Device Layer Bus Address",
                           [](const PciRow &row) { return row.device.GetDeviceLayerBusAddress(); })
              .Means("Sysfs path of the function (/sys/devices/...)."),
          PciColumns::Bool("Passthru Capable", [](const PciRow &row) { return row.device.IsPassthruCapable(); })
              .Means("Whether the function can be passed through to virtual machines: not a bridge, isolated by the "
                     "IOMMU and resettable by the kernel."),
          PciColumns::Text("Parent Device", [](const PciRow &row) { return NameOf(row.parent); })
              .Hidden()
              .Means("Name of the upstream bridge (its network interface, else its address); empty for a function on a "
                     "root bus."),
          PciColumns::Text("Dependent Device", [](const PciRow &row) { return NameOf(row.dependent); })
              .Hidden()
              .Means("Name of the physical function of a virtual function (its network interface, else its address); "
                     "empty for other functions."),
          PciColumns::Text("Parent Device Address", [](const PciRow &row) { return AddressOf(row.parent); })
              .Means("PCI address of the upstream bridge; empty for a function on a root bus."),
          PciColumns::Text("Dependent Device Address", [](const PciRow &row) { return AddressOf(row.dependent); })
              .Means("PCI address of the physical function of a virtual function; empty for other functions."),
          PciColumns::Text("Reset Method", [](const PciRow &row) { return row.device.GetResetMethod(); })
              .Means("Ways the kernel can reset the function, in the order it tries them; empty when it names none."),
          PciColumns::Bool("FPT Sharable", [](const PciRow &row) { return row.device.IsPassthruCapable(); })
              .Means("Whether the function can be passed through to virtual machines, as Passthru Capable."),
          PciColumns::Int("NUMA Node", [](const PciRow &row) { return row.device.GetNumaNode(); })
              .Means("NUMA node the function is attached to; -1 when the host does not tell."),
          PciColumns::Text("Hardware Label", [](const PciRow &row) { return row.device.GetHardwareLabel(); })
              .Means("Label the firmware gives the function, such as its name on the board; empty when none."),
          PciColumns::Text("Virtual Function", [](const PciRow &row) { return row.device.GetVirtualFunction(); })
              .Means("SR-IOV role: \"VF n of PF\" for a virtual function, \"PF with n of m VFs enabled\" for a "
                     "physical function; empty for others."),
          PciColumns::Text("Passthru Obstacle", [](const PciRow &row) { return row.device.GetPassthruObstacle(); })
              .Hidden()
              .Means("Why the function cannot be passed through, in the words pci pcipassthru set refuses it with "
                     "(it is a bridge, no IOMMU isolates it, the kernel cannot reset it); empty when it can."),
          PciColumns::Int("Current Link Speed", [](const PciRow &row) { return OrUnknown(row.link.currentSpeed); })
              .Hidden()
              .Means("Transfer rate per lane the PCI Express link runs at now, in MT/s (current_link_speed; 8.0 "
                     "GT/s is 8000); it falls on an idle link that saves power. -1 when the kernel does not give it or "
                     "calls it Unknown, as for a function that is not PCI Express."),
          PciColumns::Int("Max Link Speed", [](const PciRow &row) { return OrUnknown(row.link.maxSpeed); })
              .Hidden()
              .Means("Highest transfer rate per lane the function's link can run at, in MT/s (max_link_speed); -1 when "
                     "the "
                     "kernel does not give it or calls it Unknown."),
          PciColumns::Int("Current Link Width", [](const PciRow &row) { return OrUnknown(row.link.currentWidth); })
              .Hidden()
              .Means("Lanes the PCI Express link runs on now (current_link_width); 0 for a link that is not up, -1 "
                     "when the kernel does not give it or the function has no link registers."),
          PciColumns::Int("Max Link Width", [](const PciRow &row) { return OrUnknown(row.link.maxWidth); })
              .Hidden()
              .Means("Lanes the function's link can run on at most (max_link_width); -1 when the kernel does not "
                     "give it or the function has no link registers (the kernel's 255)."),
          PciColumns::Bool("Link Degraded", [](const PciRow &row) { return row.link.Degraded(); })
              .Hidden()
              .Means("Whether the link is up on fewer lanes than its maximum width. A lower speed alone is not "
                     "called degraded, as power saving lowers it at idle; no when a width is unknown or the link is "
                     "not up."),
          PciColumns::Int("AER Correctable Errors",
                          [](const PciRow &row) { return OrUnknown(row.link.correctableErrors); })
              .Hidden()
              .Means("Correctable errors the function reported since boot (TOTAL_ERR_COR of aer_dev_correctable); "
                     "-1 when the kernel does not count them for it."),
          PciColumns::Int("AER Nonfatal Errors", [](const PciRow &row) { return OrUnknown(row.link.nonFatalErrors); })
              .Hidden()
              .Means("Uncorrectable nonfatal errors the function reported since boot (TOTAL_ERR_NONFATAL of "
                     "aer_dev_nonfatal); -1 when the kernel does not count them for it."),
          PciColumns::Int("AER Fatal Errors", [](const PciRow &row) { return OrUnknown(row.link.fatalErrors); })
              .Hidden()
              .Means("Uncorrectable fatal errors the function reported since boot (TOTAL_ERR_FATAL of "
                     "aer_dev_fatal); -1 when the kernel does not count them for it."),
          PciColumns::Int("Root Port Correctable Errors",
                          [](const PciRow &row) { return OrUnknown(row.link.rootPortCorrectableErrors); })
              .Hidden()
              .Means("Correctable error messages a root port received from the functions below it since boot "
                     "(aer_rootport_total_err_cor); -1 for other functions."),
          PciColumns::Int("Root Port Nonfatal Errors",
                          [](const PciRow &row) { return OrUnknown(row.link.rootPortNonFatalErrors); })
              .Hidden()
              .Means("Nonfatal error messages a root port received from the functions below it since boot "
                     "(aer_rootport_total_err_nonfatal); -1 for other functions."),
          PciColumns::Int("Root Port Fatal Errors",
                          [](const PciRow &row) { return OrUnknown(row.link.rootPortFatalErrors); })
              .Hidden()
              .Means("Fatal error messages a root port received from the functions below it since boot "
                     "(aer_rootport_total_err_fatal); -1 for other functions."),
      });
  return columns;
}

}  // namespace

// Both filters are optional, but mask only takes effect together with class, since ExecuteInternal
// reads it only when class is present. The result is a list of the same static columns.
PciDeviceList::PciDeviceList()
    : DeclaredCommand(
          {.description = "List all of the PCI devices on this host.",
           .parameters = {HexParameter("class", "c", "Filter the PCI devices based on their hexadecimal Class ID"),
                          HexParameter("mask", "m", "Mask the filter provided by the class flag")},
           .result = AutoCli::ResultShape::ListOf(Columns()),
           .failurePrefix = "Unable to list PCI devices: "}) {}

void PciDeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                    const std::shared_ptr<CallSpec::Output> &output) {
  // Enumerates the host's PCI functions through this object; each function comes back as its own
  // owned PciDevice.
  OstrelCtl::Hardware::PciInfoImpl pciInfo;
  // Taken once before the loop, so every link health read for every function uses the same host
  // root.
  const OstrelCtl::Util::HostRoot root = OstrelCtl::Util::HostRoot::Current();
  // Every function is read up front, and each one is released inside the loop once its record
  // exists.
  std::vector<std::unique_ptr<Halvo::Hardware::PciDevice>> devices = pciInfo.GetAllPciDevices();
  // Records are handed over one by one: the renderer may write each at once
  // rather than keep thousands of them.
  output->SetRootObject(Columns().NewList());

  // Without --class, no function is filtered out and any --mask is ignored.
  const bool filter = input->HasParameter("class");
  std::int64_t wantedClass = 0;
  std::int64_t mask = 0;
  if (filter) {
    // Base 16 accepts the 0x prefix that the parameter pattern asks for, so "0x0200" gives 512,
    // the class 0x0200.
    wantedClass = std::strtoll(input->GetParameter("class").c_str(), nullptr, 16);
    // A missing mask stays 0, which compares every class bit, so only an exact class code matches.
    if (input->HasParameter("mask")) mask = std::strtoll(input->GetParameter("mask").c_str(), nullptr, 16);
  }

  // Taken by non-const reference so each unique_ptr can be reset in place, freeing that device
  // while the vector itself lives on until the end.
  for (std::unique_ptr<Halvo::Hardware::PciDevice> &device : devices) {
    // Functions that fail the filter are skipped before any parent, dependent or link lookup is
    // made for them.
    if (filter && !ClassMatches(device->GetDeviceClass(), wantedClass, mask)) continue;

    // Each relative and the link health are fetched once here and kept in the row, so the columns
    // that use them do not repeat the lookups; row.device refers to *device.
    const PciRow row{*device, device->GetParentDevice(), device->GetDependentDevice(),
                     OstrelCtl::Hardware::ReadPciLinkHealth(root, device->GetAddress())};
    // Made before the reset below, while row.device still refers to a live device.
    auto record = Columns().Record(row);
    // A device keeps what it read and its open folder; let both go now.
    device.reset();
    // Appended to the list set as root above, one item per function that passed the filter, in the
    // order GetAllPciDevices returned them.
    output->AddItem(record);
  }
}

}  // namespace TarselCli::Hardware
