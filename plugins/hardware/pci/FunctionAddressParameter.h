#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrix/CallSpec.h"
#include "ostrelctl/pci/PciAddress.h"

namespace TarselCli::Hardware {

// The PCI function a command's --device-id names ("0a:00.0" or
// "0000:0a:00.0"); nullopt once output holds the error, which shows the form
// with example ("0a:00.0") and names the command that lists such functions
// ("pci list").
std::optional<OstrelCtl::Hardware::PciAddress> FunctionAddressParameter(const std::string &deviceId,
                                                                        Kestrix::CallSpec::Output &output,
                                                                        std::string_view example,
                                                                        std::string_view listedBy);

}  // namespace TarselCli::Hardware
