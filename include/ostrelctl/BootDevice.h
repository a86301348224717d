#pragma once
// The firmware's boot options, as its boot manager tries them.

#include <array>
#include <cstdint>
#include <string>

namespace Halvo::Hardware {

// One boot option (an EFI Boot#### variable).
struct BootDevice {
  // What the option boots from, read off its device path; an index into
  // BootNames.
  enum Type : std::uint32_t {
    kUnknown = 0,  // no device path
    kFloppy,
    kHardDisk,
    kCdDvd,
    kUsb,
    kNetwork,
    kFirmwareApplication,
    kEfiShell,
    kNvme,
    kSdCard,
    kLegacyBiosDevice,
    kOther,  // a device path that fits none of the above
  };
  // The names of the types, indexed by type; "other", the last, also names
  // every code beyond it.
  static const std::array<std::string, 12> BootNames;

  std::uint32_t id = 0;  // the option's number, #### of Boot####
  std::string description;
  std::uint32_t bootOrder = 0;  // 1 for the option the firmware tries first; 0 for one it never tries
  std::uint32_t type = kUnknown;
  bool enabled = false;   // LOAD_OPTION_ACTIVE
  bool nextBoot = false;  // the option BootNext names, tried once before the order at the next boot
};

}  // namespace Halvo::Hardware
