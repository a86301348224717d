/*
 * Turns a DER-encoded certificate into PEM text, and lists the user principal names held in its
 * subject alternative names. Both functions take the raw DER bytes as a span. PEM output is built
 * by base64-encoding fixed chunks, one per line. Name lookup decodes the certificate and its
 * extension with OpenSSL, and the unique_ptr deleters below free both on every return path.
 */
#include "X509Certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

namespace OstrelCtl::Hardware {
namespace {

struct X509Free {
  void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES *names) const { GENERAL_NAMES_free(names); }
};

}  // namespace

std::string PemCertificate(std::span<const unsigned char> der) {
  // Each full chunk of 48 bytes encodes to exactly 64 base64 characters, so every line but the
  // last has the same length. For example, 100 bytes give chunks of 48, 48 and 4, which become
  // lines of 64, 64 and 8 characters; the last carries padding.
  constexpr std::size_t kBytesPerLine = 48;  // 64 characters of base64
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t at = 0; at < der.size(); at += kBytesPerLine) {
    // 48 / 3 * 4 + 1 = 65 bytes: 64 characters plus the NUL that EVP_EncodeBlock writes after
    // them.
    unsigned char line[kBytesPerLine / 3 * 4 + 1];
    const int length =
        EVP_EncodeBlock(line, der.data() + at, static_cast<int>(std::min(kBytesPerLine, der.size() - at)));
    pem.append(reinterpret_cast<const char *>(line), static_cast<std::size_t>(length)).push_back('\n');
  }
  // Empty input skips the loop, so only the begin and end lines remain.
  return pem + "-----END CERTIFICATE-----";
}

std::vector<std::string> UserPrincipalNames(std::span<const unsigned char> der) {
  const unsigned char *cursor = der.data();
  const std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // A certificate that does not decode, or one without a subject alternative name extension,
  // leaves names null, and the loop then returns an empty vector.
  const std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
      certificate
          ? static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr))
          : nullptr);
  // A failed decoding leaves its reasons queued; they are no one's concern.
  ERR_clear_error();
  std::vector<std::string> upns;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME *name = sk_GENERAL_NAME_value(names.get(), i);
    // Only otherName entries whose type is the ms_upn object count; every other kind of name is
    // skipped.
    if (name->type != GEN_OTHERNAME || OBJ_obj2nid(name->d.otherName->type_id) != NID_ms_upn) continue;
    const ASN1_TYPE *value = name->d.otherName->value;
    if (value->type != V_ASN1_UTF8STRING) continue;
    // Built from a pointer and a length rather than as a C string, so the copy covers the full
    // ASN.1 length.
    upns.emplace_back(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value->value.utf8string)),
                      static_cast<std::size_t>(ASN1_STRING_length(value->value.utf8string)));
  }
  return upns;
}

}  // namespace OstrelCtl::Hardware
