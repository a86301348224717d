// A PCI function's passthrough record, as the tool keeps it under
// /etc/rivivodoz/passthrough, its trailing newline taken off as the reader
// does. Whatever it holds, the reader accepts only the two forms the tool
// writes: a record it accepts is rewritten to the same text.

#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "ostrelctl/pci/PciHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text = Fuzz::Text(data, size);
  const auto record = OstrelCtl::Hardware::ParsePassthroughRecord(text);
  if (!record) return 0;
  const std::string written = record->deviceIds.empty() ? record->driver : record->driver + " " + record->deviceIds;
  if (written != text) {
    std::fprintf(stderr, "accepted a record the tool would not write: %.*s\n", static_cast<int>(size), text.data());
    std::abort();
  }
  return 0;
}
