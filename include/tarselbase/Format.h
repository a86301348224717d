#pragma once
// printf-style formatting into std::string.

#include <cstdarg>
#include <string>

namespace Tarsel {

std::string StrPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string StrVPrintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace Tarsel
