/*
 * Lists every IOMMU group the kernel shows, one record per group, with its members nested as
 * sub-records. Two static column tables work together: the group table embeds the member table
 * through a Records column. Viable and Blocking Members are not stored on the group. They are
 * computed by OstrelCtl helpers each time a record is built. ExecuteInternal fetches all groups in
 * one call and passes them straight to the group table's List.
 */
#include "PciIommuGroupList.h"

#include "kestrix/Columns.h"
#include "ostrelctl/pci/IommuGroups.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::IommuGroup;
using OstrelCtl::Hardware::IommuGroupMember;

namespace {

using MemberColumns = AutoCli::Columns<const IommuGroupMember>;
using GroupColumns = AutoCli::Columns<const IommuGroup>;

// Called from inside the group table's initialiser, so this function-local static is built on
// demand before the Members column needs it.
const MemberColumns &Members() {
  static const MemberColumns columns(
      "IommuGroupMember",
      {
          MemberColumns::Text("Address", [](const IommuGroupMember &member) { return member.address; })
              .Identifies()
              .Means("PCI address of the function (segment:bus:device.function), or the kernel's name of a device "
                     "of another bus."),
          MemberColumns::Text("Class Name", [](const IommuGroupMember &member) { return member.className; })
              .Means("Name of the function's class, from the PCI ID database; empty when unknown."),
          MemberColumns::Text("Driver", [](const IommuGroupMember &member) { return member.driver.value_or("None"); })
              .Means("Driver bound to the device now; None when no driver is."),
          MemberColumns::Bool("Bridge", [](const IommuGroupMember &member) { return member.bridge; })
              .Means("Whether the function is a bridge (its header is not an ordinary function's), which vfio-pci "
                     "never takes: it may stay on pcieport."),
      });
  return columns;
}

// Keeps only the address of each member ViabilityBlockers returns, in the order it returns them.
// The result is empty when nothing blocks the group.
std::vector<std::string> BlockerAddresses(const IommuGroup &group) {
  std::vector<std::string> addresses;
  for (const IommuGroupMember &member : OstrelCtl::Hardware::ViabilityBlockers(group))
    addresses.push_back(member.address);
  return addresses;
}

// Viable and Blocking Members call into OstrelCtl separately for each group. Both read the same
// IommuGroup value, so they describe the same snapshot.
const GroupColumns &Columns() {
  static const GroupColumns columns(
      "IommuGroup",
      {
          GroupColumns::Int("Group", [](const IommuGroup &group) { return group.number; })
              .Identifies()
              .Means("Number of the IOMMU group, as /sys/kernel/iommu_groups names it."),
          GroupColumns::Text("Type", [](const IommuGroup &group) { return group.type; })
              .Means("The kernel's domain type of the group (DMA, DMA-FQ, identity, blocked, unmanaged); empty when "
                     "the kernel does not show it."),
          GroupColumns::Bool("Viable", [](const IommuGroup &group) { return OstrelCtl::Hardware::IsViable(group); })
              .Means("Whether the kernel would hand the group to a virtual machine now: every member has no driver "
                     "or one that leaves DMA to the group's owner (vfio-pci and its variants, pci-stub, pcieport)."),
          GroupColumns::Texts("Blocking Members", BlockerAddresses)
              .Means("Addresses of the members whose drivers keep the group from being viable; empty when it is "
                     "viable."),
          GroupColumns::Records("Members", Members(), [](const IommuGroup &group) { return group.members; })
              .Means("The devices of the group, in the order of their names."),
      });
  return columns;
}

}  // namespace

// The result is declared as a list of records from the same group table that List uses below.
PciIommuGroupList::PciIommuGroupList()
    : DeclaredCommand({.description = "List the IOMMU groups of this host and whether each can go to a virtual "
                                      "machine.",
                       .result = AutoCli::ResultShape::ListOf(Columns()),
                       .failurePrefix = "Unable to list IOMMU groups: "}) {}

void PciIommuGroupList::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                        const std::shared_ptr<CallSpec::Output> &output) {
  // A temporary IommuGroups reads every group, and List builds one record from each in the order
  // All returns them.
  output->SetRootObject(Columns().List(OstrelCtl::Hardware::IommuGroups().All()));
}

}  // namespace TarselCli::Hardware
