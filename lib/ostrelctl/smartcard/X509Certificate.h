#pragma once
// X.509 certificates as tokens store them (DER), decoded with OpenSSL.

#include <span>
#include <string>
#include <vector>

namespace OstrelCtl::Hardware {

// The bytes as PEM text, from "-----BEGIN CERTIFICATE-----" to
// "-----END CERTIFICATE-----" without a final line break; the bytes are kept
// as they are, whether or not they parse.
std::string PemCertificate(std::span<const unsigned char> der);

// The user principal names of the certificate's subjectAltName (otherName
// 1.3.6.1.4.1.311.20.2.3, a UTF8String) in their order; none when the bytes
// are not a certificate.
std::vector<std::string> UserPrincipalNames(std::span<const unsigned char> der);

}  // namespace OstrelCtl::Hardware
