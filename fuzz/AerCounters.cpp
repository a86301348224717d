// A PCI function's error-report counter file (aer_dev_correctable and its
// kin), as the kernel writes it: lines "NAME COUNT" ending with the total's.
// An accepted file's total is the count of its last line, and a file
// accepted with one total's name is refused with another's.

#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "ostrelctl/pci/PciLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text = Fuzz::Text(data, size);
  const auto total = OstrelCtl::Hardware::ParseAerCounters(text, "TOTAL_ERR_COR");
  if (!total) return 0;
  if (*total < 0 || OstrelCtl::Hardware::ParseAerCounters(text, "TOTAL_ERR_FATAL")) {
    std::fprintf(stderr, "accepted a file with a wrong total: %.*s\n", static_cast<int>(size), text.data());
    std::abort();
  }
  (void)OstrelCtl::Hardware::ParseLinkSpeed(text);
  return 0;
}
