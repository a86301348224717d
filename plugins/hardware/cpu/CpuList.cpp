/*
 * Lists the host's logical CPUs as records, one per CPU, with identity, speed, topology and L2/L3
 * cache fields. ExecuteInternal passes the --all flag to CpuInfoImpl to get the CPUs. It wraps
 * each CPU in a CpuRow, which reads its two caches when it is built. Each row becomes a record
 * through the static column table from Columns(). The constructor takes the command's declared
 * result shape from that same table, so the records always match what the command advertises. Rows
 * hold references into the returned CPU vector and live only while their record is built.
 */
#include "CpuList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/cpu/CpuInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// One CPU with its caches, each read once.
struct CpuRow {
  // Refers to a Cpu owned by the caller's vector, so the row must not outlive that vector; in
  // ExecuteInternal each row is a temporary inside the loop over it, which keeps this true.
  const Halvo::Hardware::Cpu &cpu;
  // Starts value-initialized, so any field that the Get call in the constructor leaves unset keeps
  // its initial value rather than indeterminate bytes.
  Halvo::Hardware::CpuCacheInfo l2{};
  Halvo::Hardware::CpuCacheInfo l3{};

  // Reads L2 and then L3 eagerly, so the eight cache columns read plain fields instead of calling
  // into the Cpu once per column.
  explicit CpuRow(const Halvo::Hardware::Cpu &of) : cpu(of) {
    cpu.GetL2CacheInfo(l2);
    cpu.GetL3CacheInfo(l3);
  }
};

using CpuColumns = AutoCli::Columns<const CpuRow>;

// Built on the first call, with the thread safety the language gives function-local statics, then
// shared by the constructor's result shape and every record. Column names, order and units
// therefore agree between the declared shape and the output. Id is the only column marked
// Identifies, and the heading template names it between percent signs.
const CpuColumns &Columns() {
  static const CpuColumns columns(
      "Cpu", AutoCli::Heading{"CPU:%Id%"},
      {
          CpuColumns::Int("Id", [](const CpuRow &row) { return row.cpu.GetId(); })
              .Identifies()
              .Means("Number of the logical CPU, as the kernel counts them (cpuN)."),
          CpuColumns::Int("Package Id", [](const CpuRow &row) { return row.cpu.GetPackageId(); })
              .Means("Physical package (socket) that holds the CPU."),
          CpuColumns::Int("Family", [](const CpuRow &row) { return row.cpu.GetFamily(); })
              .Means("Processor family, as /proc/cpuinfo gives it."),
          CpuColumns::Int("Model", [](const CpuRow &row) { return row.cpu.GetModel(); })
              .Means("Processor model within its family, as /proc/cpuinfo gives it."),
          CpuColumns::Int("Type", [](const CpuRow &row) { return row.cpu.GetType(); })
              .Means("Processor type from CPUID leaf 1 (EAX bits 12-13): 0 original OEM processor, 1 OverDrive, 2 dual "
                     "processor; 0 also where CPUID cannot be read."),
          CpuColumns::Int("Stepping", [](const CpuRow &row) { return row.cpu.GetStepping(); })
              .Means("Stepping (revision) of the processor model, as /proc/cpuinfo gives it."),
          CpuColumns::Text("Brand", [](const CpuRow &row) { return row.cpu.GetBrand(); })
              .Means("Brand name of the processor (model name in /proc/cpuinfo)."),
          CpuColumns::Int("Core Speed", [](const CpuRow &row) { return row.cpu.GetCoreSpeed(); })
              .Units("Hz")
              .Means("Rated speed of the core: its base frequency, else the highest its frequency driver may set, else "
                     "what the kernel measured at boot; 0 when unknown."),
          CpuColumns::Int("Bus Speed", [](const CpuRow &row) { return row.cpu.GetBusSpeed(); })
              .Units("Hz")
              .Means("Speed of the bus (reference) clock, from CPUID leaf 0x16; 0 where the CPU does not tell."),
          CpuColumns::Int("APIC ID", [](const CpuRow &row) { return row.cpu.GetApicId(); })
              .Printf("0x%x")
              .Means("Local APIC id of the CPU: its address for interrupts."),
          CpuColumns::Int("Node", [](const CpuRow &row) { return row.cpu.GetNumaNode(); })
              .Means("NUMA node the CPU belongs to; 0 on a host without NUMA information."),
          CpuColumns::Int("Microcode Revision", [](const CpuRow &row) { return row.cpu.GetMicrocodeRevision(); })
              .Printf("0x%x")
              .Means("Revision of the microcode the CPU runs."),
          CpuColumns::Int("L2 Cache Size", [](const CpuRow &row) { return row.l2.size; })
              .Units("Bytes")
              .Means("Size of the level 2 cache the CPU uses; 0 when it has none."),
          CpuColumns::Int("L2 Cache Associativity", [](const CpuRow &row) { return row.l2.associativity; })
              .Means("Ways of associativity of the level 2 cache; 0 when unknown or when there is none."),
          CpuColumns::Int("L2 Cache Line Size", [](const CpuRow &row) { return row.l2.lineSize; })
              .Units("Bytes")
              .Means("Line size of the level 2 cache."),
          CpuColumns::Int("L2 Cache CPU Count", [](const CpuRow &row) { return row.l2.cpuCount; })
              .Means("Number of logical CPUs that share the level 2 cache."),
          CpuColumns::Int("L3 Cache Size", [](const CpuRow &row) { return row.l3.size; })
              .Units("Bytes")
              .Means("Size of the level 3 cache the CPU uses; 0 when it has none."),
          CpuColumns::Int("L3 Cache Associativity", [](const CpuRow &row) { return row.l3.associativity; })
              .Means("Ways of associativity of the level 3 cache; 0 when unknown or when there is none."),
          CpuColumns::Int("L3 Cache Line Size", [](const CpuRow &row) { return row.l3.lineSize; })
              .Units("Bytes")
              .Means("Line size of the level 3 cache."),
          CpuColumns::Int("L3 Cache CPU Count", [](const CpuRow &row) { return row.l3.cpuCount; })
              .Means("Number of logical CPUs that share the level 3 cache."),
          CpuColumns::Int("Core Id", [](const CpuRow &row) { return row.cpu.GetCoreId(); })
              .Hidden()
              .Means("Number of the CPU's core within its die or package (topology/core_id); -1 where the kernel does "
                     "not tell."),
          CpuColumns::Text("Thread Siblings", [](const CpuRow &row) { return row.cpu.GetThreadSiblings(); })
              .Hidden()
              .Means("The CPUs that share the CPU's core, itself among them (topology/thread_siblings_list), as the "
                     "kernel lists them; empty where it does not tell."),
          CpuColumns::Int("Die Id", [](const CpuRow &row) { return row.cpu.GetDieId(); })
              .Hidden()
              .Means("Number of the CPU's die within its package (topology/die_id); -1 where the kernel does not "
                     "tell."),
          CpuColumns::Int("Cluster Id", [](const CpuRow &row) { return row.cpu.GetClusterId(); })
              .Hidden()
              .Means("Number of the cluster of cores that shares a cache with the CPU's (topology/cluster_id); -1 "
                     "where the kernel does not tell."),
          CpuColumns::Bool("Online", [](const CpuRow &row) { return row.cpu.IsOnline(); })
              .Hidden()
              .Means("Whether the CPU runs; only --all lists CPUs that do not, with what the kernel keeps of "
                     "them."),
      });
  return columns;
}

}  // namespace

