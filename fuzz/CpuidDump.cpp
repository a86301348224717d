// A CPUID dump as fixture hosts keep it in place of dev/cpu/N/cpuid
// ("mask eax ebx ecx edx => eax ebx ecx edx"): its answers then feed what
// the CPU commands compute from CPUID, and the CPUID library's enumeration.

#include <string>
#include <vector>

#include "FuzzInput.h"
#include "cpuidInfo/CpuidInfo.h"
#include "ostrelctl/cpu/CpuCaches.h"
#include "ostrelctl/cpu/CpuidReader.h"

namespace {

using OstrelCtl::Hardware::CpuidReader;

// The enumeration asks through a plain function, so the dump it answers from
// is held here for the duration of one input.
const CpuidReader *answering = nullptr;

bool AnswerFromDump(CpuidInfoQuery *query) {
  if (query->numCpus != 1) return false;
  const Halvo::Hardware::CpuidRegisters out = answering->Query(query->leaf, query->subleaf);
  query->answers[0] = CpuidInfoAnswer{0, out.eax, out.ebx, out.ecx, out.edx};
  return true;
}

void Enumerate(const CpuidReader &dump) {
  answering = &dump;
  CpuidInfo *info = CpuidInfo_Populate(1, AnswerFromDump);
  answering = nullptr;
  CpuidInfoIter iter;
  CpuidInfo_IterInit(&iter, info);
  for (CpuidInfoNode node; info && CpuidInfo_Next(info, &iter, &node);) {
  }
  CpuidInfo_Free(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::unique_ptr<CpuidReader> dump = CpuidReader::FromDump(std::string(Fuzz::Text(data, size)));
  const std::vector<std::uint32_t> onlineApicIds = {0, 1, 2, 3, 0x100, 0xffffffff};
  OstrelCtl::Hardware::ReadCpuidCaches(*dump, 0, onlineApicIds);
  OstrelCtl::Hardware::ReadCpuidCaches(*dump, 0xffffffff, {});
  Enumerate(*dump);
  return 0;
}
