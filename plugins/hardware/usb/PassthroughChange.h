#pragma once
// What the enable and disable commands share: their device parameter and
// how a change of one device's owner becomes their result.

#include <memory>
#include <string>

#include "kestrix/CallSpec.h"

namespace TarselCli::usb {

// The required "device" parameter (-d), "bus:device:vendorId:productId".
inline Kestrix::CallSpec::Parameter DeviceParameter(const char *description) {
  return {.name = "device",
          .type = Kestrix::CallSpec::ParameterType::Text,
          .shortName = "d",
          .description = description,
          .required = true};
}

// "Unable to find device ... as DEVICE (see: ... device list)".
std::string DeviceNotFoundMessage(const std::string &device);
// What follows the message for a device string that is not one: the string
// given, an example and where to find the devices' strings.
std::string MalformedDeviceDetail(const std::string &device);

struct PassthroughChange {
  // UnclaimUsbDevice or ClaimUsbDevice: a result code, or HalvoException.
  int (*change)(const std::string &device);
  // The message for a result code other than done.
  std::string (*failureMessage)(int code, const std::string &device);
  // Put before the device string and the host's reason when the change throws.
  const char *errorPrefix;
};

// Makes the change for the device the input names. The result is true only
// when it was done; otherwise the output carries one message and no result.
void ExecutePassthroughChange(const PassthroughChange &change, const Kestrix::CallSpec::Input &input,
                              Kestrix::CallSpec::Output &output);

}  // namespace TarselCli::usb
