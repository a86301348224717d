/*
 * Lists every PCI function that the hardware layer reports as passthrough capable, with its
 * passthrough configuration and, where the kernel shows one, its IOMMU group. Each PassthruRow
 * borrows a device from the vector held in ExecuteInternal and a group from a local cache map.
 * Rows are therefore turned into records immediately, while both containers are alive. Each group
 * is read at most once per run, so functions that share a group reuse one read. When no capable
 * function is found, a warning naming a cause goes to the log and the empty list is still
 * returned.
 */
#include "PciPassthruList.h"

#include <map>

#include "kestrix/Columns.h"
#include "ostrelctl/HardwareInfo.h"
#include "ostrelctl/Host.h"
#include "ostrelctl/pci/IommuGroups.h"
#include "ostrelctl/pci/IommuHost.h"
#include "ostrelctl/pci/PciHost.h"
#include "tarselbase/Log.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using Halvo::Hardware::PciDevice;
using OstrelCtl::Hardware::IommuGroup;
using OstrelCtl::Hardware::IommuGroupMember;

namespace {

// A function with its IOMMU group, if the kernel shows one.
struct PassthruRow {
  // This is a reference into the devices vector in ExecuteInternal, so the row must not outlive
  // that vector.
  const PciDevice &device;
  // Null when the kernel shows no group for the function or the group could not be read. Otherwise
  // it points into the groups map in ExecuteInternal.
  const IommuGroup *group;
};

// The other members that must leave their host drivers before a virtual
// machine may have the group; bridges are not among them, as vfio-pci never
// takes one.
std::vector<std::string> Followers(const PassthruRow &row) {
  std::vector<std::string> followers;
  // Without a group there are no followers, and Group Followers shows an empty list.
  if (!row.group) return followers;
  for (const IommuGroupMember &member : OstrelCtl::Hardware::ViabilityBlockers(*row.group))
    if (!member.bridge && member.address != row.device.GetAddress()) followers.push_back(member.address);
  return followers;
}

using PassthruColumns = AutoCli::Columns<const PassthruRow>;

// Built once and shared by the constructor's ListOf and by every Record call in ExecuteInternal.
const PassthruColumns &Columns() {
  static const PassthruColumns columns(
      "PCIPassthruDevice",
      {
          PassthruColumns::Text("Device ID", [](const PassthruRow &row) { return row.device.GetAddress(); })
              .Identifies()
              .Means("PCI address of the function: segment:bus:device.function."),
          PassthruColumns::Bool("Enabled",
                                [](const PassthruRow &row) {
                                  // Compares the configured owner, not the driver bound now. So
                                  // Enabled can be true before a reboot or --apply-now has
                                  // actually moved the function.
                                  return row.device.GetConfiguredOwner() == Halvo::Hardware::kPciOwnerPassthru;
                                })
              .Means("Whether the passthrough configuration gives the function to virtual machines (the vfio-pci "
                     "driver); pci pcipassthru set changes it."),
          PassthruColumns::Text("Host Use", [](const PassthruRow &row) { return row.device.GetHostUse(); })
              .Hidden()
              .Means("What the running host itself uses the function for (a mounted filesystem, active swap, a "
                     "network interface that is up with an address or a route, the boot display), for it and the "
                     "devices below it; empty when nothing. pci pcipassthru set refuses passthrough of such a "
                     "function without --force."),
          PassthruColumns::Int("IOMMU Group",
                               [](const PassthruRow &row) { return row.group ? std::int64_t{row.group->number} : -1; })
              .Hidden()
              .Means("Number of the function's IOMMU group, which a virtual machine gets whole; -1 when the kernel "
                     "shows none."),
          PassthruColumns::Bool("Group Viable",
                                [](const PassthruRow &row) { return row.group && IsViable(*row.group); })
              .Hidden()
              .Means("Whether the kernel would hand the function's IOMMU group to a virtual machine now (pci "
                     "iommugroup list tells why not)."),
          PassthruColumns::Texts("Group Followers", Followers)
              .Hidden()
              .Means("Addresses of the other functions of the group that must leave their host drivers too before a "
                     "virtual machine may have it; empty when none must."),
          PassthruColumns::Text("Device IDs",
                                [](const PassthruRow &row) {
                                  // These are the ids read from the slot now. A mismatch with
                                  // Stored Device IDs shows that a different card sits where the
                                  // configuration was kept.
                                  return OstrelCtl::Hardware::DeviceIdsText(row.device.GetVendorId(),
                                                                            row.device.GetDeviceId());
                                })
              .Hidden()
              .Means("Vendor and device id of the function in the slot now, as vendor:device in hexadecimal."),
          PassthruColumns::Text("Stored Device IDs",
                                [](const PassthruRow &row) { return row.device.GetStoredDeviceIds(); })
              .Hidden()
              .Means("Vendor and device id of the function the passthrough configuration was kept for; empty when "
                     "none is kept, or when it was kept by a version that kept no ids. When it differs from Device "
                     "IDs, another card sits in the slot: the configuration is not applied at boot and Enabled is "
                     "false until pci pcipassthru set renews or removes it."),
      });
  return columns;
}

// What a host with no function to pass through lacks; the reason a function
// is refused otherwise shows in pci list.
std::string NothingCapableCause(bool anyFunction) {
  // The IOMMU facts are read fresh here, because the listing itself never reads them.
  const std::vector<std::string> reasons =
      OstrelCtl::Hardware::IommuReadinessReasons(OstrelCtl::Hardware::ReadIommuFacts());
  // Only the first reason is reported, since an IOMMU problem is the likeliest reason why no
  // function qualifies.
  if (!reasons.empty()) return reasons.front();
  // With the IOMMU ready, an empty device list is the next cause checked. The caller passes
  // !devices.empty() as anyFunction.
  if (!anyFunction) return "the host shows no PCI functions";
  // If there are functions but none is capable, the cause can be one of several, and pci list
  // shows which applies to each function.
  return "every function is a bridge, has no IOMMU group or cannot be reset (rivivodoz hardware pci list -o "
         "'Address,Passthru Obstacle' shows which)";
}

}  // namespace

