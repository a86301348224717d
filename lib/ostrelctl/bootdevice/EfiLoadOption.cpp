#include "ostrelctl/bootdevice/EfiLoadOption.h"

#include "ostrelctl/BootDevice.h"
#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware::Efi {
namespace {

using Halvo::Hardware::BootDevice;

// efivarfs puts the variable's own attributes before its data.
constexpr std::size_t kVariableAttributesSize = 4;
// A load option: attributes (4 bytes), length of the device path list (2),
// the description (UCS-2, zero-terminated), the device path list, optional data.
constexpr std::size_t kLoadOptionHeaderSize = 6;
constexpr std::size_t kNodeHeaderSize = 4;  // type, subtype, 16-bit length

enum NodeKind : std::uint8_t { kAcpiNode = 2, kMessagingNode = 3, kMediaNode = 4, kBbsNode = 5, kEndNode = 0x7f };

// EISA ids of the ACPI device path: floppy drive PNP0604, floppy controller PNP0700.
constexpr std::uint32_t kFloppyDriveHid = 0x060441d0, kFloppyControllerHid = 0x070041d0;

// The file GUIDs of the EFI shell applications of the common firmware builds,
// as their bytes lie in a device path.
constexpr unsigned char kShellFileGuids[][16] = {
    {0x83, 0xa5, 0x04, 0x7c, 0x3e, 0x9e, 0x1c, 0x4f, 0xad, 0x65, 0xe0, 0x52, 0x68, 0xd0, 0xb4, 0xd1},
    {0xb7, 0xd6, 0x7a, 0xc5, 0x15, 0x05, 0xa8, 0x40, 0x9d, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4e, 0x37},
};

// When a path has nodes of several kinds, the first kind here names it: what
// is booted (a network image, a shell) before the bus it travels on (USB)
// before the medium.
constexpr std::uint32_t kPrecedence[] = {
    BootDevice::kEfiShell, BootDevice::kFirmwareApplication,
    BootDevice::kNetwork,  BootDevice::kUsb,
    BootDevice::kCdDvd,    BootDevice::kNvme,
    BootDevice::kSdCard,   BootDevice::kHardDisk,
    BootDevice::kFloppy,   BootDevice::kLegacyBiosDevice,
};

std::uint16_t Le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                << 8);
}

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  return Le16(bytes, at) | static_cast<std::uint32_t>(Le16(bytes, at + 2)) << 16;
}

[[noreturn]] void ThrowCutShort(const std::string &path, const char *what) {
  Util::ThrowBadContent(path, std::string(what) + " is cut short");
}

std::string_view VariableData(std::string_view file, const std::string &path) {
  if (file.size() < kVariableAttributesSize) ThrowCutShort(path, "the variable");
  return file.substr(kVariableAttributesSize);
}

void AppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// UTF-16LE (UCS-2 in practice) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const char32_t unit = Le16(bytes, at);
    const bool high = unit >= 0xd800 && unit < 0xdc00;
    const char32_t next = at + 3 < bytes.size() ? Le16(bytes, at + 2) : 0;
    if (high && next >= 0xdc00 && next < 0xe000) {
      AppendUtf8(text, 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
      at += 2;
    } else {
      AppendUtf8(text, unit >= 0xd800 && unit < 0xe000 ? U'\ufffd' : unit);
    }
  }
  return text;
}

std::uint32_t MessagingType(std::uint8_t subType) {
  switch (subType) {
    case 1:   // ATAPI
    case 2:   // SCSI
    case 3:   // Fibre Channel
    case 18:  // SATA
    case 21:  // Fibre Channel Ex
    case 22:  // SAS Ex
    case 25:  // UFS
      return BootDevice::kHardDisk;
    case 5:   // USB
    case 15:  // USB class
    case 16:  // USB WWID
      return BootDevice::kUsb;
    case 9:   // InfiniBand
    case 11:  // MAC address
    case 12:  // IPv4
    case 13:  // IPv6
    case 19:  // iSCSI
    case 24:  // URI (HTTP boot)
    case 28:  // Wi-Fi
      return BootDevice::kNetwork;
    case 23: return BootDevice::kNvme;
    case 26:  // SD
    case 29:  // eMMC
      return BootDevice::kSdCard;
    default: return BootDevice::kOther;
  }
}

std::uint32_t FirmwareFileType(std::string_view node) {
  if (node.size() < kNodeHeaderSize + 16) return BootDevice::kFirmwareApplication;
  for (const auto &guid : kShellFileGuids)
    if (node.substr(kNodeHeaderSize, 16) == std::string_view(reinterpret_cast<const char *>(guid), 16))
      return BootDevice::kEfiShell;
  return BootDevice::kFirmwareApplication;
}

