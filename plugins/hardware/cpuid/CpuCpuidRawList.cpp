#include "CpuCpuidRawList.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "cpu/CpuInputSpec.h"
#include "cpuidInfo/CpuidInfo.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

constexpr std::size_t kExpectedRows = 125;

// In display order; each row holds a node's six words in this order.
constexpr const char *kFields[] = {"Leaf", "Subleaf", "EAX", "EBX", "ECX", "EDX"};

std::shared_ptr<MetaObj::MetaStruct> CpuidRawRecord() {
  auto record = MetaObj::MetaStruct::New("CpuCpuidRaw");
  for (const char *field : kFields) record->SetField(field, MetaObj::MetaInt::New());
  return record;
}

// Puts the thread's saved CPU affinity back when the command leaves, on every
// path.
class AffinityRestorer {
 public:
  explicit AffinityRestorer(const cpu_set_t &saved) : saved_(saved) {}
  ~AffinityRestorer() { sched_setaffinity(0, sizeof saved_, &saved_); }
  AffinityRestorer(const AffinityRestorer &) = delete;
  AffinityRestorer &operator=(const AffinityRestorer &) = delete;

 private:
  cpu_set_t saved_;
};

struct FreeCpuidInfo {
  void operator()(CpuidInfo *info) const { CpuidInfo_Free(info); }
};

// Every leaf and subleaf of the CPU the thread runs on, in ascending order.
std::shared_ptr<MetaObj::MetaList> CpuidRows() {
  auto rows = MetaObj::MetaList::New(MetaObj::MetaType::Struct, CpuidRawRecord());
  rows->Reserve(kExpectedRows);
  // With the direct query function for one CPU the population cannot fail;
  // if it did, the list would stay empty.
  const std::unique_ptr<CpuidInfo, FreeCpuidInfo> info(CpuidInfo_Populate(1, CpuidInfo_SimpleCPUIDQueryFunction));
  CpuidInfoIter iter;
  CpuidInfo_IterInit(&iter, info.get());
  for (CpuidInfoNode node; info && CpuidInfo_Next(info.get(), &iter, &node);) {
    const std::uint32_t words[] = {node.leaf, node.subleaf, node.eax, node.ebx, node.ecx, node.edx};
    auto row = CpuidRawRecord();
    for (std::size_t i = 0; i < std::size(kFields); ++i) row->SetField(kFields[i], words[i]);
    rows->Add(row);
  }
  return rows;
}

}  // namespace

std::shared_ptr<CpuCpuidRawList> CpuCpuidRawList::New() { return std::make_shared<CpuCpuidRawList>(); }

CpuCpuidRawList::CpuCpuidRawList() {
  SetDescription("Get all CPUID fields for a CPU.");
  SetHelpNote(
      "Executes the CPUID instruction on a CPU of the running machine, whatever host\n"
      "root RIVIVODOZ_SYSROOT names; a CPU id the running machine does not have is\n"
      "refused.");
  SetDefaultOutputFormatter("table");
  SetDefaultOutputParameter("fields:CpuCpuidRaw", "Leaf,Subleaf,EAX,EBX,ECX,EDX");
  for (const char *field : kFields) {
    SetDefaultOutputParameter(std::string("printf:CpuCpuidRaw.") + field, "0x%08lx");
  }
}

std::shared_ptr<CallSpec::InputSpec> CpuCpuidRawList::GetInputSpecInternal() {
  return NewCpuInputSpec("The ID of the CPU to query for all CPUID data.");
}

std::shared_ptr<CallSpec::OutputSpec> CpuCpuidRawList::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaList::New(MetaObj::MetaType::Struct, CpuidRawRecord()));
  return spec;
}

void CpuCpuidRawList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                      const std::shared_ptr<CallSpec::Output> &output) {
  const long cpu = input->GetParameterInt("cpu");

  cpu_set_t saved;
  if (sched_getaffinity(0, sizeof saved, &saved) != 0) {
    const int error = errno;
    output->AddErrorMessage(
        Halvo::Misc::StrPrintf("Cannot get information on current CPU set (%d): %s", error, std::strerror(error)));
    return;
  }

  // An id the set cannot hold leaves it empty, which the kernel refuses as it
  // refuses an absent CPU.
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &wanted);
  if (sched_setaffinity(0, sizeof wanted, &wanted) != 0) {
    const int error = errno;
    output->AddErrorMessage(
        error == EINVAL
            ? Halvo::Misc::StrPrintf("Cannot find a CPU with ID %ld (try: vantorcli hardware cpu list).", cpu)
            : Halvo::Misc::StrPrintf("Cannot get information on CPU %ld (%d): %s", cpu, error, std::strerror(error)));
    return;
  }

  const AffinityRestorer restorer(saved);
  output->SetRootObject(CpuidRows());
}

}  // namespace TarselCli::Hardware
