#pragma once
// One-value files of sysfs and procfs: read, trimmed of the kernel's
// trailing newline, and parsed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/SysfsText.h"

namespace OstrelCtl::Util {

// "Cannot read /path: unexpected content "text"".
[[noreturn]] void ThrowMalformed(const std::string &path, std::string_view text);

// Failures throw HalvoException naming the file.
std::string ReadAttribute(const HostRoot &root, const std::string &path);
std::optional<std::string> ReadOptionalAttribute(const HostRoot &root, const std::string &path);
// Like ReadOptionalAttribute, but an empty value is no value: captured trees
// hold empty files where the kernel had nothing to say, and an optional
// attribute is then as good as absent.
std::optional<std::string> ReadOptionalValue(const HostRoot &root, const std::string &path);

// A decimal number, or hexadecimal after "0x".
std::uint64_t ReadUnsignedAttribute(const HostRoot &root, const std::string &path);
// nullopt when the file is absent or empty.
std::optional<std::uint64_t> ReadOptionalUnsignedAttribute(const HostRoot &root, const std::string &path);

// An id list ("0-3,8") or mask ("0000000f"), or nullopt when the file is
// absent or empty.
std::optional<IdList> ReadOptionalIdList(const HostRoot &root, const std::string &path);
std::optional<IdList> ReadOptionalIdMask(const HostRoot &root, const std::string &path);

}  // namespace OstrelCtl::Util
