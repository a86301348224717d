#pragma once
// The texts of the kernel's attribute files: values, numbers, numbered folder
// names and id lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OstrelCtl::Util {

// The value without its line end: trailing blanks, line feeds and NULs (some
// captured trees keep the NUL that ended the kernel's buffer) removed.
std::string_view AttributeValue(std::string_view text);

// The whole of text as an unsigned number in base 10 or 16 (no "0x"); nullopt
// for anything else, overflow included.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, int base);
// Decimal, or hexadecimal after "0x" (microcode revisions, MSR-style values).
std::optional<std::uint64_t> ParseUnsignedOrHex(std::string_view text);

// 12 for ("node12", "node"); nullopt when name is not prefix followed by a
// decimal number.
std::optional<std::uint32_t> NumberedName(std::string_view name, std::string_view prefix);

// A list of ids as the kernel prints CPU and node masks: "0-3,8,10-11", in
// ascending order; an empty line is the empty list. Kept as ranges, so that
// counting and looking up never expand it.
class IdList {
 public:
  // Far beyond any host's CPU and node ids (kernels are built for a few
  // thousand CPUs at most): a list naming a larger id is refused rather
  // than expanded.
  static constexpr std::uint32_t kMaxId = (1u << 22) - 1;

  // Throws HalvoException "Cannot read /path: ..." when text is not such a
  // list or names an id beyond kMaxId; path names the file it came from.
  static IdList Parse(std::string_view text, const std::string &path);
  // The same from a mask in 32-bit hexadecimal groups, most significant
  // first ("00000000,0000ff01"), as kernels without the list files print it.
  static IdList ParseMask(std::string_view text, const std::string &path);

  std::uint64_t Count() const;
  bool Contains(std::uint32_t id) const;
  // The lowest id, or nullopt for the empty list.
  std::optional<std::uint32_t> First() const;
  // At most kMaxId + 1 ids.
  std::vector<std::uint32_t> Ids() const;
  // Whether the two lists share an id; never expands either.
  bool Intersects(const IdList &other) const;
  // The list as the kernel prints it: "0-3,8"; "" for the empty list.
  std::string Text() const;

 private:
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
  };
  std::vector<Range> ranges_;
};

}  // namespace OstrelCtl::Util
