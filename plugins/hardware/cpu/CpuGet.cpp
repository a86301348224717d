/*
 * Shows properties common to all of the host's CPUs as one record. The column set is built once;
 * it declares the record's shape in the constructor and reads each field from a CpuInfoImpl in
 * ExecuteInternal. Each column's getter is called on the same CpuInfoImpl object when the record
 * is made. Several columns are hidden by default, and two of them return fixed values rather than
 * anything read from the host.
 */
#include "CpuGet.h"

#include "kestrix/Columns.h"
#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/cpu/CpuInfoImpl.h"
#include "ostrelctl/util/SettingRecord.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::CpuInfoImpl;

namespace {

using CpuColumns = AutoCli::Columns<CpuInfoImpl>;

// Built on the first call and kept, so the shape declared in the constructor and the record made
// in ExecuteInternal share one column list.
const CpuColumns &Columns() {
  static const CpuColumns columns(
      "Cpu",
      {
          CpuColumns::Int("CPU Packages", [](CpuInfoImpl &cpus) { return cpus.GetNumCpuPackages(); })
              .Means("Number of physical packages (sockets) that hold online CPUs."),
          CpuColumns::Int("CPU Cores", [](CpuInfoImpl &cpus) { return cpus.GetNumCpuCores(); })
              .Means("Number of physical cores that hold online CPUs."),
          CpuColumns::Int("CPU Threads", [](CpuInfoImpl &cpus) { return cpus.GetNumCpuThreads(); })
              .Means("Number of online logical CPUs (hardware threads)."),
          CpuColumns::Bool("Hyperthreading Active", [](CpuInfoImpl &cpus) { return cpus.GetHyperthreadingActive(); })
              .Means("Whether some core runs more than one thread now."),
          CpuColumns::Bool("Hyperthreading Supported",
                           [](CpuInfoImpl &cpus) { return cpus.GetHyperthreadingAvailable(); })
              .Means("Whether the CPUs can run more than one thread per core, as the kernel's SMT control tells."),
          CpuColumns::Bool("Hyperthreading Enabled", [](CpuInfoImpl &cpus) { return cpus.GetHyperthreadingEnabled(); })
              .Means("Whether the kernel lets cores run more than one thread (its SMT control is on); cpu global set "
                     "--hyperthreading switches it."),
          CpuColumns::Int("HV Support", [](CpuInfoImpl &cpus) { return cpus.GetHVSupport(); })
              .Means("Hardware virtualization (VT-x or AMD-V): 0 unknown, 1 not supported by the CPU, 2 supported but "
                     "disabled by the firmware, 3 enabled."),
          // Replay needs a hypervisor feature no CPU of this host offers.
          CpuColumns::Bool("HV Replay Capable", [](CpuInfoImpl &) { return false; })
              .Hidden()
              .Means("Whether virtual machines can be recorded and replayed; always false, as that needs a hypervisor "
                     "feature that the CPUs of this host do not offer."),
          CpuColumns::Texts("HV Replay Disabled Reasons",
                            [](CpuInfoImpl &) { return std::vector<std::string>{"incompatible CPU"}; })
              .Hidden()
              .Means("Why virtual machines cannot be recorded and replayed: always \"incompatible CPU\"."),
          CpuColumns::Text("Hyperthreading Stored",
                           [](CpuInfoImpl &cpus) {
                             // StoredOrUnknown turns a failed read of the stored setting into no
                             // value, tagged with this column's title, instead of failing the
                             // whole record.
                             const std::optional<bool> stored = OstrelCtl::Util::StoredOrUnknown(
                                 [&] { return cpus.GetStoredHyperthreading(); }, "Hyperthreading Stored");
                             // Three outcomes map to text: stored true gives "on", stored false
                             // gives "off", and no value gives an empty string. A Bool column
                             // could not show the third outcome, which is why this column is Text.
                             return stored ? (*stored ? "on" : "off") : "";
                           })
              .Hidden()
              .Means("The hyperthreading setting the host puts back at boot (/etc/rivivodoz/hyperthreading): on, off, "
                     "or empty when none was set or the record cannot be read (a warning then names it); differs from "
                     "Hyperthreading Enabled when something else switched "
                     "it."),
          CpuColumns::Bool("Hyperthreading Changeable",
                           [](CpuInfoImpl &cpus) { return cpus.GetHyperthreadingChangeable(); })
              .Hidden()
              .Means("Whether cpu global set --hyperthreading can switch it on this host: the kernel has an SMT "
                     "control, the CPUs support it, and it was not forced off at boot (nosmt=force)."),
      });
  return columns;
}

}  // namespace

CpuGet::CpuGet()
    : DeclaredCommand({.description = "Get properties that are global to all CPUs.",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to get CPU data : "}) {
  // The record prints without its header line unless the caller asks for one.
  SetDefaultOutputParameter("show-header", "false");
}

void CpuGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                             const std::shared_ptr<CallSpec::Output> &output) {
  // One CpuInfoImpl serves every column of the record.
  CpuInfoImpl cpuInfo;
  output->SetRootObject(Columns().Record(cpuInfo));
}

}  // namespace TarselCli::Hardware
