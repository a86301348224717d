/*
 * Reads the TPM's tag through a read-access session and answers with the text that EncodeTag makes
 * from it. The session lasts until ExecuteInternal returns, so it is held while the tag is read
 * and encoded.
 */
#include "TpmTagGet.h"

#include "ostrelctl/tpm/TpmTag.h"
#include "ostrelctl/tpm/TpmTagStore.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::EncodeTag;
using OstrelCtl::Hardware::TagAccess;
using OstrelCtl::Hardware::TagSession;

TpmTagGet::TpmTagGet()
    : DeclaredCommand({.description = "Get the TPM's tag.", .result = AutoCli::ResultShape::Text()}) {}

void TpmTagGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                const std::shared_ptr<CallSpec::Output> &output) {
  TagSession session(TagAccess::kRead);
  output->SetRootObject(MetaObj::MetaString::New(EncodeTag(session.Read())));
}

}  // namespace TarselCli::Hardware
