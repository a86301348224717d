// The boot options of an EFI host, from the boot manager's variables in
// efivarfs.

#include <map>
#include <optional>
#include <string_view>

#include "hardware/EfiLoadOption.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HardwareInfoImpl.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"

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

const char kEfiFolder[] = "sys/firmware/efi";
const char kEfivars[] = "sys/firmware/efi/efivars";
// efivarfs names a variable "<name>-<vendor GUID>"; the boot manager's
// variables belong to the firmware's global variable GUID.
constexpr std::string_view kGlobalVariableSuffix = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

std::string VariablePath(std::string_view fileName) { return Halvo::Misc::StrCat(kEfivars, "/", fileName); }

// 0x1a for "Boot001A-<global GUID>"; nullopt for any other variable.
std::optional<std::uint16_t> LoadOptionNumber(std::string_view fileName) {
  if (!fileName.ends_with(kGlobalVariableSuffix)) return std::nullopt;
  const std::string_view name = fileName.substr(0, fileName.size() - kGlobalVariableSuffix.size());
  if (name.size() != 8 || !name.starts_with("Boot")) return std::nullopt;
  const std::optional<std::uint64_t> number = Util::ParseUnsigned(name.substr(4), 16);
  if (!number) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

std::vector<std::string> EfiVariableNames(const HostRoot &host) {
  if (!host.Exists(kEfiFolder))
    throw Halvo::Lib::HalvoException("This host did not start from EFI firmware (no /sys/firmware/efi)");
  std::optional<std::vector<std::string>> names = host.ListOptionalDirectory(kEfivars);
  if (!names)
    throw Halvo::Lib::HalvoException(
        "The EFI variables are not available (efivarfs is not mounted on /sys/firmware/efi/efivars)");
  return std::move(*names);
}

// Option numbers in BootOrder; none when the firmware keeps no order.
std::vector<std::uint16_t> ReadBootOrder(const HostRoot &host) {
  const std::string path = VariablePath(Halvo::Misc::StrCat("BootOrder", kGlobalVariableSuffix));
  const std::optional<std::string> file = host.ReadOptionalFile(path);
  return file ? Efi::DecodeBootOrder(*file, path) : std::vector<std::uint16_t>();
}

}  // namespace

std::vector<BootDevice> HardwareInfoImpl::GetBootDevices() {
  const HostRoot host = HostRoot::Current();
  std::map<std::uint16_t, Efi::LoadOption> options;
  for (const std::string &name : EfiVariableNames(host))
    if (const std::optional<std::uint16_t> number = LoadOptionNumber(name)) {
      const std::string path = VariablePath(name);
      options.emplace(*number, Efi::DecodeLoadOption(host.ReadFile(path), path));
    }

  std::vector<BootDevice> devices;
  devices.reserve(options.size());
  // Each option once, at its first place in the order; the options outside
  // the order follow it by number.
  auto take = [&](std::uint16_t number) {
    const auto found = options.find(number);
    if (found == options.end()) return;
    BootDevice &device = devices.emplace_back();
    device.id = number;
    device.description = std::move(found->second.description);
    device.bootOrder = static_cast<std::uint32_t>(devices.size());
    device.type = found->second.type;
    device.enabled = found->second.attributes & Efi::kLoadOptionActive;
    options.erase(found);
  };
  for (const std::uint16_t number : ReadBootOrder(host)) take(number);
  while (!options.empty()) take(options.begin()->first);
  return devices;
}

}  // namespace OstrelCtl::Hardware
