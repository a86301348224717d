/*
 * Helpers for the text that kernel attributes hold: trimming a value, parsing unsigned numbers and
 * numbered names, and IdList, which keeps a set of ids as ascending ranges of first and last.
 * Parse reads the dash-and-comma list form and ParseMask the hexadecimal mask form. Both throw
 * through ThrowBadContent, naming path, instead of returning nullopt. Contains and Intersects
 * depend on the ranges ascending, which both parsers enforce as they build them.
 */
#include "ostrelctl/SysfsText.h"

#include <algorithm>
#include <charconv>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"

namespace OstrelCtl::Util {

std::string_view AttributeValue(std::string_view text) {
  // The length of 4 keeps the NUL among the trimmed characters, where a plain literal would end
  // before it. Text that is all blanks gives an empty view.
  const std::size_t end = text.find_last_not_of(std::string_view(" \t\n\0", 4));
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // The whole text must be consumed: "12a" and " 12" fail, and so do a sign and a value beyond 64
  // bits.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ParseUnsignedOrHex(std::string_view text) {
  // Example: "0x1f" gives 31; "0x" alone leaves empty text and gives nullopt.
  if (text.starts_with("0x") || text.starts_with("0X")) return ParseUnsigned(text.substr(2), 16);
  return ParseUnsigned(text, 10);
}

namespace {

std::optional<std::uint32_t> ParseId(std::string_view text) {
  const std::optional<std::uint64_t> id = ParseUnsigned(text, 10);
  if (!id || *id > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

[[noreturn]] void ThrowBeyondMaxId(const std::string &path, std::uint64_t id) {
  ThrowBadContent(path, Halvo::Misc::StrPrintf("id %llu is beyond %u, more than any host has",
                                               static_cast<unsigned long long>(id), IdList::kMaxId));
}

}  // namespace

std::optional<std::uint32_t> NumberedName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  // Example: "node12" with prefix "node" gives 12; "node" alone or "nodex" gives nullopt.
  return ParseId(name.substr(prefix.size()));
}

IdList IdList::Parse(std::string_view text, const std::string &path) {
  const std::string_view list = AttributeValue(text);
  IdList ids;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, comma - start);
    const std::size_t dash = item.find('-');
    const std::optional<std::uint32_t> first = ParseId(item.substr(0, dash));
    const std::optional<std::uint32_t> last = dash == std::string_view::npos ? first : ParseId(item.substr(dash + 1));
    // Each range must start beyond the previous range's last id. Touching ranges such as "0-3,4"
    // are kept as two separate ranges.
    const bool ascending = ids.ranges_.empty() || (first && *first > ids.ranges_.back().last);
    // comma + 1 == size catches a trailing comma, which would otherwise end the loop with no
    // error.
    if (!first || !last || *last < *first || !ascending || comma + 1 == list.size())
      ThrowBadContent(
          path, Halvo::Misc::StrPrintf("\"%.*s\" is not a list of ids", static_cast<int>(list.size()), list.data()));
    if (*last > kMaxId) ThrowBeyondMaxId(path, *last);
    ids.ranges_.push_back({*first, *last});
    start = comma + 1;
  }
  return ids;
}

IdList IdList::ParseMask(std::string_view text, const std::string &path) {
  const std::string_view mask = AttributeValue(text);
  IdList ids;
  std::vector<std::uint32_t> groups;
  // Looping while start <= size gives empty text, or a trailing comma, an empty group, and an
  // empty group fails to parse.
  for (std::size_t start = 0; start <= mask.size();) {
    const std::size_t comma = std::min(mask.find(',', start), mask.size());
    const std::string_view group = mask.substr(start, comma - start);
    const std::optional<std::uint64_t> bits = group.size() <= 8 ? ParseUnsigned(group, 16) : std::nullopt;
    if (!bits)
      ThrowBadContent(
          path, Halvo::Misc::StrPrintf("\"%.*s\" is not a mask of ids", static_cast<int>(mask.size()), mask.data()));
    groups.push_back(static_cast<std::uint32_t>(*bits));
    start = comma + 1;
  }
  // The last group holds ids 0 to 31.
  std::uint64_t base = 0;
  // Groups are walked from the last, with base counting up in 64 bits. Adjacent set bits merge
  // into one range, so "00000000,0000ff01" gives the ranges 0 and 8-15.
  for (auto group = groups.rbegin(); group != groups.rend(); ++group, base += 32)
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
      if (!(*group & (1u << bit))) continue;
      if (base + bit > kMaxId) ThrowBeyondMaxId(path, base + bit);
      const auto id = static_cast<std::uint32_t>(base + bit);
      if (!ids.ranges_.empty() && ids.ranges_.back().last + 1 == id)
        ids.ranges_.back().last = id;
      else
        ids.ranges_.push_back({id, id});
    }
  return ids;
}

std::uint64_t IdList::Count() const {
  std::uint64_t count = 0;
  // Summed in 64 bits, because the single range 0 to UINT32_MAX already holds 2^32 ids.
  for (const Range &range : ranges_) count += std::uint64_t(range.last) - range.first + 1;
  return count;
}

bool IdList::Contains(std::uint32_t id) const {
  // The ranges ascend: the one that could hold id is the first ending at or after it.
  const auto range = std::lower_bound(ranges_.begin(), ranges_.end(), id,
                                      [](const Range &each, std::uint32_t wanted) { return each.last < wanted; });
  // Example: for ranges 0-3 and 8-15 and id 5, the search finds 8-15, whose first is above 5, so
  // the answer is false.
  return range != ranges_.end() && range->first <= id;
}

std::optional<std::uint32_t> IdList::First() const {
  if (ranges_.empty()) return std::nullopt;
  return ranges_.front().first;
}

std::vector<std::uint32_t> IdList::Ids() const {
  std::vector<std::uint32_t> ids;
  for (const Range &range : ranges_)
    for (std::uint64_t id = range.first; id <= range.last; ++id) ids.push_back(static_cast<std::uint32_t>(id));
  return ids;
}

bool IdList::Intersects(const IdList &other) const {
  auto mine = ranges_.begin();
  auto theirs = other.ranges_.begin();
  // Walks both ascending range lists together, advancing whichever range ends first; the first
  // overlap found answers true.
  while (mine != ranges_.end() && theirs != other.ranges_.end()) {
    if (mine->last < theirs->first)
      ++mine;
    else if (theirs->last < mine->first)
      ++theirs;
    else
      return true;
  }
  return false;
}

std::string IdList::Text() const {
  std::string text;
  for (const Range &range : ranges_) {
    if (!text.empty()) text += ',';
    text += std::to_string(range.first);
    // Writes the form that Parse reads: ranges {0,3} and {8,8} give "0-3,8".
    if (range.last != range.first) text += '-' + std::to_string(range.last);
  }
  return text;
}

}  // namespace OstrelCtl::Util
