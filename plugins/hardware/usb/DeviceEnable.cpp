/*
 * Enables USB passthrough for one device by handing UnclaimUsbDevice, this file's FailureMessage
 * and an error prefix to ExecutePassthroughChange. That routine reads --device, makes the change,
 * and reports true or one message. Unlike the disable command, this FailureMessage has its own
 * text for a device reserved for kernel use, which KindOfFailure classes as Invalid.
 */
#include "DeviceEnable.h"

#include "PassthroughChange.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/Usb.h"

namespace TarselCli::usb {

using namespace Kestrix;

namespace {

// Called only for codes other than kUsbDone. The not-found and malformed texts come from
// PassthroughChange, so both commands word them alike, apart from the capital in "Invalid".
std::string FailureMessage(int code, const std::string &device) {
  switch (code) {
    // Only this command names this code. The disable command's FailureMessage sends it to its
    // default text.
    case OstrelCtl::Hardware::kUsbReservedForKernel:
      return Halvo::Misc::StrCat("Unable to enable passthrough for device ", device,
                                 ". Device is reserved for kernel use.");
    case OstrelCtl::Hardware::kUsbNoSuchDevice: return DeviceNotFoundMessage(device);
    case OstrelCtl::Hardware::kUsbMalformedDevice:
      return Halvo::Misc::StrCat("Invalid input. Please enter device string in the format Bus#:Dev#:vendorId:productId",
                                 MalformedDeviceDetail(device));
    // Any other failure code gets a bare message that ends with the device string.
    default: return Halvo::Misc::StrCat("Unable to enable passthrough for device : ", device);
  }
}

}  // namespace

DeviceEnable::DeviceEnable()
    : DeclaredCommand({.description = "Enable usb passthrough",
                       .helpNote = "The device is also kept passed through: a record in\n"
                                   "/etc/rivivodoz/usb-passthrough names it by vendor, product and serial (or port),\n"
                                   "and a udev rule passes it through whenever it appears, at boot or when plugged\n"
                                   "in again.",
                       .parameters = {DeviceParameter(
                           "The device you wish to enable passthrough for. Please note that this command only makes "
                           "the device eligible for passthrough. The device can be connected to the VM only if "
                           "usbarbitrator is running. See /etc/init.d/usbarbitrator status  to check the status of the "
                           "usbarbitrator. Please enter the information of the device in the format "
                           "Bus#:Dev#:vendorId:productId using hexadecimal values(as shown by the list  command)")},
                       .result = AutoCli::ResultShape::YesNo()}) {}

void DeviceEnable::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                   const std::shared_ptr<CallSpec::Output> &output) {
  // Enabling calls UnclaimUsbDevice. Disabling calls ClaimUsbDevice instead. Failures are reported
  // through this file's FailureMessage, and exceptions after the prefix.
  ExecutePassthroughChange(
      {OstrelCtl::Hardware::UnclaimUsbDevice, FailureMessage, "Error enabling passthrough for usb device:"}, *input,
      *output);
}

}  // namespace TarselCli::usb
