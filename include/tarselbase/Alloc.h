#pragma once
// Allocation that never returns null: exhaustion panics instead.

#include <cstddef>

namespace Tarsel {

void *SafeMalloc(std::size_t size);
void *SafeCalloc(std::size_t count, std::size_t size);
void *SafeRealloc(void *block, std::size_t size);
char *SafeStrdup(const char *text);

}  // namespace Tarsel
