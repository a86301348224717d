/*
 * Builds the host's IOMMU groups from sys/kernel/iommu_groups, reading through the shared
 * PciHost's root on every call. All lists the numbered group folders, sorts them and reads each
 * with Group, which turns every entry of the group's devices folder into a member through Member.
 * A member that is a PCI function with a sysfs folder gets its class, driver and header kind from
 * PciDeviceImpl; any other device gets only its driver link. The free functions judge viability
 * from the members' drivers alone.
 */
#include "ostrelctl/pci/IommuGroups.h"

#include <algorithm>

#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/util/Attribute.h"

namespace OstrelCtl::Hardware {

namespace {

const char kGroupsFolder[] = "sys/kernel/iommu_groups";

// Example: GroupPath(7, "type") gives "sys/kernel/iommu_groups/7/type".
std::string GroupPath(std::uint32_t number, const std::string &entry) {
  return Halvo::Misc::StrCat(kGroupsFolder, "/", std::to_string(number) + "/" + entry);
}

bool IsPciAddress(const std::string &name) {
  // Requires the 4-to-8-digit segment the kernel writes, so "01:00.1" or a device name of another
  // bus is not taken as a PCI function.
  return PciAddress::Parse(name, 4, PciAddress::kMaxSegmentDigits).has_value();
}

}  // namespace

// vfio-pci's device-specific variants (mlx5_vfio_pci, xe-vfio-pci, ...) are
// named after it, with either separator.
bool LeavesDmaToGroupOwner(std::string_view driver) {
  // Stub and port drivers must match exactly; any name ending in vfio-pci or vfio_pci matches,
  // vfio-pci itself included.
  return driver == "pci-stub" || driver == "pcieport" || driver.ends_with("vfio-pci") || driver.ends_with("vfio_pci");
}

std::vector<IommuGroupMember> ViabilityBlockers(const IommuGroup &group) {
  std::vector<IommuGroupMember> blockers;
  for (const IommuGroupMember &member : group.members)
    if (member.driver && !LeavesDmaToGroupOwner(*member.driver)) blockers.push_back(member);
  return blockers;
}

bool IsViable(const IommuGroup &group) { return ViabilityBlockers(group).empty(); }

IommuGroups::IommuGroups() : IommuGroups(std::make_shared<PciHost>()) {}
IommuGroups::IommuGroups(std::shared_ptr<PciHost> host) : host_(std::move(host)) {}
IommuGroups::~IommuGroups() = default;

std::vector<IommuGroup> IommuGroups::All() const {
  std::vector<std::uint32_t> numbers;
  for (const std::string &name :
       host_->Root().ListOptionalDirectory(kGroupsFolder).value_or(std::vector<std::string>()))
    if (const std::optional<std::uint32_t> number = Util::NumberedName(name, "")) numbers.push_back(*number);
  // Numeric sort: group 2 comes before group 10, whatever order the listing gives.
  std::sort(numbers.begin(), numbers.end());
  std::vector<IommuGroup> groups;
  for (const std::uint32_t number : numbers)
    if (std::optional<IommuGroup> group = Group(number)) groups.push_back(std::move(*group));
  return groups;
}

std::optional<IommuGroup> IommuGroups::Group(std::uint32_t number) const {
  const std::optional<std::vector<std::string>> names =
      host_->Root().ListOptionalDirectory(GroupPath(number, "devices"));
  if (!names) return std::nullopt;
  IommuGroup group{.number = number,
                   .type = Util::ReadOptionalAttribute(host_->Root(), GroupPath(number, "type")).value_or("")};
  for (const std::string &name : *names) group.members.push_back(Member(number, name));
  return group;
}

std::optional<std::uint32_t> IommuGroups::GroupOf(const std::string &address) const {
  // Checking the address first keeps arbitrary text out of the sysfs path built from it.
  if (!IsPciAddress(address)) return std::nullopt;
  const std::optional<std::string> group =
      host_->Root().ReadOptionalLink(PciHost::FunctionPath(address, "iommu_group"));
  // A target ending in "iommu_groups/12" gives 12; a last component that is not a number gives
  // nullopt.
  return group ? Util::NumberedName(LastComponent(*group), "") : std::nullopt;
}

// A device of another bus (a platform device) shares a group only on other
// architectures; it has no class and no bridge header.
IommuGroupMember IommuGroups::Member(std::uint32_t group, const std::string &name) const {
  IommuGroupMember member{.address = name};
  // A PCI name whose function folder is missing falls through to the driver link, as other devices
  // do. PciDeviceImpl may throw while reading the configuration header.
  if (IsPciAddress(name) && host_->Root().Exists(PciHost::FunctionPath(name))) {
    const PciDeviceImpl function(host_, name);
    member.deviceClass = function.GetDeviceClass();
    member.className = function.GetDeviceClassName();
    member.driver = function.CurrentDriver();
    member.bridge = function.HasBridgeHeader();
    return member;
  }
  const std::optional<std::string> driver =
      host_->Root().ReadOptionalLink(GroupPath(group, "devices/" + name + "/driver"));
  if (driver) member.driver = LastComponent(*driver);
  return member;
}

}  // namespace OstrelCtl::Hardware
