/*
 * Shows the CPU isolation that the running kernel has in force, as one record. ReadCpuIsolation
 * gathers it all in one call, and the record's columns then read its fields. One of those columns
 * is a nested list of the interrupts that reach isolated or tickless CPUs, drawn with a second
 * column set. The two slice CPU sets are optional and show as empty text when absent. Both column
 * sets are built once, and the constructor declares the record's shape from the same set that
 * renders it.
 */
#include "CpuIsolationGet.h"

#include "kestrix/Columns.h"
#include "ostrelctl/cpu/CpuIsolation.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::CpuIsolation;
using OstrelCtl::Hardware::IsolatedIrq;

namespace {

using IrqColumns = AutoCli::Columns<const IsolatedIrq>;
using IsolationColumns = AutoCli::Columns<const CpuIsolation>;

// The row layout of the nested IRQ list, built on first use and kept. The outer set's Records
// column holds a reference to it, so it must exist before that set is built.
const IrqColumns &Irqs() {
  static const IrqColumns columns(
      "IsolatedIrq",
      {
          IrqColumns::Int("IRQ", [](const IsolatedIrq &irq) { return irq.irq; })
              .Identifies()
              .Means("Number of the interrupt, as /proc/interrupts and /proc/irq name it."),
          IrqColumns::Text("Name", [](const IsolatedIrq &irq) { return irq.name; })
              .Means("Names of the interrupt's handlers, as /proc/interrupts shows them; empty when it has none."),
          IrqColumns::Text("Effective CPUs", [](const IsolatedIrq &irq) { return irq.cpus; })
              .Means("CPUs the interrupt is delivered to (/proc/irq/N/effective_affinity_list, or smp_affinity_list "
                     "where the kernel has no effective list)."),
      });
  return columns;
}

// Built on the first call. Its construction calls Irqs(), so the nested set always exists before
// the outer set that refers to it.
const IsolationColumns &Columns() {
  static const IsolationColumns columns(
      "CpuIsolation",
      {
          IsolationColumns::Text("Isolated CPUs", [](const CpuIsolation &cpus) { return cpus.isolated; })
              .Means("CPUs the scheduler keeps out of its load balancing (sys/devices/system/cpu/isolated, set by "
                     "isolcpus=), as the kernel lists them; empty for none."),
          IsolationColumns::Text("Nohz Full CPUs", [](const CpuIsolation &cpus) { return cpus.nohzFull; })
              .Means("CPUs that run without the timer tick while they run one task (sys/devices/system/cpu/nohz_full, "
                     "set by nohz_full=); empty for none."),
          IsolationColumns::Texts("Kernel Command Line", [](const CpuIsolation &cpus) { return cpus.commandLine; })
              .Means("The isolation words of the kernel command line (isolcpus=, nohz_full=, rcu_nocbs=, "
                     "irqaffinity=), in its order."),
          IsolationColumns::Text("Default IRQ Affinity",
                                 [](const CpuIsolation &cpus) { return cpus.defaultIrqAffinity; })
              .Means("CPUs a new interrupt is delivered to (/proc/irq/default_smp_affinity, set by irqaffinity=)."),
          IsolationColumns::Records("IRQs On Isolated CPUs", Irqs(), [](const CpuIsolation &cpus) { return cpus.irqs; })
              .Means("Interrupts delivered to an isolated or tickless CPU, which disturb what runs there."),
          IsolationColumns::Text("Machine Slice CPUs",
                                 [](const CpuIsolation &cpus) { return cpus.machineSlice.value_or(""); })
              .Means("CPUs the virtual machines' cgroup may run on (cpuset.cpus.effective of machine.slice, cgroup "
                     "v2); empty when there is no such slice or its cpuset controller is off."),
          IsolationColumns::Text("System Slice CPUs",
                                 [](const CpuIsolation &cpus) { return cpus.systemSlice.value_or(""); })
              .Means("CPUs the host's services may run on (cpuset.cpus.effective of system.slice, cgroup v2); empty "
                     "when there is no such slice or its cpuset controller is off."),
          IsolationColumns::Texts("Warnings", [](const CpuIsolation &cpus) { return cpus.warnings; })
              .Means("What defeats the isolation: a core whose threads are not all isolated, isolated CPUs on more "
                     "than one NUMA node."),
      });
  return columns;
}

}  // namespace

CpuIsolationGet::CpuIsolationGet()
    : DeclaredCommand({.description = "Show the CPU isolation in force: isolated and tickless CPUs, the interrupts "
                                      "that reach them, and the CPU sets of the guests and the host.",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to get the CPU isolation: "}) {}

void CpuIsolationGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                      const std::shared_ptr<CallSpec::Output> &output) {
  // The isolation is read once per run and the record is made from that one value, so every column
  // describes the same reading.
  output->SetRootObject(Columns().Record(OstrelCtl::Hardware::ReadCpuIsolation()));
}

}  // namespace TarselCli::Hardware
