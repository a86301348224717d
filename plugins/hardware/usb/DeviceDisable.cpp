/*
 * Disables USB passthrough for one device. ExecuteInternal hands ExecutePassthroughChange the
 * ClaimUsbDevice call, this file's FailureMessage and an error prefix. That shared routine reads
 * --device, makes the change, and turns the result code into true or one error message.
 */
#include "DeviceDisable.h"

#include "PassthroughChange.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/Usb.h"

namespace TarselCli::usb {

using namespace Kestrix;

namespace {

// Called only for codes other than kUsbDone. A missing device and a malformed string get the
// shared texts. Every other code, kUsbReservedForKernel included, falls to the driver hint.
std::string FailureMessage(int code, const std::string &device) {
  switch (code) {
    case OstrelCtl::Hardware::kUsbNoSuchDevice: return DeviceNotFoundMessage(device);
    case OstrelCtl::Hardware::kUsbMalformedDevice:
      return Halvo::Misc::StrCat("Invalid Input. Please enter device string in the format Bus#:Dev#:vendorId:productId",
                                 MalformedDeviceDetail(device));
    default:
      return Halvo::Misc::StrCat("Unable to disable passthrough for device ", device,
                                 ". There might not have been a driver available for this device in the kernel.");
  }
}

}  // namespace

DeviceDisable::DeviceDisable()
    : DeclaredCommand({.description = "Disable usb passthrough",
                       .helpNote = "The device's record in /etc/rivivodoz/usb-passthrough goes too: it is no longer\n"
                                   "passed through when it appears.",
                       .parameters = {DeviceParameter(
                           "The device you wish to disable passthrough for. Please enter the Bus#,Dev#,vendorId and "
                           "productId of the device in the format Bus#:Dev#:vendorId:productId using hexadecimal "
                           "values(as shown by the list command)")},
                       .result = AutoCli::ResultShape::YesNo()}) {}

void DeviceDisable::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                    const std::shared_ptr<CallSpec::Output> &output) {
  // Disabling calls ClaimUsbDevice. Enabling calls UnclaimUsbDevice instead. A HalvoException from
  // the call is caught inside ExecutePassthroughChange and reported after the prefix, which
  // already ends in a colon.
  ExecutePassthroughChange(
      {OstrelCtl::Hardware::ClaimUsbDevice, FailureMessage, "Error disabling passthrough for usb device:"}, *input,
      *output);
}

}  // namespace TarselCli::usb
