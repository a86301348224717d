#pragma once
// The IOMMU groups of a Linux host (sys/kernel/iommu_groups/N): the sets of
// devices the IOMMU cannot isolate from each other, which the kernel hands to
// a virtual machine (a VFIO user) only whole, and whether it would now.
//
// The kernel lets a VFIO user own a group when no device in it is bound to a
// driver that uses the DMA API itself: every device has no driver, or a
// driver that leaves DMA to the group's owner (the kernel's
// driver_managed_dma: vfio-pci and its device-specific variants, pci-stub,
// and pcieport, so that ports above a group's endpoints may stay on the
// host). That is the rule of iommu_group_claim_dma_owner since Linux 5.19;
// before it, VFIO let bridges (headers other than an ordinary function's)
// keep any driver and allowed only vfio drivers and pci-stub otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OstrelCtl::Hardware {

class PciHost;

// One device of a group.
struct IommuGroupMember {
  // The kernel's name of the device: "0000:01:00.1" for a PCI function.
  std::string address{};
  // PCI class code: base class in the high byte, subclass in the low; 0 for
  // a device that is not a PCI function.
  std::uint16_t deviceClass = 0;
  // The class's name from the PCI ID database; empty when it has none.
  std::string className{};
  // The driver bound now; nullopt when none is.
  std::optional<std::string> driver{};
  // A PCI function whose header is not an ordinary function's (a PCI-to-PCI
  // or CardBus bridge), which vfio-pci never takes.
  bool bridge = false;
};

struct IommuGroup {
  std::uint32_t number = 0;
  // The domain type as the kernel names it ("DMA", "DMA-FQ", "identity",
  // "blocked", "unmanaged"); empty when the kernel does not show it.
  std::string type{};
  // In the order of the kernel's names.
  std::vector<IommuGroupMember> members{};
};

// Whether the driver leaves the device's DMA to whoever owns its group.
bool LeavesDmaToGroupOwner(std::string_view driver);
// The members that keep the kernel from handing the group to a VFIO user,
// in member order; empty when the group is viable.
std::vector<IommuGroupMember> ViabilityBlockers(const IommuGroup &group);
bool IsViable(const IommuGroup &group);

// The groups of the host under the current host root. Each call reads the
// host afresh; a member whose attributes cannot be read throws
// HalvoException naming the file.
class IommuGroups {
 public:
  IommuGroups();
  // Shares what one walk of the PCI functions has read.
  explicit IommuGroups(std::shared_ptr<PciHost> host);
  ~IommuGroups();

  // Every group in number order; none when no IOMMU is active.
  std::vector<IommuGroup> All() const;
  // nullopt when the host has no group of that number.
  std::optional<IommuGroup> Group(std::uint32_t number) const;
  // The group of a PCI function (its iommu_group link); nullopt when the
  // function has none or does not exist.
  std::optional<std::uint32_t> GroupOf(const std::string &address) const;

 private:
  IommuGroupMember Member(std::uint32_t group, const std::string &name) const;

  std::shared_ptr<PciHost> host_;
};

}  // namespace OstrelCtl::Hardware
