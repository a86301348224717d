#pragma once
// Decoding of the EFI boot manager's variables: load options (Boot####) and
// the boot order (BootOrder), as efivarfs shows them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OstrelCtl::Hardware::Efi {

struct LoadOption {
  std::uint32_t attributes = 0;
  std::string description;  // UTF-8
  std::uint32_t type = 0;   // Halvo::Hardware::BootDevice::Type
};

constexpr std::uint32_t kLoadOptionActive = 0x1;

// file is the whole efivarfs file: the variable's 4 attribute bytes, then its
// data. Both throw HalvoException "Cannot read /path: ..." when the content
// is cut short or malformed; path names the file.
LoadOption DecodeLoadOption(std::string_view file, const std::string &path);
std::vector<std::uint16_t> DecodeBootOrder(std::string_view file, const std::string &path);

// What a device path boots from (a BootDevice::Type); throws
// HalvoException naming path when its nodes do not fit in it.
std::uint32_t DevicePathType(std::string_view devicePath, const std::string &path);

}  // namespace OstrelCtl::Hardware::Efi
