/*
 * Lists USB devices and their passthrough state as a table. ExecuteInternal fetches the devices
 * with ListUsb, asks once whether usbarbitrator runs, and skips excluded entries. Each remaining
 * entry goes, with that flag, into a UsbRow that the Columns set renders. The connection column
 * combines the two inputs: it answers yes only when the arbitrator runs and passthrough is on. The
 * columns are built once and shared by the declared result shape and each run.
 */
#include "DeviceList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/Usb.h"

namespace TarselCli::usb {

using namespace Kestrix;
using OstrelCtl::Hardware::UsbDeviceEntry;

namespace {

// The arbitrator is checked first, so while it is down even a device with passthrough on reads "no
// (usbarbitrator is not running)".
const char *ConnectionText(bool arbitratorRunning, const UsbDeviceEntry &entry) {
  if (!arbitratorRunning) return "no (usbarbitrator is not running)";
  return entry.passthroughEnabled ? "yes" : "no (passthrough disabled)";
}

struct UsbRow {
  // A reference into the vector that ExecuteInternal holds, so a row is usable only during that
  // call.
  const UsbDeviceEntry &entry;
  bool arbitratorRunning;
};

// Lower-case hex with no prefix or padding: bus 1 prints as 1, and vendor id 0x0781 prints as 781.
std::string Hex(std::uint32_t value) { return Halvo::Misc::StrPrintf("%x", value); }

using UsbColumns = AutoCli::Columns<const UsbRow>;

const UsbColumns &Columns() {
  static const UsbColumns columns(
      "UsbDevice",
      {
          UsbColumns::Text("Bus", [](const UsbRow &row) { return Hex(row.entry.bus); })
              .Identifies()
              .Means("Number of the USB bus the device is on, in hexadecimal."),
          UsbColumns::Text("Dev", [](const UsbRow &row) { return Hex(row.entry.device); })
              .Identifies()
              .Means("Number of the device on its bus, in hexadecimal."),
          UsbColumns::Text("VendorId", [](const UsbRow &row) { return Hex(row.entry.vendorId); })
              .Means("USB vendor id of the device, in hexadecimal."),
          UsbColumns::Text("ProductId", [](const UsbRow &row) { return Hex(row.entry.productId); })
              .Means("USB product id of the device, in hexadecimal."),
          UsbColumns::Bool("Enabled", [](const UsbRow &row) { return row.entry.passthroughEnabled != 0; })
              .Means("Whether the device is passed through: released to the USB/IP host driver (usbip-host), which "
                     "offers it to virtual machines."),
          UsbColumns::Text("Can Connect to VM",
                           [](const UsbRow &row) { return ConnectionText(row.arbitratorRunning, row.entry); })
              .Means("Whether a virtual machine can take the device now: yes, or no and why (passthrough disabled, or "
                     "usbarbitrator is not running: the usbip-host driver is not loaded)."),
          UsbColumns::Text("Name", [](const UsbRow &row) { return row.entry.name; })
              .Means("Product name the device reports, else the product's name in the USB id database (usb.ids); empty "
                     "when neither knows it."),
          UsbColumns::Bool("Stored", [](const UsbRow &row) { return row.entry.passthroughStored != 0; })
              .Hidden()
              .Means("Whether a record under /etc/rivivodoz/usb-passthrough passes the device through whenever it "
                     "appears (at boot, on replug); differs from Enabled when something else changed the device."),
      });
  return columns;
}

}  // namespace

DeviceList::DeviceList()
    : DeclaredCommand({.description = "List usb devices and their passthrough status",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Error listing usb devices: "}) {
  SetDefaultOutputParameter("wrap-last", "true");
}

void DeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                 const std::shared_ptr<CallSpec::Output> &output) {
  const std::vector<UsbDeviceEntry> entries = OstrelCtl::Hardware::ListUsb();
  auto list = Columns().NewList();
  // Asked once, before the loop, so every row of one run shows the same arbitrator state.
  const bool arbitratorRunning = OstrelCtl::Hardware::IsUsbarbRunning();
  for (const UsbDeviceEntry &entry : entries) {
    // Excluded entries are left out entirely rather than shown as disabled.
    if (entry.excluded) continue;
    list->Add(Columns().Record(UsbRow{entry, arbitratorRunning}));
  }
  // With no devices, or only excluded ones, the result is an empty list, not an error.
  output->SetRootObject(list);
}

}  // namespace TarselCli::usb
