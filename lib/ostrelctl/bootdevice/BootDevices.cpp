// The boot options of an EFI host, from the boot manager's variables in
// efivarfs.

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/bootdevice/EfiLoadOption.h"
#include "ostrelctl/bootdevice/EfiVariables.h"
#include "ostrelctl/platform/HardwareInfoImpl.h"

namespace Halvo::Hardware {

const std::array<std::string, 12> BootDevice::BootNames = {
    "unknown", "floppy",  "hard disk",          "CD/DVD", "USB", "network", "firmware application", "EFI shell",
    "NVMe",    "SD/eMMC", "legacy BIOS device", "other",
};

}  // namespace Halvo::Hardware

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Hardware::BootDevice;
using Util::HostRoot;

// The place of an option that BootOrder does not name.
constexpr std::uint32_t kNotInBootOrder = 0;

}  // namespace

std::vector<BootDevice> HardwareInfoImpl::GetBootDevices() {
  const HostRoot host = HostRoot::Current();
  std::map<std::uint16_t, Efi::LoadOption> options;
  for (const std::string &name : Efi::VariableNames(host))
    if (const std::optional<std::uint16_t> number = Efi::LoadOptionNumber(name)) {
      const std::string path = Efi::VariablePath(name);
      options.emplace(*number, Efi::DecodeLoadOption(host.ReadFile(path), path));
    }

  std::vector<BootDevice> devices;
  devices.reserve(options.size());
  // Each option once, at its first place in the order (counted from 1); the
  // options outside the order follow it by number with place 0, as the
  // firmware never tries them.
  std::uint32_t place = 0;
  const std::optional<std::uint16_t> next = Efi::ReadBootNext(host);
  auto take = [&](std::uint16_t number, bool inOrder) {
    const auto found = options.find(number);
    if (found == options.end()) return;
    BootDevice &device = devices.emplace_back();
    device.id = number;
    device.description = std::move(found->second.description);
    device.bootOrder = inOrder ? ++place : kNotInBootOrder;
    device.type = found->second.type;
    device.enabled = found->second.attributes & Efi::kLoadOptionActive;
    device.nextBoot = number == next;
    options.erase(found);
  };
  for (const std::uint16_t number : Efi::ReadBootOrder(host)) take(number, true);
  while (!options.empty()) take(options.begin()->first, false);
  return devices;
}

}  // namespace OstrelCtl::Hardware
