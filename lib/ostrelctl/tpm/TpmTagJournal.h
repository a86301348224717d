#pragma once
// The record of a change of the tag under way. A set that must delete and
// define the index again records the end state first, beneath the host root,
// and ends the record once the index holds it; a change cut short (a kill, a
// crash, a TPM that stopped answering) is finished by the next tag command
// from that record.

#include <tss2/tss2_tpm2_types.h>

#include <optional>

#include "ostrelctl/tpm/TpmTag.h"

namespace OstrelCtl::Hardware {

// Where the record lives, beneath the host root: a folder that survives a
// reboot, since the TPM's NV memory does.
constexpr char kTagJournalPath[] = "var/lib/rivivodoz/tpm-tag.journal";

// What the tag index is to hold at the end of a change.
struct TagTarget {
  std::optional<TPM2B_NV_PUBLIC> publicArea;  // none: no index at all
  TagBytes bytes;                             // empty: defined, never written
};

// The end state of the change under way, or nullopt when there is none.
// Throws HalvoException "Cannot read /var/lib/rivivodoz/tpm-tag.journal: ..."
// when the record is not one that RecordTagChange wrote.
std::optional<TagTarget> PendingTagChange();

// Records target durably: written beside the record, synced, renamed over
// it, and the folder synced, so that after a crash the record is the old one
// or the new one, never a part. Throws HalvoException naming the path.
void RecordTagChange(const TagTarget &target);

// Removes the record durably. Throws HalvoException naming the path.
void EndTagChange();

}  // namespace OstrelCtl::Hardware
