/*
 * Sets or clears passthrough for one PCI function, optionally together with the other endpoints of
 * its IOMMU group, and optionally rebinds drivers at once. ExecuteInternal parses and opens the
 * function, then takes a host-wide passthrough lock. It refuses any function already in active
 * passthrough. It reads the group only when enabling or moving the whole group, then checks what
 * the host itself uses on every function about to change. Without --force, any host use refuses
 * the whole change. With --force, each use is logged after the change. Enabling a single function
 * ends with a warning about group peers whose drivers still block the group.
 */
#include "PciPassthruSet.h"

#include "FunctionAddressParameter.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/PciInfo.h"
#include "ostrelctl/pci/IommuGroups.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/pci/PciHostUse.h"
#include "ostrelctl/pci/PciInfoImpl.h"
#include "tarselbase/Log.h"
#include "tarselbase/Text.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::DescribeHostUses;
using OstrelCtl::Hardware::HostUse;
using OstrelCtl::Hardware::IommuGroupMember;
using OstrelCtl::Hardware::PciDeviceImpl;
using OstrelCtl::Hardware::PciInfoImpl;

namespace {

// The function's IOMMU group and its other endpoints, the functions a
// virtual machine needs passed through with it: every one but the bridges.
struct Group {
  // Stays empty when the kernel shows no group for the function.
  std::optional<std::uint32_t> number{};
  // peers and peerFunctions are parallel, filled in the same loop iteration. Index i in each
  // describes the same member, and WarnOfPeersLeftBehind relies on that.
  std::vector<IommuGroupMember> peers{};
  std::vector<std::unique_ptr<PciDeviceImpl>> peerFunctions{};
};

Group GroupOf(const std::string &address) {
  // One PciHost is shared by the group reader and by every PciDeviceImpl made below.
  const auto host = std::make_shared<OstrelCtl::Hardware::PciHost>();
  const OstrelCtl::Hardware::IommuGroups groups(host);
  Group group{.number = groups.GroupOf(address)};
  const std::optional<OstrelCtl::Hardware::IommuGroup> found =
      group.number ? groups.Group(*group.number) : std::nullopt;
  for (const IommuGroupMember &member : found ? found->members : std::vector<IommuGroupMember>()) {
    // Skips the function itself, bridges, and members whose names do not parse as a PCI address,
    // because each peer becomes a PciDeviceImpl built from its address.
    if (member.address == address || member.bridge ||
        !OstrelCtl::Hardware::PciAddress::Parse(member.address, 4, OstrelCtl::Hardware::PciAddress::kMaxSegmentDigits))
      continue;
    group.peers.push_back(member);
    // This is pushed in the same iteration as peers, which keeps the two vectors the same length
    // and order.
    group.peerFunctions.push_back(std::make_unique<PciDeviceImpl>(host, member.address));
  }
  return group;
}

struct HostUseOf {
  const PciDeviceImpl *function;
  std::vector<HostUse> uses;
};

// Only functions with at least one host use are returned, so an empty result means the host holds
// none of them.
std::vector<HostUseOf> HostUsesOf(const std::vector<PciDeviceImpl *> &functions) {
  std::vector<HostUseOf> used;
  for (const PciDeviceImpl *function : functions)
    if (std::vector<HostUse> uses = function->HostUses(); !uses.empty()) used.push_back({function, std::move(uses)});
  return used;
}

// "PCI function A holds U; PCI function B holds V; unmount it first, or pass --force".
std::string RefusalOf(const std::vector<HostUseOf> &used) {
  std::string text;
  std::vector<HostUse> all;
  for (const HostUseOf &each : used) {
    // Each entry ends in "; ", so the remedy text follows straight after the last one.
    text += "PCI function " + each.function->GetAddress() + " holds " + DescribeHostUses(each.uses) + "; ";
    // All uses are pooled so that HostUseRemedy picks one remedy for the whole set.
    all.insert(all.end(), each.uses.begin(), each.uses.end());
  }
  return text + OstrelCtl::Hardware::HostUseRemedy(all) + " first, or pass --force";
}

// A virtual machine can use the group only once no endpoint in it is held
// by a host driver; those that are, and that are not configured to follow
// at boot, are named so that the user can move them too.
void WarnOfPeersLeftBehind(const std::string &address, const Group &group) {
  std::string behind;
  for (std::size_t i = 0; i < group.peers.size(); ++i) {
    const IommuGroupMember &peer = group.peers[i];
    // Skips peers with no driver, with a driver that leaves DMA to the group owner, or already
    // configured for passthrough. None of these needs to be named.
    if (!peer.driver || OstrelCtl::Hardware::LeavesDmaToGroupOwner(*peer.driver) ||
        group.peerFunctions[i]->GetConfiguredOwner() == Halvo::Hardware::kPciOwnerPassthru)
      continue;
    // ", " is added only before the second and later entries, so the list has no leading
    // separator.
    behind += (behind.empty() ? "" : ", ") + peer.address + " (" + Tarsel::Text::Abbreviated(peer.className) +
              ", driver " + Tarsel::Text::Abbreviated(*peer.driver) + ")";
  }
  // *group.number is read only when behind is non-empty. That requires at least one peer, and
  // peers exist only when a group number was found.
  if (!behind.empty())
    Tarsel::Log(
        "warning: PCI function %s shares IOMMU group %u with %s, which must follow it before a virtual "
        "machine can use the group; pass --whole-group to move them together",
        address.c_str(), *group.number, behind.c_str());
}

}  // namespace

