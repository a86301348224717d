/*
 * Parses /proc/cpuinfo into one CpuinfoEntry per "processor" number. ParseProcCpuinfo splits the
 * text into key-value lines and starts or resumes an entry at each processor line. It hands every
 * other key to Assign, which fills the fields it knows and ignores the rest. Bad numbers fall back
 * to defaults instead of failing.
 */
#include "ostrelctl/cpu/ProcCpuinfo.h"

#include <charconv>
#include <string_view>

#include "ostrelctl/SysfsText.h"

namespace OstrelCtl::Hardware {
namespace {

std::string_view Trim(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// Values above UINT32_MAX give nullopt rather than being truncated.
std::optional<std::uint32_t> ParseUnsigned(std::string_view text) {
  const std::optional<std::uint64_t> value = Util::ParseUnsignedOrHex(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// "2593.498" in any locale; 0 for what is not a plausible clock rate, so that
// it always converts to whole hertz in 64 bits.
double ParseMegahertz(std::string_view text) {
  constexpr double kMaxMegahertz = 1e9;
  double value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars ignores the locale, and the negated range check also rejects NaN. 1e9 megahertz is
  // 1e15 hertz, well under 2^64 (about 1.8e19).
  if (error != std::errc() || stop != text.data() + text.size() || !(value >= 0 && value <= kMaxMegahertz)) return 0;
  return value;
}

// Unknown keys are ignored. A bad number leaves 0 in the plain fields and nullopt in the optional
// ones.
void Assign(CpuinfoEntry &entry, std::string_view key, std::string_view value) {
  if (key == "cpu family")
    entry.family = ParseUnsigned(value).value_or(0);
  else if (key == "model")
    entry.model = ParseUnsigned(value).value_or(0);
  else if (key == "stepping")
    entry.stepping = ParseUnsigned(value).value_or(0);
  else if (key == "model name")
    entry.brand = value;
  else if (key == "cpu MHz")
    entry.megahertz = ParseMegahertz(value);
  else if (key == "apicid")
    entry.apicId = ParseUnsigned(value);
  else if (key == "microcode")
    entry.microcode = ParseUnsigned(value);
  else if (key == "flags")
    entry.flags = value;
}

}  // namespace

// Compares whole blank-separated words, so "sse" does not match inside "sse2".
bool CpuinfoEntry::HasFlag(const std::string &flag) const {
  for (std::size_t start = 0; start < flags.size();) {
    std::size_t end = flags.find(' ', start);
    if (end == std::string::npos) end = flags.size();
    if (flags.compare(start, end - start, flag) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::unordered_map<std::uint32_t, CpuinfoEntry> ParseProcCpuinfo(std::string_view text) {
  std::unordered_map<std::uint32_t, CpuinfoEntry> entries;
  CpuinfoEntry *current = nullptr;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    const std::size_t colon = line.find(':');
    // Lines without a colon, such as the blank lines between processors, are skipped.
    if (colon == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (key == "processor") {
      const std::optional<std::uint32_t> id = ParseUnsigned(value);
      // An unparsable processor number clears current, so its keys are dropped until the next
      // valid processor line; lines before the first one are dropped too. A repeated number
      // resumes its earlier entry, and later keys overwrite.
      current = id ? &entries[*id] : nullptr;
    } else if (current) {
      Assign(*current, key, value);
    }
  }
  return entries;
}

std::unordered_map<std::uint32_t, CpuinfoEntry> ReadProcCpuinfo(const Util::HostRoot &root) {
  return ParseProcCpuinfo(root.ReadFile("proc/cpuinfo"));
}

}  // namespace OstrelCtl::Hardware
