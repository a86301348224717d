// The texts of /proc/meminfo and of the kernel's choice attributes.

#include "ostrelctl/memory/MemoryTexts.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text = Fuzz::Text(data, size);
  Fuzz::Refusable([&] { OstrelCtl::Hardware::MeminfoKibibytes(text, "Hugepagesize", "proc/meminfo"); });
  OstrelCtl::Hardware::ChosenWord(text);
  return 0;
}
