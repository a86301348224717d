#pragma once
// What every tag command works through: the owner password, the host's tag
// lock, an open TPM, and no change left unfinished by an earlier command.

#include <optional>

#include "ostrelctl/HostLock.h"
#include "ostrelctl/tpm/TpmTag.h"
#include "ostrelctl/tpm/TpmTagTpm2.h"

namespace OstrelCtl::Hardware {

// What a command does with the tag: a reader that may not make the lock file
// (a monitoring agent without write access to /run) reads without the lock,
// and leaves a recorded change for the next command that can finish it.
enum class TagAccess { kRead, kChange };

class TagSession {
 public:
  // Reads the password, takes the lock before the first TPM command, opens
  // the TPM, and, holding the lock, finishes a change that an earlier command
  // recorded but did not end (TpmTagJournal.h). Throws HalvoException naming
  // what failed.
  explicit TagSession(TagAccess access);

  Tpm2Connection &Connection() { return connection_; }
  const OwnerPassword &Password() const { return password_; }

  // Stores a tag: nothing when the index already holds it, a write in place
  // when only the bytes differ, else a new definition under a record of the
  // change. A new definition that fails after the old index was deleted puts
  // the old index back; what cannot be put back now is left recorded for the
  // next tag command. Throws HalvoException naming the failure.
  void Store(const TagBytes &tag);
  // The tag. Throws HalvoException "TPM tag does not exist" (kind absent)
  // when there is none, or naming another failure.
  TagBytes Read();
  // Deletes the tag's index, the same way.
  void Clear();

 private:
  OwnerPassword password_;
  std::optional<OstrelCtl::Util::HostLock> lock_;
  Tpm2Connection connection_;
};

}  // namespace OstrelCtl::Hardware