// enable is required and is read as a boolean. apply-now, force and whole-group are flags that are
// off unless given.
PciPassthruSet::PciPassthruSet()
    : DeclaredCommand(
          {.description = "Configure PCI device for passthrough.",
           .parameters = {{.name = "device-id",
                           .type = CallSpec::ParameterType::Text,
                           .shortName = "d",
                           .description = "The bus ID of the PCI device (e.g., 0000:0a:00.1).",
                           .required = true},
                          {.name = "enable",
                           .type = CallSpec::ParameterType::Boolean,
                           .shortName = "e",
                           .description = "Enable or disable passthrough of the device.",
                           .required = true},
                          {.name = "apply-now",
                           .type = CallSpec::ParameterType::Flag,
                           .shortName = "a",
                           .description = "If this flag is present, the change takes effect immediately; otherwise "
                                          "the change takes effect after a host reboot. This flag causes the device "
                                          "to be unbound from its native driver andbound to the Ostrel's PCI "
                                          "passthrough driver(or vice-versa depending on the setting of the "
                                          "--enable parameter)."},
                          {.name = "force",
                           .type = CallSpec::ParameterType::Flag,
                           .shortName = "f",
                           .description = "Enable passthrough even of a device that the host itself uses (a mounted "
                                          "filesystem, active swap, a network interface in use, the boot display), "
                                          "which it then loses; a warning names what was taken."},
                          {.name = "whole-group",
                           .type = CallSpec::ParameterType::Flag,
                           .shortName = "g",
                           .description = "Change every endpoint of the device's IOMMU group together, as a virtual "
                                          "machine can use the group only when all of them are passed through: all "
                                          "of them or none, each kept in its own configuration, and with "
                                          "--apply-now a failure part way binds back what was moved. Refused whole "
                                          "when the host uses any of them, unless --force."}},
           .result = AutoCli::ResultShape::YesNo(),
           .failurePrefix = "Unable to configure the PCI device: "}) {}

void PciPassthruSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  const std::string &deviceId = input->GetParameter("device-id");
  const bool enable = input->GetParameterBool("enable");

  // Returns with no result of its own when the address does not parse. The helper is given output
  // and the example text for its message.
  const std::optional<OstrelCtl::Hardware::PciAddress> parsed =
      FunctionAddressParameter(deviceId, *output, "0a:00.1", "pci list");
  if (!parsed) return;
  std::unique_ptr<Halvo::Hardware::PciDevice> device;
  PciDeviceImpl *found = nullptr;
  try {
    // Throws HalvoException when no function exists at the address, which is reported as an Absent
    // error below.
    auto made = std::make_unique<PciDeviceImpl>(static_cast<std::uint16_t>(parsed->segment), parsed->bus, parsed->slot,
                                                parsed->function);
    // found keeps the concrete type for the group and host-use calls, while device takes ownership
    // as the base type.
    found = made.get();
    device = std::move(made);
  } catch (const Halvo::Lib::HalvoException &) {
    output->AddErrorMessage(
        Halvo::Misc::StrCat("Did not find PCI device at ", deviceId, " (see: rivivodoz hardware pci list)"),
        Tarsel::ErrorKind::Absent);
    return;
  }

  // What the function is doing now decides what the change does.
  const OstrelCtl::Util::HostLock lock(OstrelCtl::Util::kPciPassthroughLock, "Another PCI passthrough change");
  // Checked under the lock, so no other passthrough change can alter the state between this check
  // and the change. Active passthrough refuses both directions: enabling would be redundant
  // (Invalid), and disabling would take the device from a running VM (Busy).
  if (device->IsPassthruActive()) {
    output->AddErrorMessage(
        enable ? Halvo::Misc::StrCat("Invalid input, device ", deviceId, " is already in passthru mode")
               : Halvo::Misc::StrCat("Device ", deviceId, " is in use by a VM in passthru mode, try again later"),
        enable ? Tarsel::ErrorKind::Invalid : Tarsel::ErrorKind::Busy);
    return;
  }
  const bool applyNow = input->IsFlagSet("apply-now");
  const bool wholeGroup = input->IsFlagSet("whole-group");
  // A single-function disable reads no group, because it needs neither the host-use check nor the
  // peer warning.
  const Group group = enable || wholeGroup ? GroupOf(device->GetAddress()) : Group();
  // The named function is always first in changed, followed by the peers only with --whole-group.
  std::vector<PciDeviceImpl *> changed{found};
  if (wholeGroup)
    for (const auto &peer : group.peerFunctions) changed.push_back(peer.get());
  // Host uses are checked only when enabling; disabling gives the function back to the host.
  const std::vector<HostUseOf> uses = enable ? HostUsesOf(changed) : std::vector<HostUseOf>();
  // A use on any one of the changed functions refuses the whole change before anything is
  // configured.
  if (!uses.empty() && !input->IsFlagSet("force")) {
    output->AddErrorMessage(RefusalOf(uses), Tarsel::ErrorKind::Busy);
    return;
  }
  if (wholeGroup) {
    // The whole set, including the named function, is configured and optionally rebound in one
    // call.
    PciInfoImpl().ConfigureTogether(changed, enable, applyNow);
  } else {
    // Called before SetConfiguredOwner, so anything it throws stops the command before the stored
    // owner changes.
    if (applyNow && enable) PciInfoImpl().RequirePassthroughDriver();
    // Disabling stores the host owner explicitly rather than removing the entry.
    device->SetConfiguredOwner(enable ? Halvo::Hardware::kPciOwnerPassthru : Halvo::Hardware::kPciOwnerOstrel);
    if (applyNow) {
      PciInfoImpl pciInfo;
      // Rebinds according to the owner just stored, so this must come after SetConfiguredOwner.
      pciInfo.PciPassthruRebindDev(device);
    }
  }
  // The result keeps its form; what was taken goes to the warnings on standard error.
  for (const HostUseOf &use : uses)
    Tarsel::Log(applyNow ? "warning: --force: PCI function %s was taken from the host, which held %s"
                         : "warning: --force: PCI function %s goes to passthrough at the next boot, though the host "
                           "holds %s",
                use.function->GetAddress().c_str(), DescribeHostUses(use.uses).c_str());
  // Not run with --whole-group, where the peers moved too, and not run when disabling, where the
  // group was never read.
  if (enable && !wholeGroup) WarnOfPeersLeftBehind(device->GetAddress(), group);
  // Reaching this line means success; every failure has either returned early or thrown out of the
  // command.
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
