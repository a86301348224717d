/*
 * Lists the host's firmware boot options as a table. The column set is built once, on first use,
 * and serves twice: the constructor hands it to the declared result shape, and ExecuteInternal
 * turns the host's boot devices into rows with it. A column added or changed here therefore shows
 * in both the declared shape and every listing.
 */
#include "BootDeviceList.h"

#include <algorithm>

#include "kestrix/Columns.h"
#include "ostrelctl/platform/HardwareInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::BootDevice;

namespace {

using BootColumns = AutoCli::Columns<const BootDevice>;

// A function-local static, built on the first call and returned unchanged afterwards, so the
// declared shape and each listing use the very same column objects.
const BootColumns &Columns() {
  static const BootColumns columns(
      "BootDeviceList",
      {
          BootColumns::Int("Id", [](const BootDevice &device) { return device.id; })
              .Identifies()
              .Means("Number of the boot option: the #### of its EFI variable Boot####, here in decimal."),
          BootColumns::Text("Description", [](const BootDevice &device) { return device.description; })
              .Means("Name of the boot option, as the firmware shows it in its boot menu."),
          BootColumns::Text("Type",
                            [](const BootDevice &device) {
                              // The type is clamped to kOther before it indexes BootNames, so any
                              // larger value shows as the name at kOther; for example, type 200
                              // reads BootNames[kOther].
                              return BootDevice::BootNames[std::min<std::uint32_t>(device.type, BootDevice::kOther)];
                            })
              .Hidden()
              .Means("What the option boots from, read off its device path: unknown, floppy, hard disk, CD/DVD, USB, "
                     "network, firmware application, EFI shell, NVMe, SD/eMMC, legacy BIOS device or other."),
          // The firmware's order leads: it is what a reader looks for first.
          BootColumns::Int("Boot Order", [](const BootDevice &device) { return device.bootOrder; })
              .Leads()
              .Means("Place of the option in the firmware's boot order, 1 for the one it tries first; 0 for an option "
                     "outside that order, which it never tries."),
          BootColumns::Bool("Enabled", [](const BootDevice &device) { return device.enabled; })
              .Means("Whether the option is active: the firmware may boot from it."),
          BootColumns::Bool("Next Boot", [](const BootDevice &device) { return device.nextBoot; })
              .Hidden()
              .Means("Whether the option is the firmware's next boot (BootNext): the one it starts from at the next "
                     "boot only, before its order."),
      });
  return columns;
}

}  // namespace

BootDeviceList::BootDeviceList()
    : DeclaredCommand({.description = "List the boot device order, if available, for this host.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Unable to list Boot Devices: "}) {}

void BootDeviceList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::HardwareInfoImpl hardware;
  const std::vector<BootDevice> devices = hardware.GetBootDevices();
  // Each device becomes one row, in the order GetBootDevices returned them.
  output->SetRootObject(Columns().List(devices));
}

}  // namespace TarselCli::Hardware
