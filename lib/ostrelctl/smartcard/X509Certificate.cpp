/*
 * Turns DER certificate bytes into PEM text and extracts the user principal names from their
 * subjectAltName entries. Every libcrypto call goes through function pointers that CryptoFunctions
 * looks up once, at first use. X509Free and GeneralNamesFree let unique_ptr release OpenSSL
 * objects through those same loaded functions.
 */
#include "ostrelctl/smartcard/X509Certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "ostrelctl/SharedLibrary.h"

namespace OstrelCtl::Hardware {
namespace {

// The libcrypto functions used here, loaded with the library at first use.
struct Crypto {
  decltype(&EVP_EncodeBlock) encodeBlock;
  decltype(&d2i_X509) decodeCertificate;
  decltype(&X509_free) freeCertificate;
  decltype(&X509_get_ext_d2i) decodeExtension;
  decltype(&GENERAL_NAMES_free) freeGeneralNames;
  decltype(&ERR_clear_error) clearErrors;
  decltype(&OPENSSL_sk_num) stackSize;
  decltype(&OPENSSL_sk_value) stackItem;
  decltype(&OBJ_obj2nid) objectNid;
  decltype(&ASN1_STRING_get0_data) stringData;
  decltype(&ASN1_STRING_length) stringLength;
};

const Crypto &CryptoFunctions() {
  // Both statics are initialized once, on the first call and in a thread-safe way, and the library
  // stays loaded afterwards.
  static Util::SharedLibrary library("libcrypto.so.3", "libssl3");
  static const Crypto crypto{
      library.Function<decltype(EVP_EncodeBlock)>("EVP_EncodeBlock"),
      library.Function<decltype(d2i_X509)>("d2i_X509"),
      library.Function<decltype(X509_free)>("X509_free"),
      library.Function<decltype(X509_get_ext_d2i)>("X509_get_ext_d2i"),
      library.Function<decltype(GENERAL_NAMES_free)>("GENERAL_NAMES_free"),
      library.Function<decltype(ERR_clear_error)>("ERR_clear_error"),
      library.Function<decltype(OPENSSL_sk_num)>("OPENSSL_sk_num"),
      library.Function<decltype(OPENSSL_sk_value)>("OPENSSL_sk_value"),
      library.Function<decltype(OBJ_obj2nid)>("OBJ_obj2nid"),
      library.Function<decltype(ASN1_STRING_get0_data)>("ASN1_STRING_get0_data"),
      library.Function<decltype(ASN1_STRING_length)>("ASN1_STRING_length"),
  };
  return crypto;
}

struct X509Free {
  void operator()(X509 *certificate) const { CryptoFunctions().freeCertificate(certificate); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES *names) const { CryptoFunctions().freeGeneralNames(names); }
};

}  // namespace

std::string PemCertificate(std::span<const unsigned char> der) {
  // PEM lines hold 64 base64 characters, and 48 input bytes encode to exactly 64 characters.
  constexpr std::size_t kBytesPerLine = 48;  // 64 characters of base64
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t at = 0; at < der.size(); at += kBytesPerLine) {
    // 48 / 3 * 4 + 1 = 65: the 64 characters plus the NUL that EVP_EncodeBlock writes after them.
    unsigned char line[kBytesPerLine / 3 * 4 + 1];
    const int length = CryptoFunctions().encodeBlock(line, der.data() + at,
                                                     static_cast<int>(std::min(kBytesPerLine, der.size() - at)));
    // The returned length leaves out the NUL. Example: 100 bytes give lines of 64, 64 and 8
    // characters, the last one padded.
    pem.append(reinterpret_cast<const char *>(line), static_cast<std::size_t>(length)).push_back('\n');
  }
  // Empty input gives just the two marker lines.
  return pem + "-----END CERTIFICATE-----";
}

std::vector<std::string> UserPrincipalNames(std::span<const unsigned char> der) {
  const Crypto &crypto = CryptoFunctions();
  const unsigned char *cursor = der.data();
  // If the bytes do not decode, the pointer is null, names stays null and the loop never runs, so
  // the result is empty.
  const std::unique_ptr<X509, X509Free> certificate(
      crypto.decodeCertificate(nullptr, &cursor, static_cast<long>(der.size())));
  // A certificate without a subjectAltName extension also leaves names null.
  const std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
      certificate ? static_cast<GENERAL_NAMES *>(
                        crypto.decodeExtension(certificate.get(), NID_subject_alt_name, nullptr, nullptr))
                  : nullptr);
  // A failed decoding leaves its reasons queued; they are no one's concern.
  crypto.clearErrors();
  // The header's typed stack accessors call libcrypto themselves, so the
  // untyped ones are used through the loaded library.
  const auto *stack = reinterpret_cast<const OPENSSL_STACK *>(names.get());
  std::vector<std::string> upns;
  // names is checked before stackSize is called on it.
  for (int i = 0; names && i < crypto.stackSize(stack); ++i) {
    const auto *name = static_cast<const GENERAL_NAME *>(crypto.stackItem(stack, i));
    // Only otherName entries whose type id is msUPN are kept.
    if (name->type != GEN_OTHERNAME || crypto.objectNid(name->d.otherName->type_id) != NID_ms_upn) continue;
    const ASN1_TYPE *value = name->d.otherName->value;
    if (value->type != V_ASN1_UTF8STRING) continue;
    // The text is copied by its stated length, not up to the first NUL.
    upns.emplace_back(reinterpret_cast<const char *>(crypto.stringData(value->value.utf8string)),
                      static_cast<std::size_t>(crypto.stringLength(value->value.utf8string)));
  }
  return upns;
}

}  // namespace OstrelCtl::Hardware
