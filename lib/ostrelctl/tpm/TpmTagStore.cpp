#include "ostrelctl/tpm/TpmTagStore.h"

#include <algorithm>
#include <optional>
#include <string>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/tpm/TpmTagJournal.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrCat;

// NV_UndefineSpace's answer for an index that is not defined: a bad handle 2.
constexpr TSS2_RC kIndexNotDefined = TPM2_RC_HANDLE | TPM2_RC_2;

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

// Two definitions that differ at most in what the TPM records after them.
bool SameDefinition(const TPM2B_NV_PUBLIC &a, const TPM2B_NV_PUBLIC &b) {
  const TPMS_NV_PUBLIC &x = a.nvPublic, &y = b.nvPublic;
  return x.dataSize == y.dataSize && (x.attributes & ~kStateAttributes) == (y.attributes & ~kStateAttributes) &&
         x.nameAlg == y.nameAlg && x.authPolicy.size == y.authPolicy.size &&
         std::equal(x.authPolicy.buffer, x.authPolicy.buffer + x.authPolicy.size, y.authPolicy.buffer);
}

// Whether a command that returned rc may have changed the TPM: it succeeded,
// or no answer came back.
bool MayHaveChanged(TSS2_RC rc) { return rc == TSS2_RC_SUCCESS || Tpm2Connection::IsTransportFailure(rc); }

// What the index held before a set deleted it, so that a set that fails
// afterwards can put it back.
struct PreviousTag {
  std::optional<TPM2B_NV_PUBLIC> publicArea;  // none: the index was not defined
  TagBytes bytes;                             // the tag, when the index was written
  std::string unreadable;                     // why a written tag could not be read

  TagTarget Target() const { return {publicArea, bytes}; }
};

// The NV commands on the tag index, each failure thrown with its message.
class TagIndex {
 public:
  TagIndex(Tpm2Connection &connection, const OwnerPassword &password) : connection_(connection), password_(password) {}

  void Store(const TagBytes &tag) {
    const std::optional<TPM2B_NV_PUBLIC> current = FindTagData(&connection_);
    if (current && HoldsTagOfSize(*current, tag.size())) {
      // An index never written has nothing to compare (the TPM refuses to read
      // it). One write is all or nothing in the TPM: no record is needed.
      if (IsWritten(*current) && ReadTag(&connection_, password_, tag.size()) == tag) return;
      if (const TSS2_RC rc = Write(tag)) throw HalvoException(TagFailure("Unable write NV index", rc));
      return;
    }
    const PreviousTag previous = Save(current);
    RecordTagChange({TagPublicArea(tag.size()), tag});
    Redefine(tag, previous);
    EndTagChange();
  }

  // Makes the index hold target, whatever an interrupted change left of it.
  void Reach(const TagTarget &target) {
    const std::optional<TPM2B_NV_PUBLIC> current = FindTagData(&connection_);
    if (current && target.publicArea && SameDefinition(*current, *target.publicArea)) {
      if (target.bytes.empty() && !IsWritten(*current)) return;
      if (!target.bytes.empty()) {
        if (IsWritten(*current) && ReadTag(&connection_, password_, target.bytes.size()) == target.bytes) return;
        if (const TSS2_RC rc = Write(target.bytes)) throw HalvoException(TagFailure("Unable write NV index", rc));
        return;
      }
    }
    if (current) {
      if (const TSS2_RC rc = Delete()) throw HalvoException(TagFailure("Unable to clear index", rc));
    }
    if (!target.publicArea) return;
    if (const TSS2_RC rc = Define(*target.publicArea))
      throw HalvoException(TagFailure("Unable to define NV space at index", rc));
    if (target.bytes.empty()) return;
    if (const TSS2_RC rc = Write(target.bytes)) throw HalvoException(TagFailure("Unable write NV index", rc));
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
    // Whether the old index may have gone decides what a failure must put
    // back; a command that got no answer may have been carried out. Only an
    // index that is there is deleted: under the lock no other tag command can
    // have defined one meanwhile.
    const bool mayBeDeleted = previous.publicArea && MayHaveChanged(Delete());
    if (const TSS2_RC rc = Define(TagPublicArea(tag.size())))
      FailRestoring(TagFailure("Unable to define NV space at index", rc), mayBeDeleted ? previous : PreviousTag{},
                    Tpm2Connection::IsTransportFailure(rc));
    if (const TSS2_RC rc = Write(tag)) FailRestoring(TagFailure("Unable write NV index", rc), previous, true);
  }

