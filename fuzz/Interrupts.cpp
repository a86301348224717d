// The kernel's texts that tell what is kept off isolated CPUs:
// /proc/interrupts and the isolation words of /proc/cmdline.

#include "FuzzInput.h"
#include "ostrelctl/cpu/CpuIsolation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text = Fuzz::Text(data, size);
  OstrelCtl::Hardware::ParseInterrupts(text);
  OstrelCtl::Hardware::IsolationCommandLineWords(text);
  return 0;
}
