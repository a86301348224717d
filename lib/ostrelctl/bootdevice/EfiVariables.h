#pragma once
// The boot manager's variables in efivarfs: where they are, which exist, and
// how one is replaced or removed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware::Efi {

// The variable's attributes the boot manager's variables carry: kept across
// power cycles, seen by the boot services and by the running system.
constexpr std::uint32_t kBootVariableAttributes = 0x7;

// "sys/firmware/efi/efivars/<fileName>".
std::string VariablePath(std::string_view fileName);
// "sys/firmware/efi/efivars/<name>-<global variable GUID>".
std::string GlobalVariablePath(std::string_view name);

// The efivarfs file names; throws HalvoException (absent) on a host without
// EFI firmware or without efivarfs.
std::vector<std::string> VariableNames(const Util::HostRoot &host);

// 0x1a for "Boot001A-<global GUID>"; nullopt for any other variable.
std::optional<std::uint16_t> LoadOptionNumber(std::string_view fileName);

// The numbers of the host's load options (Boot####), ascending.
std::vector<std::uint16_t> LoadOptionNumbers(const Util::HostRoot &host);

// Option numbers in BootOrder; none when the firmware keeps no order.
std::vector<std::uint16_t> ReadBootOrder(const Util::HostRoot &host);

// The option BootNext names; nullopt when there is none, or when the file
// holds no one number (an empty file left where a variable was made but
// never written).
std::optional<std::uint16_t> ReadBootNext(const Util::HostRoot &host);

// The efivarfs file of a variable: attributes, then the 16-bit numbers in
// the firmware's byte order (little-endian).
std::string EncodeNumbers(const std::vector<std::uint16_t> &numbers);

// Replaces (or creates) the variable at path with file, the efivarfs file's
// whole content, in one write, and reads it back. An immutable flag on the
// file is lifted for the write and put back, whatever happens. Throws
// HalvoException when the write is refused ("the firmware's variable store
// is full" for ENOSPC) or the variable read back differs; a variable this
// call created is then removed again.
void WriteVariable(const Util::HostRoot &host, const std::string &path, const std::string &file);

// Removes the variable at path, lifting an immutable flag as WriteVariable
// does; false when there was none.
bool RemoveVariable(const Util::HostRoot &host, const std::string &path);

}  // namespace OstrelCtl::Hardware::Efi
