/*
 * Implements the command that sets how many SR-IOV virtual functions a PCI physical function has,
 * and optionally whether drivers autoprobe them. ExecuteInternal parses the bus ID and takes the
 * SR-IOV and PCI passthrough host locks. It then reads the physical function and asks which of its
 * virtual functions are in use, but only when the change would go ahead. Use by a guest always
 * refuses the change. Use by the host refuses it unless --force is given, in which case each taken
 * function is logged as a warning after Set.
 */
#include "PciSriovSet.h"

#include <algorithm>

#include "FunctionAddressParameter.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/pci/Sriov.h"
#include "tarselbase/Log.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::PhysicalFunction;
using OstrelCtl::Hardware::VfInUse;

namespace {

// "VF A: U; VF B: V".
std::string Described(const std::vector<VfInUse> &held) {
  // Entries are joined with "; ", and the first gets no separator because text is still empty
  // then; two entries give "VF a: x; VF b: y", and an empty list gives "".
  std::string text;
  for (const VfInUse &vf : held) text += (text.empty() ? "" : "; ") + ("VF " + vf.address + ": " + vf.description);
  return text;
}

// False for an empty list, so a change with nothing in use is never refused as guest-held.
bool AnyByGuest(const std::vector<VfInUse> &held) {
  return std::any_of(held.begin(), held.end(), [](const VfInUse &vf) { return vf.byGuest; });
}

}  // namespace

// vf-count is only checked against 0..65535 here; the limit of the function's total VF count is
// not checked in this constructor.
PciSriovSet::PciSriovSet()
    : DeclaredCommand(
          {.description = "Set the number of SR-IOV virtual functions of a PCI device, now and at boot.",
           .parameters = {{.name = "device-id",
                           .type = CallSpec::ParameterType::Text,
                           .shortName = "d",
                           .description = "The bus ID of the physical function (e.g., 0000:0a:00.0).",
                           .required = true},
                          {.name = "vf-count",
                           .type = CallSpec::ParameterType::Integer,
                           .shortName = "n",
                           .description = "The number of virtual functions, 0 to the function's Total VF Count (pci "
                                          "sriov list); a count replacing another takes the old virtual functions "
                                          "down first, as the kernel demands.",
                           .required = true,
                           .range = {{0, 65535}}},
                          {.name = "autoprobe",
                           .type = CallSpec::ParameterType::Boolean,
                           .shortName = "a",
                           .description = "Whether drivers take the virtual functions as they appear; unchanged "
                                          "when not given."},
                          {.name = "force",
                           .type = CallSpec::ParameterType::Flag,
                           .shortName = "f",
                           .description = "Take the virtual functions down even when the host itself uses one (a "
                                          "mounted filesystem, active swap, a network interface in use); a warning "
                                          "names what was taken. A virtual function a virtual machine uses is never "
                                          "taken."}},
           .result = AutoCli::ResultShape::YesNo(),
           .failurePrefix = "Unable to set the virtual functions: "}) {}

void PciSriovSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  const std::string &deviceId = input->GetParameter("device-id");
  const std::optional<OstrelCtl::Hardware::PciAddress> parsed =
      FunctionAddressParameter(deviceId, *output, "0a:00.0", "pci sriov list");
  // When the ID does not parse, this returns with no result set; the helper is handed the output,
  // an example ID and the listing command's name.
  if (!parsed) return;
  // The parsed address's text, not deviceId as typed, is used for the lookup, the error message
  // and the warnings.
  const std::string address = parsed->Text();
  // The declared range 0..65535 keeps this cast to 32 bits from wrapping.
  const auto count = static_cast<std::uint32_t>(input->GetParameterInt("vf-count"));
  // nullopt when autoprobe is not given, and Set receives it as such.
  const std::optional<bool> autoprobe =
      input->HasParameter("autoprobe") ? std::optional<bool>(input->GetParameterBool("autoprobe")) : std::nullopt;

  // Passthrough changes wait too: the virtual functions' users are read once.
  const OstrelCtl::Util::HostLock lock(OstrelCtl::Util::kSriovLock, "Another SR-IOV change");
  // Both locks are RAII objects held until return, so the in-use query and Set see the same users.
  // The SR-IOV lock is taken before the passthrough lock.
  const OstrelCtl::Util::HostLock passthroughLock(OstrelCtl::Util::kPciPassthroughLock,
                                                  "Another PCI passthrough change");
  OstrelCtl::Hardware::Sriov sriov;
  const PhysicalFunction pf = sriov.Function(address);
  // In-use users are only looked up when the count changes, stays within totalVfs and pf.driver
  // tests true; otherwise held is empty and nothing is refused here. Example: with current 4 and
  // total 8, a count of 4 skips the query, 6 queries it and 9 skips it.
  const std::vector<VfInUse> held =
      count != pf.currentVfs && count <= pf.totalVfs && pf.driver ? sriov.InUse(pf) : std::vector<VfInUse>();
  // A guest-held function refuses even with --force; a host-held one refuses only without it.
  if (AnyByGuest(held) || (!held.empty() && !input->IsFlagSet("force"))) {
    output->AddErrorMessage(
        "PCI function " + address + " has virtual functions in use: " + Described(held) +
            (AnyByGuest(held) ? "; stop the virtual machine first" : "; free them first, or pass --force"),
        Tarsel::ErrorKind::Busy);
    return;
  }
  // Reached with a non-empty held only when --force was given and no guest holds a function.
  sriov.Set(pf, count, autoprobe);
  // One warning per taken function, logged only after Set has returned.
  for (const VfInUse &vf : held)
    Tarsel::Log("warning: --force: virtual function %s was taken from the host, which held %s", vf.address.c_str(),
                vf.description.c_str());
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
