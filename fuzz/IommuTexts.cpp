// The kernel's texts that tell whether the host can pass devices through:
// /proc/cmdline, an Intel IOMMU unit's ecap, modules.dep.

#include "FuzzInput.h"
#include "ostrelctl/pci/IommuHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text = Fuzz::Text(data, size);
  const std::vector<std::string> words = OstrelCtl::Hardware::IommuCommandLineWords(text);
  OstrelCtl::Hardware::IommuOffWord(words);
  OstrelCtl::Hardware::RemappingOffWord(words);
  OstrelCtl::Hardware::EcapRemapsInterrupts(text);
  OstrelCtl::Hardware::ListsModule(text, "vfio-pci");
  return 0;
}