std::uint32_t MediaType(std::uint8_t subType, std::string_view node) {
  switch (subType) {
    case 1: return BootDevice::kHardDisk;
    case 2: return BootDevice::kCdDvd;
    case 6: return FirmwareFileType(node);
    case 7: return BootDevice::kFirmwareApplication;  // firmware volume
    default: return BootDevice::kOther;
  }
}

// The device types of legacy BIOS boot entries.
std::uint32_t BbsType(std::string_view node) {
  if (node.size() < kNodeHeaderSize + 2) return BootDevice::kLegacyBiosDevice;
  switch (Le16(node, kNodeHeaderSize)) {
    case 1: return BootDevice::kFloppy;
    case 2: return BootDevice::kHardDisk;
    case 3: return BootDevice::kCdDvd;
    case 5: return BootDevice::kUsb;
    case 6: return BootDevice::kNetwork;
    default: return BootDevice::kLegacyBiosDevice;
  }
}

// The type one node points to, or kOther when it says nothing about it (a
// PCI bridge, a file name).
std::uint32_t NodeType(std::string_view node) {
  const auto subType = static_cast<std::uint8_t>(node[1]);
  switch (static_cast<std::uint8_t>(node[0])) {
    case kAcpiNode: {
      const bool floppy =
          subType == 1 && node.size() >= kNodeHeaderSize + 4 &&
          (Le32(node, kNodeHeaderSize) == kFloppyDriveHid || Le32(node, kNodeHeaderSize) == kFloppyControllerHid);
      return floppy ? BootDevice::kFloppy : BootDevice::kOther;
    }
    case kMessagingNode: return MessagingType(subType);
    case kMediaNode: return MediaType(subType, node);
    case kBbsNode: return subType == 1 ? BbsType(node) : BootDevice::kOther;
    default: return BootDevice::kOther;
  }
}

}  // namespace

std::uint32_t DevicePathType(std::string_view devicePath, const std::string &path) {
  if (devicePath.empty()) return BootDevice::kUnknown;
  std::uint32_t typesSeen = 0;  // one bit per type
  bool anyNode = false;
  // Only the first instance counts: it is what the firmware boots.
  for (std::size_t at = 0;;) {
    if (at + kNodeHeaderSize > devicePath.size()) Util::ThrowBadContent(path, "the device path has no end");
    const std::size_t length = Le16(devicePath, at + 2);
    if (length < kNodeHeaderSize || at + length > devicePath.size())
      Util::ThrowBadContent(path, "a device path node does not fit in the device path");
    const std::string_view node = devicePath.substr(at, length);
    if (static_cast<std::uint8_t>(node[0]) == kEndNode) break;
    anyNode = true;
    typesSeen |= 1u << NodeType(node);
    at += length;
  }
  if (!anyNode) return BootDevice::kUnknown;
  for (const std::uint32_t type : kPrecedence)
    if (typesSeen & (1u << type)) return type;
  return BootDevice::kOther;
}

LoadOption DecodeLoadOption(std::string_view file, const std::string &path) {
  const std::string_view data = VariableData(file, path);
  if (data.size() < kLoadOptionHeaderSize) ThrowCutShort(path, "the load option");
  LoadOption option;
  option.attributes = Le32(data, 0);
  const std::size_t pathListLength = Le16(data, 4);
  std::size_t end = kLoadOptionHeaderSize;
  while (end + 1 < data.size() && Le16(data, end) != 0) end += 2;
  if (end + 1 >= data.size()) ThrowCutShort(path, "the description");
  option.description = Utf8FromUtf16(data.substr(kLoadOptionHeaderSize, end - kLoadOptionHeaderSize));
  const std::size_t pathStart = end + 2;
  if (pathListLength > data.size() - pathStart) ThrowCutShort(path, "the device path");
  option.type = DevicePathType(data.substr(pathStart, pathListLength), path);
  return option;
}

std::vector<std::uint16_t> DecodeBootOrder(std::string_view file, const std::string &path) {
  const std::string_view data = VariableData(file, path);
  if (data.size() % 2 != 0) Util::ThrowBadContent(path, "the boot order has an odd number of bytes");
  std::vector<std::uint16_t> order;
  order.reserve(data.size() / 2);
  for (std::size_t at = 0; at < data.size(); at += 2) order.push_back(Le16(data, at));
  return order;
}

}  // namespace OstrelCtl::Hardware::Efi
