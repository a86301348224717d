/*
 * Wraps the C allocators so that a null result panics with the requested size instead of reaching
 * the caller.
 */
#include "tarselbase/Alloc.h"

#include <cstdlib>
#include <cstring>

#include "tarselbase/Panic.h"

namespace Tarsel {
namespace {

void *OrPanic(void *block, std::size_t size) {
  if (block == nullptr) Panic("Out of memory allocating %zu bytes\n", size);
  return block;
}

}  // namespace

// Zero-sized requests still get a unique block, so callers never see null.
void *SafeMalloc(std::size_t size) { return OrPanic(std::malloc(size ? size : 1), size); }

void *SafeCalloc(std::size_t count, std::size_t size) {
  // calloc may return null for a zero count or size, so those requests take SafeMalloc's one-byte
  // path.
  if (count == 0 || size == 0) return SafeMalloc(0);
  return OrPanic(std::calloc(count, size), count * size);
}

// A size of zero asks for one byte, so realloc neither frees the block nor returns null.
void *SafeRealloc(void *block, std::size_t size) { return OrPanic(std::realloc(block, size ? size : 1), size); }

char *SafeStrdup(const char *text) {
  const std::size_t size = std::strlen(text) + 1;
  return static_cast<char *>(std::memcpy(SafeMalloc(size), text, size));
}

}  // namespace Tarsel
