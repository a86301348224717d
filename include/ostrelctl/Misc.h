#pragma once
// String routines of the host library.

#include <string>
#include <string_view>

namespace Halvo::Misc {

std::string StrPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string StrCat(std::string_view first, std::string_view second);
std::string StrCat(std::string_view first, std::string_view second, std::string_view third);

}  // namespace Halvo::Misc
