// A certificate as a token stores it (DER): its user principal names, and the
// PEM text shown of it.

#include <span>

#include "FuzzInput.h"
#include "ostrelctl/smartcard/X509Certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const unsigned char> der(data, size);
  OstrelCtl::Hardware::UserPrincipalNames(der);
  OstrelCtl::Hardware::PemCertificate(der);
  return 0;
}
