#pragma once
// The memory texts of procfs and sysfs: /proc/meminfo and the kernel's
// choice attributes (transparent_hugepage/enabled).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OstrelCtl::Hardware {

// The amount of the line "Key:   32836008 kB" of a /proc/meminfo text in
// KiB, or nullopt when the text has no line of that key. A line of the key
// that is not a size in kB, or one beyond 64 bits in bytes, throws
// HalvoException "Cannot read /path: Key is not a size in kB"; path names the
// file the text came from.
std::optional<std::uint64_t> MeminfoKibibytes(std::string_view text, std::string_view key, const std::string &path);

// The word the kernel marks chosen among the choices it lists:
// "always [madvise] never" gives "madvise". nullopt when no word is in
// brackets.
std::optional<std::string> ChosenWord(std::string_view text);

}  // namespace OstrelCtl::Hardware
