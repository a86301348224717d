#include "TpmTagSet.h"

#include <optional>
#include <string>

#include "TpmTag.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

using Halvo::Lib::HalvoException;

// Owner-write, write-all, owner-read and auth-read: 0x00061002.
constexpr TPMA_NV kTagAttributes = TPMA_NV_OWNERWRITE | TPMA_NV_WRITEALL | TPMA_NV_OWNERREAD | TPMA_NV_AUTHREAD;
// What the TPM records in the attributes after the definition; a definition
// must leave these clear.
constexpr TPMA_NV kStateAttributes = TPMA_NV_WRITTEN | TPMA_NV_WRITELOCKED | TPMA_NV_READLOCKED;

TPM2B_NV_PUBLIC TagPublicArea(std::size_t size) {
  TPM2B_NV_PUBLIC publicArea{};
  publicArea.nvPublic.nvIndex = kTagIndex;
  publicArea.nvPublic.nameAlg = TPM2_ALG_SHA256;
  publicArea.nvPublic.attributes = kTagAttributes;
  publicArea.nvPublic.dataSize = static_cast<UINT16>(size);
  return publicArea;
}

bool IsWritten(const TPM2B_NV_PUBLIC &publicArea) { return publicArea.nvPublic.attributes & TPMA_NV_WRITTEN; }

// An index this command defined for a tag of that size, written or not.
bool HoldsTagOfSize(const TPM2B_NV_PUBLIC &publicArea, std::size_t size) {
  return publicArea.nvPublic.dataSize == size && (publicArea.nvPublic.attributes & ~TPMA_NV_WRITTEN) == kTagAttributes;
}

// What the index held before a set deleted it, so that a set that fails
// afterwards can put it back.
struct PreviousTag {
  std::optional<TPM2B_NV_PUBLIC> publicArea;  // none: the index was not defined
  TagBytes bytes;                             // the tag, when the index was written
  std::string unreadable;                     // why a written tag could not be read
};

// Stores a tag: nothing when the index already holds it, a write in place
// when only the bytes differ, else a new definition. A new definition that
// fails after the old index was deleted puts the old index back.
class TagStore {
 public:
  TagStore(Tpm2Connection &connection, const OwnerPassword &password) : connection_(connection), password_(password) {}

  void Store(const TagBytes &tag) {
    const std::optional<TPM2B_NV_PUBLIC> current = FindTagData(&connection_);
    if (current && HoldsTagOfSize(*current, tag.size())) {
      // An index never written has nothing to compare (the TPM refuses to read it).
      if (IsWritten(*current) && ReadTag(&connection_, password_, tag.size()) == tag) return;
      if (const TSS2_RC rc = Write(tag)) throw HalvoException(TagFailure("Unable write NV index", rc));
      return;
    }
    Redefine(tag, Save(current));
  }

 private:
  PreviousTag Save(const std::optional<TPM2B_NV_PUBLIC> &current) {
    PreviousTag previous{current, {}, {}};
    if (!current || !IsWritten(*current)) return previous;
    try {
      previous.bytes = ReadTag(&connection_, password_, current->nvPublic.dataSize);
    } catch (const HalvoException &error) {
      previous.unreadable = error.what();
    }
    return previous;
  }

  void Redefine(const TagBytes &tag, const PreviousTag &previous) {
    // The index may well be absent; whether it was removed decides what a failure must put back.
    const bool deleted = Delete() == TSS2_RC_SUCCESS;
    if (const TSS2_RC rc = Define(TagPublicArea(tag.size())))
      FailRestoring(TagFailure("Unable to define NV space at index", rc), deleted ? previous : PreviousTag{}, false);
    if (const TSS2_RC rc = Write(tag)) FailRestoring(TagFailure("Unable write NV index", rc), previous, true);
  }

  [[noreturn]] void FailRestoring(std::string message, const PreviousTag &previous, bool removeNewIndex) {
    const std::string restoreFailure = Restore(previous, removeNewIndex);
    if (!restoreFailure.empty())
      message = Halvo::Misc::StrCat(message, " (the previous tag could not be restored: ", restoreFailure + ")");
    throw HalvoException(message);
  }

  // Empty when the index is as it was before the set, else why it is not.
  std::string Restore(const PreviousTag &previous, bool removeNewIndex) {
    if (removeNewIndex) {
      if (const TSS2_RC rc = Delete()) return TagFailure("Unable to clear index", rc);
    }
    if (!previous.publicArea) return {};
    if (!previous.unreadable.empty()) return previous.unreadable;
    TPM2B_NV_PUBLIC publicArea = *previous.publicArea;
    publicArea.nvPublic.attributes &= ~kStateAttributes;
    if (const TSS2_RC rc = Define(publicArea)) return TagFailure("Unable to define NV space at index", rc);
    if (IsWritten(*previous.publicArea)) {
      if (const TSS2_RC rc = Write(previous.bytes)) return TagFailure("Unable write NV index", rc);
    }
    return {};
  }

  TSS2_RC Delete() { return connection_.Tpm2NvDelete(password_.Data(), password_.Length(), kTagIndex); }

  TSS2_RC Define(const TPM2B_NV_PUBLIC &publicArea) {
    return connection_.Tpm2NvDefineSpace(password_.Data(), password_.Length(), publicArea);
  }

  TSS2_RC Write(const TagBytes &bytes) {
    return connection_.Tpm2NvWriteValue(password_.Data(), password_.Length(), kTagIndex, 0,
                                        static_cast<std::uint16_t>(bytes.size()), bytes.data());
  }

  Tpm2Connection &connection_;
  const OwnerPassword &password_;
};

}  // namespace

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
    const OwnerPassword password;
    Tpm2Connection connection;
    TagStore(connection, password).Store(tag);
    output->SetRootObject(MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(error.what());
  }
}

}  // namespace TarselCli::Hardware