// Declares one optional flag, all (-a), and a list result whose shape comes from the same
// Columns() table that ExecuteInternal uses for the records.
CpuList::CpuList()
    : DeclaredCommand({.description = "List all of the CPUs on this host.",
                       .parameters = {{.name = "all",
                                       .type = CallSpec::ParameterType::Flag,
                                       .shortName = "a",
                                       .description = "List the offline CPUs too: every CPU the host has "
                                                      "(/sys/devices/system/cpu/present). An offline CPU shows its "
                                                      "node, and its topology and caches where the kernel keeps "
                                                      "them; its other fields are 0."}},
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .failurePrefix = "Unable to list CPUs : "}) {}

// The flag is the only input read. Without it GetCpus gets false; with it, per the flag's
// description, offline CPUs are listed too, with their non-topology fields at 0.
void CpuList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                              const std::shared_ptr<CallSpec::Output> &output) {
  // A local CpuInfoImpl for each call; the Cpu objects it returns belong to the cpus vector
  // through unique_ptr.
  OstrelCtl::Hardware::CpuInfoImpl cpuInfo;
  const std::vector<std::unique_ptr<Halvo::Hardware::Cpu>> cpus = cpuInfo.GetCpus(input->IsFlagSet("all"));
  auto list = Columns().NewList();
  // Reserves one slot per CPU, since the loop adds exactly one record for each element of cpus.
  list->Reserve(cpus.size());
  // CpuRow(*cpu) reads both caches here. The temporary row lives only until the end of this full
  // expression, so Record must take what it needs from it during the call.
  for (const std::unique_ptr<Halvo::Hardware::Cpu> &cpu : cpus) list->Add(Columns().Record(CpuRow(*cpu)));
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
