#include "ClockGet.h"

#include "clock/SystemInfoImpl.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SystemInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<ClockGet> ClockGet::New() { return std::shared_ptr<ClockGet>(new ClockGet()); }

ClockGet::ClockGet() { SetDescription("Display the current hardware clock time."); }

std::shared_ptr<CallSpec::InputSpec> ClockGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> ClockGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaString::New());
  return spec;
}

void ClockGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                               const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::System::SystemInfoImpl systemInfo;
  try {
    const Halvo::System::RtcDateTime now = systemInfo.GetRtcDateTime();
    const std::string text = Halvo::Misc::StrPrintf("%.4u-%.2u-%.2uT%.2u:%.2u:%.2uZ", now.year, now.month, now.day,
                                                    now.hour, now.minute, now.second);
    output->SetRootObject(MetaObj::MetaString::New(text));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to get current hardware clock time: ", error.what()),
                            error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
