/*
 * Lists each setting the host keeps for boot, one record per KeptSetting returned by
 * ListKeptSettings. Each record shows the kept value beside the value in force, and whether the
 * two differ. A single static column set, built on first use, serves both the constructor and
 * ExecuteInternal. The constructor declares the result as a table-formatted list of those columns,
 * and ExecuteInternal turns the settings into that list. The command reads no input parameters.
 */
#include "KeptList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/kept/KeptSettings.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::KeptSetting;

namespace {

using KeptColumns = AutoCli::Columns<KeptSetting>;

// Built once, on the first call, as a function-local static and shared by the constructor and
// ExecuteInternal, so the declared result shape and the records come from the same columns.
// Setting and Record are both marked as identifying, so the two together pick out a row.
const KeptColumns &Columns() {
  static const KeptColumns columns(
      "KeptSetting",
      {
          KeptColumns::Text("Setting", [](const KeptSetting &kept) { return kept.setting; })
              .Identifies()
              .Means("What is kept: power policy, hyperthreading, huge pages, usb passthrough, pci passthrough, "
                     "sriov or reset method."),
          KeptColumns::Text("Record", [](const KeptSetting &kept) { return kept.record; })
              .Identifies()
              .Means("The record under /etc/rivivodoz that keeps it (beneath the host root); its name says which "
                     "pool, device or function it is for."),
          KeptColumns::Text("Kept", [](const KeptSetting &kept) { return kept.kept; })
              .Means("The value the record keeps, in the words of In Force; why, when the record cannot be read."),
          KeptColumns::Text("In Force", [](const KeptSetting &kept) { return kept.inForce; })
              .Means("The value in force now; absent for a device or function that is not there, or why it cannot "
                     "be read."),
          KeptColumns::Bool("Drift", [](const KeptSetting &kept) { return kept.drift; })
              .Means("Whether the value in force is not the one kept (or either cannot be read): what "
                     "rivivodoz-restore --dry-run would change."),
          KeptColumns::Text("Restored By", [](const KeptSetting &kept) { return kept.restoredBy; })
              .Means("What puts the value back: the boot unit rivivodoz-restore.service, or the udev rule that "
                     "runs rivivodoz-restore when the device appears."),
      });
  return columns;
}

}  // namespace

KeptList::KeptList()
    : DeclaredCommand({.description = "List the settings the host keeps for boot, beside the values in force.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Unable to list kept settings: "}) {}

void KeptList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                               const std::shared_ptr<CallSpec::Output> &output) {
  // Each KeptSetting becomes one record, and an empty list from ListKeptSettings gives an empty
  // table; the input argument is unnamed because nothing is read from it.
  output->SetRootObject(Columns().List(OstrelCtl::Hardware::ListKeptSettings()));
}

}  // namespace TarselCli::Hardware
