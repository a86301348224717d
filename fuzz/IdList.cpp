// The kernel's id lists ("0-3,8") and masks ("ff,00000001") of CPUs and nodes.

#include "FuzzInput.h"
#include "ostrelctl/SysfsText.h"

namespace {

// The parser accepts the whole 32-bit id space; how many ids a host may have
// is for the readers of each file to decide. Larger lists are counted and
// searched here, not expanded.
constexpr std::uint64_t kExpandedIds = 1 << 20;

void Use(const OstrelCtl::Util::IdList &ids) {
  ids.Contains(0);
  ids.Contains(UINT32_MAX);
  if (ids.Count() <= kExpandedIds) ids.Ids();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using OstrelCtl::Util::IdList;
  const std::string_view text = Fuzz::Text(data, size);
  Fuzz::Refusable([&] { Use(IdList::Parse(text, "cpulist")); });
  Fuzz::Refusable([&] { Use(IdList::ParseMask(text, "cpumap")); });
  return 0;
}
