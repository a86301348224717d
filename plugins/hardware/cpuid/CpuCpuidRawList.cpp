/*
 * Dumps every CPUID leaf and subleaf of one chosen CPU by pinning the calling thread to that CPU
 * and running the query there. ExecuteInternal first saves the thread's current affinity. It then
 * sets an affinity that holds only the requested CPU. Only after that succeeds does it create an
 * AffinityRestorer, which puts the saved set back when the call returns. CpuidRows then populates
 * a CpuidInfo for the CPU the thread runs on and turns each node into a record through the static
 * column table. A failure to read or change the affinity ends the command with an error message
 * and no root object.
 */
#include "CpuCpuidRawList.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "cpu/CpuParameter.h"
#include "cpuidInfo/CpuidInfo.h"
#include "kestrix/Columns.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "tarselbase/Settings.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// Used only to size the reservation; the loop adds every node the iterator yields, however many
// there are.
constexpr std::size_t kExpectedRows = 125;

const char kWord[] = "0x%08lx";

using NodeColumns = Kestrix::AutoCli::Columns<const CpuidInfoNode>;

const NodeColumns &Columns() {
  static const NodeColumns columns(
      "CpuCpuidRaw", {
                         NodeColumns::Int("Leaf", [](const CpuidInfoNode &node) { return node.leaf; })
                             .Printf(kWord)
                             .Identifies()
                             .Means("CPUID leaf asked (the value in EAX)."),
                         NodeColumns::Int("Subleaf", [](const CpuidInfoNode &node) { return node.subleaf; })
                             .Printf(kWord)
                             .Identifies()
                             .Means("CPUID subleaf asked (the value in ECX); 0 for a leaf without subleaves."),
                         NodeColumns::Int("EAX", [](const CpuidInfoNode &node) { return node.eax; })
                             .Printf(kWord)
                             .Means("Register EAX as CPUID returned it for the leaf and subleaf."),
                         NodeColumns::Int("EBX", [](const CpuidInfoNode &node) { return node.ebx; })
                             .Printf(kWord)
                             .Means("Register EBX as CPUID returned it for the leaf and subleaf."),
                         NodeColumns::Int("ECX", [](const CpuidInfoNode &node) { return node.ecx; })
                             .Printf(kWord)
                             .Means("Register ECX as CPUID returned it for the leaf and subleaf."),
                         NodeColumns::Int("EDX", [](const CpuidInfoNode &node) { return node.edx; })
                             .Printf(kWord)
                             .Means("Register EDX as CPUID returned it for the leaf and subleaf."),
                     });
  return columns;
}

// Puts the thread's saved CPU affinity back when the command leaves, on every
// path.
class AffinityRestorer {
 public:
  // Keeps its own copy of the set, so the restorer does not depend on the caller's variable
  // staying alive.
  explicit AffinityRestorer(const cpu_set_t &saved) : saved_(saved) {}
  // Argument 0 means the calling thread. The return value is dropped because a destructor has no
  // way to report it.
  ~AffinityRestorer() { sched_setaffinity(0, sizeof saved_, &saved_); }
  AffinityRestorer(const AffinityRestorer &) = delete;
  AffinityRestorer &operator=(const AffinityRestorer &) = delete;

 private:
  cpu_set_t saved_;
};

// Deleter that hands the CpuidInfo to CpuidInfo_Free when the unique_ptr goes out of scope.
struct FreeCpuidInfo {
  void operator()(CpuidInfo *info) const { CpuidInfo_Free(info); }
};

// Every leaf and subleaf of the CPU the thread runs on, in ascending order.
std::shared_ptr<MetaObj::MetaList> CpuidRows() {
  auto rows = Columns().NewList();
  rows->Reserve(kExpectedRows);
  // With the direct query function for one CPU the population cannot fail;
  // if it did, the list would stay empty.
  const std::unique_ptr<CpuidInfo, FreeCpuidInfo> info(CpuidInfo_Populate(1, CpuidInfo_SimpleCPUIDQueryFunction));
  CpuidInfoIter iter;
  CpuidInfo_IterInit(&iter, info.get());
  // The info check ends the loop before Next is ever called when Populate returned null.
  for (CpuidInfoNode node; info && CpuidInfo_Next(info.get(), &iter, &node);) {
    rows->Add(Columns().Record(node));
  }
  return rows;
}

}  // namespace

CpuCpuidRawList::CpuCpuidRawList()
    : DeclaredCommand(
          {.description = "Get all CPUID fields for a CPU.",
           .helpNote = Halvo::Misc::StrCat(
               "Executes the CPUID instruction on a CPU of the running machine, whatever host\nroot ",
               Tarsel::Settings::kHostRoot, " names; a CPU id the running machine does not have is\nrefused."),
           .parameters = {CpuParameter("The ID of the CPU to query for all CPUID data.")},
           .result = AutoCli::ResultShape::ListOf(Columns()),
           .formatter = "table"}) {}

void CpuCpuidRawList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                      const std::shared_ptr<CallSpec::Output> &output) {
  const long cpu = input->GetParameterInt("cpu");

  cpu_set_t saved;
  // Saved before the switch below, since once the thread is pinned the original set could no
  // longer be read back.
  if (sched_getaffinity(0, sizeof saved, &saved) != 0) {
    const int error = errno;
    output->AddErrorMessage(
        Halvo::Misc::StrPrintf("Cannot get information on current CPU set (%d): %s", error, std::strerror(error)),
        OstrelCtl::Util::ErrorKindOf(error));
    return;
  }

  // An id the set cannot hold leaves it empty, which the kernel refuses as it
  // refuses an absent CPU.
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &wanted);
  // From here on the thread runs only on the wanted CPU, so the CPUID queries in CpuidRows read
  // that CPU. EINVAL means the set holds no CPU the thread may use and is reported as Absent; any
  // other errno keeps its own kind.
  if (sched_setaffinity(0, sizeof wanted, &wanted) != 0) {
    const int error = errno;
    output->AddErrorMessage(
        error == EINVAL
            ? Halvo::Misc::StrPrintf("Cannot find a CPU with ID %ld (try: rivivodoz hardware cpu list).", cpu)
            : Halvo::Misc::StrPrintf("Cannot get information on CPU %ld (%d): %s", cpu, error, std::strerror(error)),
        error == EINVAL ? Tarsel::ErrorKind::Absent : OstrelCtl::Util::ErrorKindOf(error));
    return;
  }

  // Created only after the switch succeeded, so a failed switch leaves nothing to restore. Because
  // it is declared before CpuidRows runs, it restores the set after the rows are built, and also
  // if building them throws.
  const AffinityRestorer restorer(saved);
  output->SetRootObject(CpuidRows());
}

}  // namespace TarselCli::Hardware