// The default output formatter is table, and the columns come from the same static table used for
// the records.
PciPassthruList::PciPassthruList()
    : DeclaredCommand({.description = "Display PCI device passthru configuration.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .formatter = "table",
                       .failurePrefix = "Unable to list PCI device: "}) {}

void PciPassthruList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                      const std::shared_ptr<CallSpec::Output> &output) {
  // The list starts empty from the column table, so every record added below has the declared
  // shape.
  auto list = Columns().NewList();
  const std::unique_ptr<Halvo::Hardware::PciInfo> pciInfo = Halvo::Host::GetHardwareInfo()->GetPciInfo();
  const std::vector<std::unique_ptr<PciDevice>> devices = pciInfo->GetAllPciDevices();
  // One IommuGroups reader serves every lookup in the loop.
  const OstrelCtl::Hardware::IommuGroups iommuGroups;
  // The cache is keyed by group number. A stored nullopt remembers a group that could not be read,
  // so it is not read again.
  std::map<std::uint32_t, std::optional<IommuGroup>> groups;
  for (const std::unique_ptr<PciDevice> &device : devices) {
    // Functions that are not passthrough capable get no row at all. An all-incapable host
    // therefore ends with an empty list and the warning below.
    if (!device->IsPassthruCapable()) continue;
    const std::optional<std::uint32_t> number = iommuGroups.GroupOf(device->GetAddress());
    const IommuGroup *group = nullptr;
    if (number) {
      // try_emplace inserts an empty optional only the first time a number is seen, and added says
      // whether the group still has to be read. For example, two functions both in group 14: the
      // first inserts the entry and reads group 14, the second finds the entry and reuses it.
      auto [known, added] = groups.try_emplace(*number);
      if (added) known->second = iommuGroups.Group(*number);
      // std::map does not move its nodes when others are inserted, so this pointer stays valid
      // while later groups are added.
      if (known->second) group = &*known->second;
    }
    // The record is built now, while the device vector and the groups map that the row points into
    // are still alive.
    list->Add(Columns().Record(PassthruRow{*device, group}));
  }
  // The warning goes to the log, not into the result, so the output is still a well-formed empty
  // list.
  if (list->GetItems().empty())
    Tarsel::Log("warning: no PCI function can be passed through: %s; see rivivodoz hardware pci iommu get",
                NothingCapableCause(!devices.empty()).c_str());
  output->SetRootObject(list);
}

}  // namespace TarselCli::Hardware
