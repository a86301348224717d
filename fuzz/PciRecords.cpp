// What the tool keeps for a PCI function under /etc/rivivodoz: a physical
// function's count of virtual functions, and a function's reset methods,
// each with its trailing newline taken off as the reader does. The readers
// accept only the forms the tool writes: a record one accepts is rewritten
// to the same text.

#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "ostrelctl/pci/ResetMethods.h"
#include "ostrelctl/pci/Sriov.h"

namespace {

template <typename Parse, typename Write>
void CheckRoundTrip(std::string_view text, Parse parse, Write write) {
  const auto record = parse(text);
  if (record && write(*record) != text) {
    std::fprintf(stderr, "accepted a record the tool would not write: %.*s\n", static_cast<int>(text.size()),
                 text.data());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace OstrelCtl::Hardware;
  const std::string_view text = Fuzz::Text(data, size);
  CheckRoundTrip(text, ParseSriovRecord, SriovRecordText);
  CheckRoundTrip(text, ParseResetMethodRecord, ResetMethodRecordText);
  return 0;
}
