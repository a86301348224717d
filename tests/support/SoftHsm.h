#pragma once
// SoftHSM tokens made at test time: a token folder with its own
// configuration, tokens initialized by softhsm2-util, self-signed certificates
// made by openssl and stored by pkcs11-tool.

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempTree.h"

namespace TestSupport {

class SoftHsm {
 public:
  SoftHsm();

  // The slot id that SoftHSM gave the new token.
  std::int64_t AddToken(const std::string &label);
  // Stores a self-signed certificate for CN=commonName, its subjectAltName
  // holding those user principal names, on the token under the PKCS#11 id
  // (hexadecimal).
  void AddCertificate(const std::string &tokenLabel, const std::string &commonName,
                      const std::vector<std::string> &upns, const std::string &id);

  std::string ConfigFile() const { return (folder_.Path() / "softhsm2.conf").string(); }
  // SOFTHSM2_CONF and RIVIVODOZ_PKCS11_MODULE, for a run of the program.
  std::vector<std::string> Environment() const;

 private:
  TempTree folder_;
};

// The common name of the certificate in PEM text, as `openssl x509` reads it;
// throws when openssl cannot read it.
std::string CommonNameOf(const std::string &pem);

}  // namespace TestSupport
