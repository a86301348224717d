#include "TpmTagGet.h"

#include "ostrelctl/HalvoException.h"
#include "tpm/TpmTag.h"
#include "tpm/TpmTagStore.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::EncodeTag;
using OstrelCtl::Hardware::TagAccess;
using OstrelCtl::Hardware::TagSession;

std::shared_ptr<TpmTagGet> TpmTagGet::New() { return std::make_shared<TpmTagGet>(); }

TpmTagGet::TpmTagGet() { SetDescription("Get the TPM's tag."); }

std::shared_ptr<CallSpec::InputSpec> TpmTagGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> TpmTagGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaString::New());
  return spec;
}

void TpmTagGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                const std::shared_ptr<CallSpec::Output> &output) {
  try {
    TagSession session(TagAccess::kRead);
    output->SetRootObject(MetaObj::MetaString::New(EncodeTag(session.Read())));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(error.what(), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
