// The text of /proc/cpuinfo.

#include "ostrelctl/cpu/ProcCpuinfo.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Each parsed processor entry is also asked for the vmx flag, so flag lookup runs on whatever
  // the parser kept.
  for (const auto &[processor, entry] : OstrelCtl::Hardware::ParseProcCpuinfo(Fuzz::Text(data, size)))
    entry.HasFlag("vmx");
  return 0;
}