  // Ends the record when the index is as before the set. Otherwise the
  // record names the previous tag for the next command to put back, or,
  // when that tag is not known, keeps the new one for it to finish.
  [[noreturn]] void FailRestoring(std::string message, const PreviousTag &previous, bool removeNewIndex) {
    const std::string restoreFailure = Restore(previous, removeNewIndex);
    if (restoreFailure.empty()) {
      EndTagChange();
    } else {
      message = StrCat(message, " (the previous tag could not be restored: ", restoreFailure + ")");
      if (previous.unreadable.empty()) RecordTagChange(previous.Target());
    }
    throw HalvoException(message);
  }

  // Empty when the index is as it was before the set, else why it is not.
  // Deletes no index but the one this set (may have) defined.
  std::string Restore(const PreviousTag &previous, bool removeNewIndex) {
    if (removeNewIndex) {
      if (const TSS2_RC rc = Delete()) return TagFailure("Unable to clear index", rc);
    }
    if (!previous.publicArea) return {};
    if (!previous.unreadable.empty()) return previous.unreadable;
    if (const TSS2_RC rc = Define(*previous.publicArea)) return TagFailure("Unable to define NV space at index", rc);
    if (IsWritten(*previous.publicArea)) {
      if (const TSS2_RC rc = Write(previous.bytes)) return TagFailure("Unable write NV index", rc);
    }
    return {};
  }

  TSS2_RC Delete() { return connection_.Tpm2NvDelete(password_.Data(), password_.Length(), kTagIndex); }

  // Defines the index as publicArea describes it, less what the TPM records afterwards.
  TSS2_RC Define(TPM2B_NV_PUBLIC publicArea) {
    publicArea.nvPublic.attributes &= ~kStateAttributes;
    return connection_.Tpm2NvDefineSpace(password_.Data(), password_.Length(), publicArea);
  }

  TSS2_RC Write(const TagBytes &bytes) {
    return connection_.Tpm2NvWriteValue(password_.Data(), password_.Length(), kTagIndex, 0,
                                        static_cast<std::uint16_t>(bytes.size()), bytes.data());
  }

  Tpm2Connection &connection_;
  const OwnerPassword &password_;
};

constexpr char kTagLockHolder[] = "Another TPM tag command";

std::optional<OstrelCtl::Util::HostLock> TakeTagLock(TagAccess access) {
  if (access == TagAccess::kRead)
    return OstrelCtl::Util::HostLock::IfPermitted(OstrelCtl::Util::kTpmTagLock, kTagLockHolder);
  return std::optional<OstrelCtl::Util::HostLock>(std::in_place, OstrelCtl::Util::kTpmTagLock, kTagLockHolder);
}

}  // namespace

TagSession::TagSession(TagAccess access) : lock_(TakeTagLock(access)) {
  if (!lock_) return;
  const std::optional<TagTarget> pending = PendingTagChange();
  if (!pending) return;
  try {
    TagIndex(connection_, password_).Reach(*pending);
  } catch (const HalvoException &error) {
    throw HalvoException(
        Halvo::Misc::StrPrintf("Unable to finish the interrupted change of the TPM tag recorded in %s: %s",
                               OstrelCtl::Util::HostPath(kTagJournalPath).c_str(), error.what()),
        error.GetKind());
  }
  EndTagChange();
}

void TagSession::Store(const TagBytes &tag) { TagIndex(connection_, password_).Store(tag); }

TagBytes TagSession::Read() {
  const TPM2B_NV_PUBLIC publicArea = GetTagData(&connection_);
  return ReadTag(&connection_, password_, publicArea.nvPublic.dataSize);
}

void TagSession::Clear() {
  const TSS2_RC rc = connection_.Tpm2NvDelete(password_.Data(), password_.Length(), kTagIndex);
  if (rc == kIndexNotDefined) throw HalvoException("TPM tag does not exist", Tarsel::ErrorKind::Absent);
  if (rc != TSS2_RC_SUCCESS) throw HalvoException(TagFailure("Unable to clear index", rc));
}

}  // namespace OstrelCtl::Hardware
