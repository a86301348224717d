/*
 * Reports how CPU isolation stands on the host under the current root. ReadCpuIsolation reads the
 * isolated and nohz_full lists into an IsolatedSet, picks the isolation words out of the kernel
 * command line, and reads the default interrupt affinity and the CPU sets of two cgroup slices.
 * The set then drives the rest: IrqsReaching parses /proc/interrupts and keeps each numbered
 * interrupt whose affinity meets the set, and the two Warn helpers read topology and NUMA folders
 * to flag split cores and spread nodes. When the set is empty, neither the interrupt table nor the
 * topology is read.
 */
#include "ostrelctl/cpu/CpuIsolation.h"

#include <algorithm>
#include <array>
#include <set>

#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/cpu/CpuTopology.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/KernelCommandLine.h"

namespace OstrelCtl::Hardware {

namespace {

using Halvo::Misc::StrCat;
using Util::IdList;

// The prefixes handed to KernelParameters to choose which command-line words are kept.
const std::array<std::string_view, 4> kIsolationParameters = {"isolcpus=", "nohz_full=", "rcu_nocbs=", "irqaffinity="};
const char kIsolated[] = "sys/devices/system/cpu/isolated";
const char kNohzFull[] = "sys/devices/system/cpu/nohz_full";
const char kNodesFolder[] = "sys/devices/system/node";

// The CPUs kept free of the host's work: the scheduler's isolated domain and
// the tickless CPUs, which are isolated as much for a pinned guest.
struct IsolatedSet {
  IdList isolated;
  IdList nohzFull;

