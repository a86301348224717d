// The kernel's id lists ("0-3,8") and masks ("ff,00000001") of CPUs and nodes.

#include <cstdlib>

#include "FuzzInput.h"
#include "ostrelctl/SysfsText.h"

namespace {

// Ids() is bounded by the parser's id limit, so even the largest list a
// parser accepts is expanded here.
void Use(const OstrelCtl::Util::IdList &ids) {
  ids.Contains(0);
  ids.Contains(UINT32_MAX);
  ids.First();
  ids.Ids();
  ids.Intersects(ids);
  // What Text() prints, Parse() reads back as the same list.
  if (OstrelCtl::Util::IdList::Parse(ids.Text(), "text").Text() != ids.Text()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using OstrelCtl::Util::IdList;
  const std::string_view text = Fuzz::Text(data, size);
  Fuzz::Refusable([&] { Use(IdList::Parse(text, "cpulist")); });
  Fuzz::Refusable([&] { Use(IdList::ParseMask(text, "cpumap")); });
  return 0;
}
