/*
 * Reports trusted boot status as one record with two booleans: whether a TPM is present and
 * whether a dynamic launch started the host. The columns call SecurityInfo's static queries and
 * ignore the row they receive. ExecuteInternal therefore just passes a fresh SecurityInfo, and
 * each answer is taken from the host when the record is built.
 */
#include "TrustedbootGet.h"

#include "kestrix/Columns.h"
#include "ostrelctl/SecurityInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

namespace {

using Halvo::Security::SecurityInfo;

// The status asks the host each time: the source is the host's security
// information itself.
using TrustedbootColumns = AutoCli::Columns<const SecurityInfo>;

const TrustedbootColumns &Columns() {
  // Built once, on first call, and shared by the constructor's result shape and every run.
  static const TrustedbootColumns columns(
      "TrustedbootGet",
      {
          TrustedbootColumns::Bool("Tpm Present", [](const SecurityInfo &) { return SecurityInfo::IsTpmPresent(); })
              .Means("Whether the kernel lists a TPM 2.0 device."),
          TrustedbootColumns::Bool("Drtm Enabled", [](const SecurityInfo &) { return SecurityInfo::IsTxtEnabled(); })
              .Means("Whether a dynamic launch (DRTM, such as Intel TXT) started the host: the kernel reports a secure "
                     "launch, or PCR 17 of the TPM is not all ones."),
      });
  return columns;
}

}  // namespace

TrustedbootGet::TrustedbootGet()
    : DeclaredCommand({.description = "Information about the status of trusted boot. (TPM, DRTM status)",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to get trusted boot status: "}) {}

void TrustedbootGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                     const std::shared_ptr<CallSpec::Output> &output) {
  // The default-constructed SecurityInfo only fills the row slot, since neither column reads it.
  output->SetRootObject(Columns().Record(SecurityInfo()));
}

}  // namespace TarselCli::Hardware
