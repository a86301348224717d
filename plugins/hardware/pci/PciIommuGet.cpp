/*
 * Reads the host's IOMMU facts once, derives the readiness reasons from them, and returns both as
 * a single record whose columns come from one static table. IommuRow pairs the facts with the
 * reasons, so every column lambda reads from one value. Ready is true exactly when the reasons
 * list is empty. The three text helpers turn enum values into the words the columns show. The
 * constructor's declared result shape and ExecuteInternal's record both come from the same
 * Columns() table, so the two cannot drift apart.
 */
#include "PciIommuGet.h"

#include "kestrix/Columns.h"
#include "ostrelctl/pci/IommuHost.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::IommuFacts;

namespace {

// The facts and the verdict drawn from them.
struct IommuRow {
  // Filled by ReadIommuFacts in ExecuteInternal. Every column except Ready and Reasons reads only
  // from this field.
  IommuFacts facts;
  // An empty list means the host is ready. It is filled after facts because IommuReadinessReasons
  // takes the facts as its input.
  std::vector<std::string> reasons;
};

// None breaks out to the shared return after the switch. So None, and any value outside the listed
// enumerators, both print as none.
const char *KindText(OstrelCtl::Hardware::IommuKind kind) {
  switch (kind) {
    case OstrelCtl::Hardware::IommuKind::Intel: return "Intel VT-d";
    case OstrelCtl::Hardware::IommuKind::Amd: return "AMD-Vi";
    case OstrelCtl::Hardware::IommuKind::Other: return "other";
    case OstrelCtl::Hardware::IommuKind::None: break;
  }
  return "none";
}

// Unknown, and any unlisted value, fall through to the return after the switch and print as
// unknown.
const char *RemappingText(OstrelCtl::Hardware::InterruptRemapping remapping) {
  switch (remapping) {
    case OstrelCtl::Hardware::InterruptRemapping::Yes: return "yes";
    case OstrelCtl::Hardware::InterruptRemapping::No: return "no";
    case OstrelCtl::Hardware::InterruptRemapping::Unknown: break;
  }
  return "unknown";
}

// Missing, and any unlisted value, fall through to the return after the switch and print as
// missing.
const char *VfioPciText(OstrelCtl::Hardware::VfioPciPresence presence) {
  switch (presence) {
    case OstrelCtl::Hardware::VfioPciPresence::Loaded: return "loaded";
    case OstrelCtl::Hardware::VfioPciPresence::Module: return "module";
    case OstrelCtl::Hardware::VfioPciPresence::Missing: break;
  }
  return "missing";
}

using IommuColumns = AutoCli::Columns<const IommuRow>;

// The function-local static is built on the first call and then reused by the constructor's result
// shape and by each Record call.
const IommuColumns &Columns() {
  static const IommuColumns columns(
      "PciIommu",
      {
          IommuColumns::Bool("Ready", [](const IommuRow &row) { return row.reasons.empty(); })
              .Means("Whether the host can pass PCI functions through to virtual machines: an IOMMU is active and "
                     "makes groups, interrupts are remapped (or vfio allows unsafe interrupts), and vfio-pci is "
                     "loaded or installed."),
          IommuColumns::Texts("Reasons", [](const IommuRow &row) { return row.reasons; })
              .Means("Why the host is not ready, each with what mends it, in the order to mend them; empty when it "
                     "is ready."),
          IommuColumns::Bool("IOMMU Active", [](const IommuRow &row) { return !row.facts.units.empty(); })
              .Means("Whether the kernel runs an IOMMU (/sys/class/iommu lists a unit)."),
          IommuColumns::Text("IOMMU Kind", [](const IommuRow &row) { return KindText(row.facts.kind); })
              .Means("Which IOMMU the kernel runs: Intel VT-d (dmar units), AMD-Vi (ivhd units), other, or none."),
          IommuColumns::Texts("IOMMU Units", [](const IommuRow &row) { return row.facts.units; })
              .Hidden()
              .Means("The kernel's IOMMU units, as /sys/class/iommu names them."),
          IommuColumns::Int("IOMMU Groups", [](const IommuRow &row) { return row.facts.groups; })
              .Means("Number of IOMMU groups the kernel made (/sys/kernel/iommu_groups); pci iommugroup list shows "
                     "them."),
          IommuColumns::Text("Interrupt Remapping",
                             [](const IommuRow &row) { return RemappingText(row.facts.remapping); })
              .Means("Whether the IOMMU remaps device interrupts: yes, no, or unknown where the host does not tell "
                     "(Intel: bit 3 of every unit's intel-iommu/ecap; AMD-Vi units always can; intremap=off or "
                     "nointremap on the kernel command line turns it off)."),
          IommuColumns::Bool("Unsafe Interrupts Allowed",
                             [](const IommuRow &row) { return row.facts.unsafeInterruptsAllowed; })
              .Means("Whether vfio assigns devices without interrupt remapping (the allow_unsafe_interrupts parameter "
                     "of vfio_iommu_type1), which lets a virtual machine forge interrupts to the host."),
          IommuColumns::Texts("Kernel Command Line", [](const IommuRow &row) { return row.facts.commandLine; })
              .Means("The IOMMU words of the kernel command line (intel_iommu=, amd_iommu=, iommu=, "
                     "iommu.passthrough=, iommu.strict=, intremap=, nointremap), in its order."),
          IommuColumns::Text("VFIO PCI", [](const IommuRow &row) { return VfioPciText(row.facts.vfioPci); })
              .Means("The vfio-pci driver: loaded, module (installed for the running kernel, not loaded), or "
                     "missing."),
      });
  return columns;
}

}  // namespace

// The result is declared as a single record from the same column table that ExecuteInternal fills.
PciIommuGet::PciIommuGet()
    : DeclaredCommand({.description = "Show whether this host can pass PCI devices through to virtual machines.",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to get the IOMMU state: "}) {}

void PciIommuGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  // Reasons start empty because they can only be derived once the facts exist, which happens on
  // the next line.
  IommuRow row{OstrelCtl::Hardware::ReadIommuFacts(), {}};
  row.reasons = OstrelCtl::Hardware::IommuReadinessReasons(row.facts);
  // The output is one record, not a list, because the host has a single IOMMU state.
  output->SetRootObject(Columns().Record(row));
}

}  // namespace TarselCli::Hardware
