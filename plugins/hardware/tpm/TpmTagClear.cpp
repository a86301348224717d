#include "TpmTagClear.h"

#include "TpmTag.h"
#include "TpmTagStore.h"
#include "ostrelctl/HalvoException.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

// NV_UndefineSpace's answer for an index that is not defined: a bad handle 2.
constexpr TSS2_RC kIndexNotDefined = TPM2_RC_HANDLE | TPM2_RC_2;

}  // namespace

std::shared_ptr<TpmTagClear> TpmTagClear::New() { return std::make_shared<TpmTagClear>(); }

TpmTagClear::TpmTagClear() { SetDescription("Clear the TPM's tag."); }

std::shared_ptr<CallSpec::InputSpec> TpmTagClear::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> TpmTagClear::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaBool::New());
  return spec;
}

void TpmTagClear::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  try {
    TagSession session(TagAccess::kChange);
    const OwnerPassword &password = session.Password();
    const TSS2_RC rc = session.Connection().Tpm2NvDelete(password.Data(), password.Length(), kTagIndex);
    if (rc == kIndexNotDefined) throw Halvo::Lib::HalvoException("TPM tag does not exist", Tarsel::ErrorKind::Absent);
    if (rc != TSS2_RC_SUCCESS) throw Halvo::Lib::HalvoException(TagFailure("Unable to clear index", rc));
    output->SetRootObject(MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(error.what(), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
