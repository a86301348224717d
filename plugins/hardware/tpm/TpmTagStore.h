#pragma once
// What every tag command works through: the owner password, the host's tag
// lock, an open TPM, and no change left unfinished by an earlier command.

#include "TpmTag.h"
#include "TpmTagLock.h"
#include "TpmTagTpm2.h"

namespace TarselCli::Hardware {

class TagSession {
 public:
  // Reads the password, takes the lock before the first TPM command, opens
  // the TPM, and finishes a change that an earlier command recorded but did
  // not end (TpmTagJournal.h). Throws HalvoException naming what failed.
  TagSession();

  Tpm2Connection &Connection() { return connection_; }
  const OwnerPassword &Password() const { return password_; }

  // Stores a tag: nothing when the index already holds it, a write in place
  // when only the bytes differ, else a new definition under a record of the
  // change. A new definition that fails after the old index was deleted puts
  // the old index back; what cannot be put back now is left recorded for the
  // next tag command. Throws HalvoException naming the failure.
  void Store(const TagBytes &tag);

 private:
  OwnerPassword password_;
  TagLock lock_;
  Tpm2Connection connection_;
};

}  // namespace TarselCli::Hardware
