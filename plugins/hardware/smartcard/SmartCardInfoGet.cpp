#include "SmartCardInfoGet.h"

#include "SmartCardShared.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<SmartCardInfoGet> SmartCardInfoGet::New() {
  return std::shared_ptr<SmartCardInfoGet>(new SmartCardInfoGet());
}

SmartCardInfoGet::SmartCardInfoGet() {
  SetDescription("Information about the smart card subsystem.");
  SetDefaultOutputFormatter("simple");
}

std::shared_ptr<MetaObj::MetaStruct> SmartCardInfoGet::GetOutputStructure() {
  auto info = MetaObj::MetaStruct::New("SmartCardInfo");
  for (const char *field : {"Cryptoki Library Vendor", "Cryptoki Library Description", "Cryptoki Library Version"})
    info->SetField(field, MetaObj::MetaString::New());
  return info;
}

std::shared_ptr<CallSpec::InputSpec> SmartCardInfoGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> SmartCardInfoGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputStructure());
  return spec;
}

void SmartCardInfoGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                       const std::shared_ptr<CallSpec::Output> &output) {
  try {
    const std::unique_ptr<Halvo::Hardware::SmartCardInfo> smartCards = GetSmartCardInfo();
    auto info = GetOutputStructure();
    info->SetField("Cryptoki Library Vendor", smartCards->GetLibraryVendor());
    info->SetField("Cryptoki Library Description", smartCards->GetLibraryDescription());
    info->SetField("Cryptoki Library Version", smartCards->GetLibraryVersion());
    output->SetRootObject(info);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat(kSmartCardErrorPrefix, error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
