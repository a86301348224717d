#include "TpmTagClear.h"

#include "ostrelctl/HalvoException.h"
#include "tpm/TpmTagStore.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::TagAccess;
using OstrelCtl::Hardware::TagSession;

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
    session.Clear();
    output->SetRootObject(MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(error.what(), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
