/*
 * Parses the kernel's two text forms of an id set into ascending vectors of ids. ParseIdList reads
 * comma-separated numbers and dash ranges, and ParseIdMask reads comma-separated hexadecimal
 * groups of 32 bits. Both first strip trailing newlines and spaces with TrimLine and share
 * ParseNumber. Both answer nullopt on text they reject rather than throw.
 */
#include "util/IdList.h"

#include <charconv>

namespace OstrelCtl::Util {
namespace {

std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// True only when text is non-empty, every character is a digit of base and the value fits in 32
// bits; from_chars refuses a sign, a space or an overflow.
bool ParseNumber(std::string_view text, std::uint32_t &value, int base = 10) {
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  return error == std::errc() && stop == end && !text.empty();
}

}  // namespace

std::optional<std::vector<std::uint32_t>> ParseIdList(std::string_view text) {
  text = TrimLine(text);
  std::vector<std::uint32_t> ids;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view range = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t dash = range.find('-');
    std::uint32_t first = 0, last = 0;
    // An empty piece, as between two adjacent commas, fails here. Example: "0-3,8" gives 0, 1, 2,
    // 3 and then 8.
    if (!ParseNumber(range.substr(0, dash), first)) return std::nullopt;
    if (dash == std::string_view::npos)
      last = first;
    else if (!ParseNumber(range.substr(dash + 1), last) || last < first)
      return std::nullopt;
    // Each range must start above the last id already kept, so overlapping or descending ranges
    // are refused.
    if (!ids.empty() && first <= ids.back()) return std::nullopt;
    // The 64-bit counter keeps the loop finite when last is UINT32_MAX, where a 32-bit one would
    // wrap to 0.
    for (std::uint64_t id = first; id <= last; ++id) ids.push_back(static_cast<std::uint32_t>(id));
  }
  return ids;
}

std::optional<std::vector<std::uint32_t>> ParseIdMask(std::string_view text) {
  text = TrimLine(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::uint32_t> ids;
  std::uint32_t base = 0;
  // Groups are read from the last (least significant) one, so ids ascend.
  for (;;) {
    const std::size_t comma = text.rfind(',');
    const std::string_view group = comma == std::string_view::npos ? text : text.substr(comma + 1);
    std::uint32_t bits = 0;
    // More than eight digits cannot fit one 32-bit group. Example: "00000000,0000ff01" gives 0 and
    // 8 to 15 from the last group, then nothing at base 32.
    if (group.size() > 8 || !ParseNumber(group, bits, 16)) return std::nullopt;
    for (std::uint32_t bit = 0; bit < 32; ++bit)
      if (bits & (1u << bit)) ids.push_back(base + bit);
    if (comma == std::string_view::npos) break;
    text = text.substr(0, comma);
    base += 32;
  }
  return ids;
}

}  // namespace OstrelCtl::Util
