#pragma once
// CPU isolation as it is in force: the CPUs the kernel keeps the scheduler's
// balancing and the timer tick off, the command-line words that asked for
// it, the interrupts that still reach those CPUs, and the CPU sets of the
// guests' and the host's cgroup slices.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OstrelCtl::Hardware {

// An interrupt whose effective affinity includes an isolated CPU.
struct IsolatedIrq {
  std::uint32_t irq = 0;
  // Its handlers' names as /proc/interrupts shows them ("nvme0q1"), or empty.
  std::string name{};
  // The CPUs it is delivered to ("0-3").
  std::string cpus{};
};

struct CpuIsolation {
  // CPU lists as the kernel prints them ("2-3,6"); empty for none.
  std::string isolated{};
  std::string nohzFull{};
  // isolcpus=, nohz_full=, rcu_nocbs= and irqaffinity= of the kernel command line, in its order.
  std::vector<std::string> commandLine{};
  // The CPUs a new interrupt goes to; empty when the kernel does not say.
  std::string defaultIrqAffinity{};
  std::vector<IsolatedIrq> irqs{};
  // cpuset.cpus.effective of the cgroup v2 slices; nullopt when the slice
  // or its cpuset controller is not there.
  std::optional<std::string> machineSlice{};
  std::optional<std::string> systemSlice{};
  // What defeats the isolation: a core split between isolated and
  // housekeeping threads, isolated CPUs on more than one NUMA node.
  std::vector<std::string> warnings{};
};

// Reads it under the current host root. Files a kernel may lack count as
// empty; one that is there but malformed throws HalvoException.
CpuIsolation ReadCpuIsolation();

// Decoders of the kernel's texts.

// The isolation words of /proc/cmdline, in its order.
std::vector<std::string> IsolationCommandLineWords(std::string_view commandLine);

struct InterruptLine {
  std::uint32_t irq = 0;
  std::string name{};

  bool operator==(const InterruptLine &) const = default;
};
// The numbered interrupts of /proc/interrupts with their handlers' names;
// the named rows (NMI, LOC, ...) and lines it cannot read are left out.
std::vector<InterruptLine> ParseInterrupts(std::string_view text);

}  // namespace OstrelCtl::Hardware
