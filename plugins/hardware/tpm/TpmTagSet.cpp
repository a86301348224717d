/*
 * Stores a new TPM tag given as hex text. The data parameter must match its pattern, and DecodeTag
 * turns it into bytes before a change-access session opens and Store writes them. The command
 * answers true once Store returns.
 */
#include "TpmTagSet.h"

#include "ostrelctl/tpm/TpmTag.h"
#include "ostrelctl/tpm/TpmTagStore.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::DecodeTag;
using OstrelCtl::Hardware::TagAccess;
using OstrelCtl::Hardware::TagBytes;
using OstrelCtl::Hardware::TagSession;

TpmTagSet::TpmTagSet()
    : DeclaredCommand(
          {.description = "Set the TPM's tag.",
           .parameters = {{.name = "data",
                           .type = CallSpec::ParameterType::Text,
                           .shortName = "d",
                           .description =
                               "The tag data to store in the TPM in hexadecimal byte encoding. Format: %REGEX%.",
                           .required = true,
                           .pattern = "[0-9a-fA-F]{1,1024}"}},
           .result = AutoCli::ResultShape::YesNo()}) {}

void TpmTagSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                                const std::shared_ptr<CallSpec::Output> &output) {
  // Decoded before anything touches the TPM.
  const TagBytes tag = DecodeTag(input->GetParameter("data"));
  // The session, and with it any TPM access, starts only after decoding. A throw from DecodeTag or
  // Store leaves the result unset.
  TagSession session(TagAccess::kChange);
  session.Store(tag);
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
