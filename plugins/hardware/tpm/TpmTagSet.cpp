#include "TpmTagSet.h"

#include "ostrelctl/HalvoException.h"
#include "tpm/TpmTag.h"
#include "tpm/TpmTagStore.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::DecodeTag;
using OstrelCtl::Hardware::TagAccess;
using OstrelCtl::Hardware::TagBytes;
using OstrelCtl::Hardware::TagSession;

std::shared_ptr<TpmTagSet> TpmTagSet::New() { return std::make_shared<TpmTagSet>(); }

TpmTagSet::TpmTagSet() { SetDescription("Set the TPM's tag."); }

std::shared_ptr<CallSpec::InputSpec> TpmTagSet::GetInputSpecInternal() {
  auto data = CallSpec::ParameterSpec::New("data", CallSpec::ParameterType::Text);
  data->SetRequired(true);
  data->SetShortName("d");
  data->SetDescription("The tag data to store in the TPM in hexadecimal byte encoding. Format: %REGEX%.");
  auto constraint = CallSpec::ParameterConstraint::New(CallSpec::ParameterConstraintType::Regex);
  constraint->SetStringRegex("[0-9a-fA-F]{1,1024}");
  data->SetConstraint(constraint);
  auto spec = CallSpec::InputSpec::New();
  spec->AddParameter(data);
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> TpmTagSet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaBool::New());
  return spec;
}

void TpmTagSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                const std::shared_ptr<CallSpec::Output> &output) {
  try {
    // Decoded before anything touches the TPM.
    const TagBytes tag = DecodeTag(input->GetParameter("data"));
    TagSession session(TagAccess::kChange);
    session.Store(tag);
    output->SetRootObject(MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(error.what(), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
