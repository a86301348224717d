#include "TrustedbootGet.h"

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SecurityInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

std::shared_ptr<MetaObj::MetaStruct> NewTrustedbootRecord() {
  auto record = MetaObj::MetaStruct::New("TrustedbootGet");
  record->SetField("Tpm Present", MetaObj::MetaBool::New());
  record->SetField("Drtm Enabled", MetaObj::MetaBool::New());
  return record;
}

}  // namespace

std::shared_ptr<TrustedbootGet> TrustedbootGet::New() { return std::shared_ptr<TrustedbootGet>(new TrustedbootGet()); }

TrustedbootGet::TrustedbootGet() {
  SetDescription("Information about the status of trusted boot. (TPM, DRTM status)");
  SetDefaultOutputFormatter("simple");
}

std::shared_ptr<CallSpec::InputSpec> TrustedbootGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> TrustedbootGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(NewTrustedbootRecord());
  return spec;
}

void TrustedbootGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  try {
    auto record = NewTrustedbootRecord();
    record->SetField("Tpm Present", Halvo::Security::SecurityInfo::IsTpmPresent());
    record->SetField("Drtm Enabled", Halvo::Security::SecurityInfo::IsTxtEnabled());
    output->SetRootObject(record);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to get trusted boot status: ", error.what()));
  }
}

}  // namespace TarselCli::Hardware
