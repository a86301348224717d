/*
 * Holds what the USB enable and disable commands share: the not-found and malformed-device texts,
 * both pointing to the device list command, and ExecutePassthroughChange, which runs one change
 * and maps its outcome. A done code gives a true result. Any other code gives the command's own
 * message, with the kind from KindOfFailure. A HalvoException gives the prefix, the device and the
 * exception's text, with the exception's own kind.
 */
#include "PassthroughChange.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/Usb.h"
#include "tarselbase/Text.h"

namespace TarselCli::usb {

namespace {

const char kDeviceList[] = "rivivodoz hardware usb passthrough device list";

}  // namespace

std::string DeviceNotFoundMessage(const std::string &device) {
  return Halvo::Misc::StrCat("Unable to find device with Bus#:Dev#:vendorId:productId as ", device,
                             Halvo::Misc::StrCat(" (see: ", kDeviceList, ")"));
}

std::string MalformedDeviceDetail(const std::string &device) {
  // For a malformed string x, the detail reads " (given: ", then x as Tarsel::Text::Quoted renders
  // it, then "; as 1:3:0781:5567, see: ", the list command and ")". Each command appends it to its
  // own lead sentence.
  return Halvo::Misc::StrCat(" (given: ", Tarsel::Text::Quoted(device),
                             Halvo::Misc::StrCat("; as 1:3:0781:5567, see: ", kDeviceList, ")"));
}

namespace {

// Shared by both commands, so kUsbReservedForKernel is Invalid for either of them, though only the
// enable command's text names it.
Tarsel::ErrorKind KindOfFailure(int code) {
  switch (code) {
    case OstrelCtl::Hardware::kUsbNoSuchDevice: return Tarsel::ErrorKind::Absent;
    case OstrelCtl::Hardware::kUsbReservedForKernel:
    case OstrelCtl::Hardware::kUsbMalformedDevice: return Tarsel::ErrorKind::Invalid;
    default: return Tarsel::ErrorKind::Error;
  }
}

}  // namespace

void ExecutePassthroughChange(const PassthroughChange &change, const Kestrix::CallSpec::Input &input,
                              Kestrix::CallSpec::Output &output) {
  const std::string &device = input.GetParameter("device");
  try {
    const int code = change.change(device);
    // On failure the message is added and the function returns before any root object is set, so
    // the output carries no result.
    if (code != OstrelCtl::Hardware::kUsbDone) {
      output.AddErrorMessage(change.failureMessage(code, device), KindOfFailure(code));
      return;
    }
    output.SetRootObject(Kestrix::MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    // The parts are joined with no added spaces: the prefix ends in a colon, and the device
    // follows it directly.
    output.AddErrorMessage(Halvo::Misc::StrCat(change.errorPrefix, device, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::usb
