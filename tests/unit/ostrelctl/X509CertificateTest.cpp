#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrelctl/smartcard/X509Certificate.h"

namespace {

using OstrelCtl::Hardware::PemCertificate;
using OstrelCtl::Hardware::UserPrincipalNames;

// What a token stores need not be a certificate: it is shown as it is, and
// has no user principal names.
TEST(X509Certificate, BytesThatAreNoCertificateKeepTheirPemTextAndHaveNoNames) {
  const std::vector<std::vector<unsigned char>> values = {{}, {0x30, 0x03, 0x02, 0x01, 0x05}, {0xff, 0x00, 0x41}};
  const char *const texts[] = {"", "MAMCAQU=\n", "/wBB\n"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(PemCertificate(values[i]),
              std::string("-----BEGIN CERTIFICATE-----\n") + texts[i] + "-----END CERTIFICATE-----");
    EXPECT_TRUE(UserPrincipalNames(values[i]).empty());
  }
}

}  // namespace
