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

const char kEfiFolder[] = "sys/firmware/efi";
const char kEfivars[] = "sys/firmware/efi/efivars";
// efivarfs names a variable "<name>-<vendor GUID>"; the boot manager's
// variables belong to the firmware's global variable GUID.
constexpr std::string_view kGlobalVariableSuffix = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
// The place of an option that BootOrder does not name.
constexpr std::uint32_t kNotInBootOrder = 0;

std::string VariablePath(std::string_view fileName) { return Halvo::Misc::StrCat(kEfivars, "/", fileName); }

bool IsUpperCaseHexDigit(char digit) { return (digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'); }

// 0x1a for "Boot001A-<global GUID>"; nullopt for any other variable. The
// firmware names options in upper-case hexadecimal only: "Boot001a" is
// another variable, not option 0x1a.
std::optional<std::uint16_t> LoadOptionNumber(std::string_view fileName) {
  if (!fileName.ends_with(kGlobalVariableSuffix)) return std::nullopt;
  const std::string_view name = fileName.substr(0, fileName.size() - kGlobalVariableSuffix.size());
  if (name.size() != 8 || !name.starts_with("Boot")) return std::nullopt;
  const std::string_view digits = name.substr(4);
  if (!std::all_of(digits.begin(), digits.end(), IsUpperCaseHexDigit)) return std::nullopt;
  return static_cast<std::uint16_t>(*Util::ParseUnsigned(digits, 16));
}

std::vector<std::string> EfiVariableNames(const HostRoot &host) {
  if (!host.Exists(kEfiFolder))
    throw Halvo::Lib::HalvoException("This host did not start from EFI firmware (no /sys/firmware/efi)",
                                     Tarsel::ErrorKind::Absent);
  std::optional<std::vector<std::string>> names = host.ListOptionalDirectory(kEfivars);
  if (!names)
    throw Halvo::Lib::HalvoException(
        "The EFI variables are not available (efivarfs is not mounted on /sys/firmware/efi/efivars)",
        Tarsel::ErrorKind::Absent);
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
  // Each option once, at its first place in the order (counted from 1); the
  // options outside the order follow it by number with place 0, as the
  // firmware never tries them.
  std::uint32_t place = 0;
  auto take = [&](std::uint16_t number, bool inOrder) {
    const auto found = options.find(number);
    if (found == options.end()) return;
    BootDevice &device = devices.emplace_back();
    device.id = number;
    device.description = std::move(found->second.description);
    device.bootOrder = inOrder ? ++place : kNotInBootOrder;
    device.type = found->second.type;
    device.enabled = found->second.attributes & Efi::kLoadOptionActive;
    options.erase(found);
  };
  for (const std::uint16_t number : ReadBootOrder(host)) take(number, true);
  while (!options.empty()) take(options.begin()->first, false);
  return devices;
}

}  // namespace OstrelCtl::Hardware
