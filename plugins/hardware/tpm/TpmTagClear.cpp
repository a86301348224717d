/*
 * Clears the TPM's tag. It opens a session with change access, calls Clear, and answers true. A
 * throw from the session or from Clear ends the command before the result is set.
 */
#include "TpmTagClear.h"

#include "ostrelctl/tpm/TpmTagStore.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::TagAccess;
using OstrelCtl::Hardware::TagSession;

TpmTagClear::TpmTagClear()
    : DeclaredCommand({.description = "Clear the TPM's tag.", .result = AutoCli::ResultShape::YesNo()}) {}

void TpmTagClear::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                  const std::shared_ptr<CallSpec::Output> &output) {
  TagSession session(TagAccess::kChange);
  session.Clear();
  output->SetRootObject(MetaObj::MetaBool::New(true));
}

}  // namespace TarselCli::Hardware
