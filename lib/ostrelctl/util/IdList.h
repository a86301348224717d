#pragma once
// The kernel's two ways of writing a set of CPU or node ids.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace OstrelCtl::Util {

// "0-3,8,10-11\n" (a list; empty text is the empty set) as ascending ids, or
// nullopt when the text is not such a list.
std::optional<std::vector<std::uint32_t>> ParseIdList(std::string_view text);

// "00000000,0000ff01\n" (a mask in 32-bit hexadecimal groups, most
// significant first) as ascending ids, or nullopt when it is not one.
std::optional<std::vector<std::uint32_t>> ParseIdMask(std::string_view text);

}  // namespace OstrelCtl::Util