  // A CPU counts as isolated when it is in either list, so an interrupt reaching only a tickless
  // CPU still counts.
  bool Reaches(const IdList &cpus) const { return cpus.Intersects(isolated) || cpus.Intersects(nohzFull); }
  bool Has(std::uint32_t cpu) const { return isolated.Contains(cpu) || nohzFull.Contains(cpu); }
  // True only when neither list has a first id, that is, both are empty; IrqsReaching and
  // ReadCpuIsolation skip their reads then.
  bool Empty() const { return !isolated.First() && !nohzFull.First(); }
};

// A missing file yields an empty list, so a kernel without the isolation files reads as having
// nothing isolated; a present text goes to IdList::Parse together with its path.
IdList ReadCpuList(const Util::HostRoot &root, const std::string &path) {
  const std::optional<std::string> text = Util::ReadOptionalValue(root, path);
  // Kernels before 5.x print "(null)" for nohz_full when no CPU is tickless.
  if (!text || *text == "(null)") return {};
  return IdList::Parse(*text, path);
}

// Skips leading blanks, splits one word off the front of rest and leaves rest at the blank after
// it. It returns empty once rest holds only blanks or nothing, which ends the callers' loops.
// Example: rest "  12: 5" gives "12:" and leaves " 5".
std::string_view NextWord(std::string_view &rest) {
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// Counts are checked as base-10 unsigned numbers.
bool IsNumber(std::string_view word) { return Util::ParseUnsigned(word, 10).has_value(); }

// After the counts come the chip, the hardware number with its trigger
// type, then, two blanks on, the handlers' names: a line with fewer words
// has no handler.
std::string HandlerNames(std::string_view tail) {
  // Example: a tail of "IO-APIC 9-fasteoi  acpi" has 3 words, and its last double blank sits
  // before "acpi", which is returned. "PCI-MSI 1-edge" has only 2 words and gives empty.
  tail = Util::AttributeValue(tail);
  std::string_view words = tail;
  int count = 0;
  while (!NextWord(words).empty()) ++count;
  const std::size_t gap = tail.rfind("  ");
  if (count < 3 || gap == std::string_view::npos) return {};
  return std::string(tail.substr(gap + 2));
}

// A row must be "N:" followed by one count per CPU column. A named row such as "NMI:" fails the
// number parse, and a row with fewer counts than cpus is dropped. Numbers above UINT32_MAX are
// rejected, so the cast at the end cannot truncate.
std::optional<InterruptLine> ParseInterruptLine(std::string_view line, std::size_t cpus) {
  const std::string_view label = NextWord(line);
  if (!label.ends_with(':')) return std::nullopt;
  const std::optional<std::uint64_t> irq = Util::ParseUnsigned(label.substr(0, label.size() - 1), 10);
  if (!irq || *irq > UINT32_MAX) return std::nullopt;
  for (std::size_t cpu = 0; cpu < cpus; ++cpu)
    if (!IsNumber(NextWord(line))) return std::nullopt;
  return InterruptLine{static_cast<std::uint32_t>(*irq), HandlerNames(line)};
}

// Example: irq 24 reads proc/irq/24/effective_affinity_list first. When neither file is there the
// list is empty, so that interrupt never reaches the set and is left out.
IdList IrqCpus(const Util::HostRoot &root, std::uint32_t irq) {
  const std::string folder = StrCat("proc/irq/", std::to_string(irq), "/");
  // Without the effective list (kernels before 4.15, some chips) the
  // affinity asked for is all there is to go by.
  if (std::optional<IdList> effective = Util::ReadOptionalIdList(root, folder + "effective_affinity_list"))
    return *std::move(effective);
  return Util::ReadOptionalIdList(root, folder + "smp_affinity_list").value_or(IdList());
}

std::vector<IsolatedIrq> IrqsReaching(const Util::HostRoot &root, const IsolatedSet &set) {
  std::vector<IsolatedIrq> irqs;
  if (set.Empty()) return irqs;
  // Each line is taken by non-const reference so its name can be moved into the result. A missing
  // /proc/interrupts parses as empty text and gives no interrupts.
  for (InterruptLine &line : ParseInterrupts(root.ReadOptionalFile("proc/interrupts").value_or(""))) {
    const IdList cpus = IrqCpus(root, line.irq);
    if (set.Reaches(cpus)) irqs.push_back({line.irq, std::move(line.name), cpus.Text()});
  }
  return irqs;
}

// The slice name goes straight into the cgroup v2 path, e.g.
// sys/fs/cgroup/machine.slice/cpuset.cpus.effective.
std::optional<std::string> SliceCpus(const Util::HostRoot &root, const char *slice) {
  return Util::ReadOptionalAttribute(root, StrCat("sys/fs/cgroup/", slice, "/cpuset.cpus.effective"));
}

// One warning per core whose threads are not all isolated alike.
void WarnOfSplitCores(const Util::HostRoot &root, const IsolatedSet &set, std::vector<std::string> &warnings) {
  // Sibling lists already handled, keyed by their text, so a core with two isolated threads is
  // checked and warned of once.
  std::set<std::string> seen;
  for (const std::uint32_t cpu : ReadOnlineCpus(root)) {
    // Only cores with at least one isolated thread are looked at; a wholly housekeeping core is
    // not split.
    if (!set.Has(cpu)) continue;
    const std::optional<IdList> siblings =
        Util::ReadOptionalIdList(root, CpuFile(cpu, "topology/thread_siblings_list"));
    // A CPU without a sibling list is passed over rather than treated as a core of its own.
    if (!siblings || !seen.insert(siblings->Text()).second) continue;
    const std::vector<std::uint32_t> threads = siblings->Ids();
    if (std::all_of(threads.begin(), threads.end(), [&](std::uint32_t thread) { return set.Has(thread); })) continue;
    // Example: with siblings 2 and 6 and only 2 isolated, isolated becomes "2" and that core gets
    // one warning.
    std::string isolated;
    for (const std::uint32_t thread : threads)
      if (set.Has(thread)) isolated += (isolated.empty() ? "" : ",") + std::to_string(thread);
    warnings.push_back("CPUs " + siblings->Text() + " share one core and not all of them are isolated (isolated: " +
                       isolated + "): isolate all threads of a core or none");
  }
}

void WarnOfSpreadNodes(const Util::HostRoot &root, const IsolatedSet &set, std::vector<std::string> &warnings) {
  std::string nodes;
  int count = 0;
  // A missing node folder reads as no nodes and so gives no warning; entries not named nodeN are
  // skipped.
  for (const std::string &name : root.ListOptionalDirectory(kNodesFolder).value_or(std::vector<std::string>())) {
    const std::optional<std::uint32_t> node = Util::NumberedName(name, "node");
    if (!node) continue;
    const std::optional<IdList> cpus = Util::ReadOptionalIdList(root, StrCat(kNodesFolder, "/", name + "/cpulist"));
    if (!cpus || !set.Reaches(*cpus)) continue;
    nodes += (nodes.empty() ? "" : ",") + std::to_string(*node);
    ++count;
  }
  // Isolated CPUs on one node, or on none, are not spread.
  if (count > 1)
    warnings.push_back("the isolated CPUs are on NUMA nodes " + nodes +
                       ": a guest pinned across them reaches memory of another node");
}

}  // namespace

std::vector<std::string> IsolationCommandLineWords(std::string_view commandLine) {
  return Util::KernelParameters(commandLine, kIsolationParameters);
}

// Counts the CPU columns from the first line's words that start with "CPU": a header "CPU0 CPU1"
// gives 2, and each later line must carry that many counts. An empty text has no lines after the
// header and gives none.
std::vector<InterruptLine> ParseInterrupts(std::string_view text) {
  std::vector<InterruptLine> lines;
  const std::size_t headerEnd = std::min(text.find('\n'), text.size());
  std::string_view header = text.substr(0, headerEnd);
  std::size_t cpus = 0;
  while (NextWord(header).starts_with("CPU")) ++cpus;
  // Each step moves past one newline; a last line without a newline still ends at text.size().
  for (std::size_t start = headerEnd + 1; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (std::optional<InterruptLine> line = ParseInterruptLine(text.substr(start, end - start), cpus))
      lines.push_back(*std::move(line));
    start = end + 1;
  }
  return lines;
}

CpuIsolation ReadCpuIsolation() {
  const Util::HostRoot root = Util::HostRoot::Current();
  // Both lists are read first because the interrupt scan and the warnings depend on them.
  const IsolatedSet set{ReadCpuList(root, kIsolated), ReadCpuList(root, kNohzFull)};
  CpuIsolation isolation;
  isolation.isolated = set.isolated.Text();
  isolation.nohzFull = set.nohzFull.Text();
  isolation.commandLine = IsolationCommandLineWords(root.ReadOptionalFile("proc/cmdline").value_or(""));
  // The default affinity file is a hex mask rather than a list, hence the mask reader; when it is
  // absent the field stays empty.
  if (const std::optional<IdList> cpus = Util::ReadOptionalIdMask(root, "proc/irq/default_smp_affinity"))
    isolation.defaultIrqAffinity = cpus->Text();
  isolation.irqs = IrqsReaching(root, set);
  isolation.machineSlice = SliceCpus(root, "machine.slice");
  isolation.systemSlice = SliceCpus(root, "system.slice");
  // With an empty set every core is whole and no node is reached, so the topology reads are
  // skipped.
  if (!set.Empty()) {
    WarnOfSplitCores(root, set, isolation.warnings);
    WarnOfSpreadNodes(root, set, isolation.warnings);
  }
  return isolation;
}

}  // namespace OstrelCtl::Hardware
