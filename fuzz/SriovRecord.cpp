// A physical function's kept count of virtual functions, as the tool keeps it
// under /etc/rivivodoz/sriov, its trailing newline taken off as the reader
// does. The reader accepts only the form the tool writes: a record it accepts
// is rewritten to the same text.

#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "ostrelctl/pci/Sriov.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text = Fuzz::Text(data, size);
  const auto record = OstrelCtl::Hardware::ParseSriovRecord(text);
  if (record && OstrelCtl::Hardware::SriovRecordText(*record) != text) {
    std::fprintf(stderr, "accepted a record the tool would not write: %.*s\n", static_cast<int>(size), text.data());
    std::abort();
  }
  return 0;
}
