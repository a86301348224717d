#pragma once
// Allocation that never returns null: exhaustion panics instead.

#include <cstddef>

#include "tarselbase/Export.h"

namespace Tarsel {

TARSEL_API void *SafeMalloc(std::size_t size);
TARSEL_API void *SafeCalloc(std::size_t count, std::size_t size);
TARSEL_API void *SafeRealloc(void *block, std::size_t size);
TARSEL_API char *SafeStrdup(const char *text);

}  // namespace Tarsel
