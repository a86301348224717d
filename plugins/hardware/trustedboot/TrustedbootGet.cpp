#include "TrustedbootGet.h"

#include "kestrix/Columns.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SecurityInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

using Halvo::Security::SecurityInfo;

// The status asks the host each time: the source is the host's security
// information itself.
using TrustedbootColumns = AutoCli::Columns<const SecurityInfo>;

const TrustedbootColumns &Columns() {
  static const TrustedbootColumns columns(
      "TrustedbootGet",
      {
          TrustedbootColumns::Bool("Tpm Present", [](const SecurityInfo &) { return SecurityInfo::IsTpmPresent(); }),
          TrustedbootColumns::Bool("Drtm Enabled", [](const SecurityInfo &) { return SecurityInfo::IsTxtEnabled(); }),
      });
  return columns;
}

}  // namespace

std::shared_ptr<TrustedbootGet> TrustedbootGet::New() { return std::shared_ptr<TrustedbootGet>(new TrustedbootGet()); }

TrustedbootGet::TrustedbootGet() { SetDescription("Information about the status of trusted boot. (TPM, DRTM status)"); }

std::shared_ptr<CallSpec::InputSpec> TrustedbootGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> TrustedbootGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(Columns().Template());
  return spec;
}

void TrustedbootGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  try {
    output->SetRootObject(Columns().Record(SecurityInfo()));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to get trusted boot status: ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
