/*
 * Stores the ordered list of reset methods for one PCI function through ResetMethods. The address
 * is parsed first, and the command returns with no result when that fails. The exact word default
 * is passed as an empty list, which the description gives as every supported method in the
 * kernel's order. Any other value goes through ParseResetMethods to become the list.
 */
#include "PciResetMethodSet.h"

#include "FunctionAddressParameter.h"
#include "ostrelctl/pci/ResetMethods.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

PciResetMethodSet::PciResetMethodSet()
    : DeclaredCommand(
          {.description = "Choose the ways the kernel may reset a PCI function, in order, now and whenever the "
                          "function appears.",
           .parameters = {{.name = "device-id",
                           .type = CallSpec::ParameterType::Text,
                           .shortName = "d",
                           .description = "The bus ID of the function (e.g., 0000:0a:00.0).",
                           .required = true},
                          {.name = "methods",
                           .type = CallSpec::ParameterType::Text,
                           .shortName = "m",
                           .description = "The reset methods in the order to try them, separated by commas (e.g., "
                                          "flr,bus), each one the function supports (pci list shows those in force); "
                                          "or default, every method the function supports in the kernel's order.",
                           .required = true}},
           .result = AutoCli::ResultShape::YesNo(),
           .failurePrefix = "Unable to set the reset methods: "}) {}

void PciResetMethodSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                        const std::shared_ptr<CallSpec::Output> &output) {
  const std::string &deviceId = input->GetParameter("device-id");
  const std::optional<OstrelCtl::Hardware::PciAddress> parsed =
      FunctionAddressParameter(deviceId, *output, "0a:00.0", "pci list");
  if (!parsed) return;
  const std::string &methods = input->GetParameter("methods");
  // Only the exact lowercase word default becomes the empty list. A value such as Default, or
  // default,flr, goes to ParseResetMethods unchanged.
  OstrelCtl::Hardware::ResetMethods().Set(parsed->Text(), methods == "default"
                                                              ? std::vector<std::string>()
                                                              : OstrelCtl::Hardware::ParseResetMethods(methods));
  // Reaching this line means Set returned normally, so the result is always true.
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
