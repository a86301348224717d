/*
 * Lists every SR-IOV physical function the Sriov reader finds, with its live virtual-function
 * state and the count kept for the next boot. Each SriovRow pairs a borrowed physical function
 * with its kept record. That record is fetched per function through StoredOrUnknown and may be
 * absent, in which case the stored columns show -1 and an empty string. VfAddresses and VfDrivers
 * walk the same vfs vector, so their entries line up by index.
 */
#include "PciSriovList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/pci/Sriov.h"
#include "ostrelctl/util/SettingRecord.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::PhysicalFunction;
using OstrelCtl::Hardware::SriovRecord;
using OstrelCtl::Hardware::VirtualFunction;

namespace {

struct SriovRow {
  // This is a reference into the functions vector in ExecuteInternal, so the row must not outlive
  // it.
  const PhysicalFunction &pf;
  // nullopt when nothing is kept or the record could not be read. Stored VF Count then shows -1
  // and Stored Device IDs an empty string.
  std::optional<SriovRecord> kept;
};

using SriovColumns = AutoCli::Columns<const SriovRow>;

std::vector<std::string> VfAddresses(const SriovRow &row) {
  std::vector<std::string> addresses;
  // Follows the order of pf.vfs, which VF Drivers relies on to line up with these addresses.
  for (const VirtualFunction &vf : row.pf.vfs) addresses.push_back(vf.address);
  return addresses;
}

std::vector<std::string> VfDrivers(const SriovRow &row) {
  std::vector<std::string> drivers;
  // A virtual function with no driver gives an empty string instead of being skipped, so each
  // index still matches VfAddresses.
  for (const VirtualFunction &vf : row.pf.vfs) drivers.push_back(vf.driver.value_or(""));
  return drivers;
}

// An absent autoprobe value shows as true, and an absent physical-function driver shows as an
// empty string.
const SriovColumns &Columns() {
  static const SriovColumns columns(
      "SriovPhysicalFunction",
      {
          SriovColumns::Text("Device ID", [](const SriovRow &row) { return row.pf.address; })
              .Identifies()
              .Means("PCI address of the physical function: segment:bus:device.function."),
          SriovColumns::Text("Driver", [](const SriovRow &row) { return row.pf.driver.value_or(""); })
              .Means("Driver bound to the physical function; empty when none is, and then no virtual function "
                     "can be made."),
          SriovColumns::Int("Total VF Count", [](const SriovRow &row) { return std::int64_t{row.pf.totalVfs}; })
              .Means("Number of virtual functions the function offers at most (sriov_totalvfs)."),
          SriovColumns::Int("Current VF Count", [](const SriovRow &row) { return std::int64_t{row.pf.currentVfs}; })
              .Means("Number of virtual functions enabled now (sriov_numvfs); pci sriov set changes it."),
          SriovColumns::Bool("Autoprobe", [](const SriovRow &row) { return row.pf.autoprobe.value_or(true); })
              .Means("Whether drivers take the virtual functions as they appear (sriov_drivers_autoprobe); when "
                     "false they stay without a driver until one is bound to them."),
          SriovColumns::Text("VF Device ID", [](const SriovRow &row) { return row.pf.vfDeviceId; })
              .Means("Device id the virtual functions carry (sriov_vf_device), in hexadecimal."),
          SriovColumns::Texts("VFs", VfAddresses)
              .Means("PCI addresses of the virtual functions, in the order of their numbers (virtfnN)."),
          SriovColumns::Texts("VF Drivers", VfDrivers)
              .Means("Driver bound to each virtual function, in the order of VFs; empty for one without a driver."),
          SriovColumns::Text("Device IDs", [](const SriovRow &row) { return row.pf.deviceIds; })
              .Hidden()
              .Means("Vendor and device id of the physical function, as vendor:device in hexadecimal."),
          SriovColumns::Int("Stored VF Count",
                            [](const SriovRow &row) { return row.kept ? std::int64_t{row.kept->vfCount} : -1; })
              .Hidden()
              .Means("Number of virtual functions kept for the next boot; -1 when none is kept (or the record "
                     "cannot be read, which a warning says)."),
          SriovColumns::Text("Stored Device IDs",
                             [](const SriovRow &row) { return row.kept ? row.kept->deviceIds : std::string(); })
              .Hidden()
              .Means("Vendor and device id of the function the count was kept for; when it differs from Device "
                     "IDs, another card sits in the slot and the count is not applied at boot."),
      });
  return columns;
}

}  // namespace

PciSriovList::PciSriovList()
    : DeclaredCommand({.description = "Display the SR-IOV physical functions and their virtual functions.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Unable to list SR-IOV functions: "}) {}

void PciSriovList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                   const std::shared_ptr<CallSpec::Output> &output) {
  auto list = Columns().NewList();
  OstrelCtl::Hardware::Sriov sriov;
  // The rows made below borrow from this local vector, so it must outlive the records built from
  // them.
  const std::vector<PhysicalFunction> functions = sriov.List();
  for (const PhysicalFunction &pf : functions) {
    // The lambda defers the read to StoredOrUnknown, which returns the optional record. The label
    // names the column the stored values feed.
    const auto kept = OstrelCtl::Util::StoredOrUnknown([&] { return sriov.Kept(pf.address); }, "Stored VF Count");
    // The record is built at once, while pf, which the row references, is still alive.
    list->Add(Columns().Record(SriovRow{pf, kept}));
  }
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
