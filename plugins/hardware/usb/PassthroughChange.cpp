#include "PassthroughChange.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/Usb.h"

namespace TarselCli::usb {

std::shared_ptr<Kestrix::CallSpec::InputSpec> NewDeviceInputSpec(const char *description) {
  auto spec = Kestrix::CallSpec::InputSpec::New();
  auto device = Kestrix::CallSpec::ParameterSpec::New("device", Kestrix::CallSpec::ParameterType::Text);
  device->SetRequired(true);
  device->SetShortName("d");
  device->SetDescription(description);
  spec->AddParameter(device);
  return spec;
}

std::string DeviceNotFoundMessage(const std::string &device) {
  return Halvo::Misc::StrCat("Unable to find device with Bus#:Dev#:vendorId:productId as ", device);
}

void ExecutePassthroughChange(const PassthroughChange &change, const Kestrix::CallSpec::Input &input,
                              Kestrix::CallSpec::Output &output) {
  const std::string &device = input.GetParameter("device");
  try {
    const int code = change.change(device);
    if (code != OstrelCtl::Hardware::kUsbDone) {
      output.AddErrorMessage(change.failureMessage(code, device));
      return;
    }
    output.SetRootObject(Kestrix::MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output.AddErrorMessage(Halvo::Misc::StrCat(change.errorPrefix, device, error.what()));
  }
}

}  // namespace TarselCli::usb
