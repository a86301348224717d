/*
 * Builds SoftHSM tokens by running softhsm2-util, openssl and pkcs11-tool as child processes, and
 * Checked turns any nonzero exit into an exception carrying the tool's output. The constructor
 * writes a softhsm2.conf whose token directory lies in the object's scratch folder. Environment
 * passes that file and the module path to every tool, so tokens stay out of the system store.
 * AddCertificate logs in to a token with the PIN AddToken gave it, so the token must be added
 * first.
 */
#include "support/SoftHsm.h"

#include <stdexcept>

#include "support/Process.h"

namespace TestSupport {
namespace {

const char kPin[] = "1234";

// Runs argv with env added and gives its standard output; a nonzero status throws with stderr then
// stdout.
std::string Checked(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
  const ProcessResult result = RunCommand(argv, env);
  if (result.status != 0) throw std::runtime_error(argv[0] + " failed: " + result.err + result.out);
  return result.out;
}

// The text after marker on the first line holding it, to the end of that line.
std::string After(const std::string &text, const std::string &marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no \"" + marker + "\" in: " + text);
  const std::size_t start = at + marker.size();
  // If no newline follows, find gives npos and substr keeps the rest of text.
  return text.substr(start, text.find('\n', start) - start);
}

std::string SubjectAltName(const std::vector<std::string> &upns) {
  std::string names;
  for (const std::string &upn : upns)
    names += (names.empty() ? "" : ",") + ("otherName:1.3.6.1.4.1.311.20.2.3;UTF8:" + upn);
  // A mail address beside them is not a user principal name.
  return "subjectAltName=" + names + ",email:someone@example.org";
}

}  // namespace

SoftHsm::SoftHsm() {
  // Writing a placeholder is what creates the tokens folder the configuration names.
  folder_.Write("tokens/.keep", "");
  folder_.Write("softhsm2.conf", "directories.tokendir = " + (folder_.Path() / "tokens").string() +
                                     "\nobjectstore.backend = file\nlog.level = ERROR\n");
}

std::vector<std::string> SoftHsm::Environment() const {
  return {"SOFTHSM2_CONF=" + ConfigFile(), std::string("RIVIVODOZ_PKCS11_MODULE=") + RIVIVODOZ_SOFTHSM_MODULE};
}

std::int64_t SoftHsm::AddToken(const std::string &label) {
  const std::string out = Checked(
      {"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", "5678", "--pin", kPin}, Environment());
  // With --free, softhsm2-util reports the slot the token was moved to; output holding the line
  // "...reassigned to slot 123" gives 123.
  return std::stoll(After(out, "reassigned to slot "));
}

void SoftHsm::AddCertificate(const std::string &tokenLabel, const std::string &commonName,
                             const std::vector<std::string> &upns, const std::string &id) {
  const std::string file = (folder_.Path() / (commonName + ".der")).string();
  std::vector<std::string> request{"openssl",
                                   "req",
                                   "-x509",
                                   "-newkey",
                                   "ec",
                                   "-pkeyopt",
                                   "ec_paramgen_curve:P-256",
                                   "-nodes",
                                   "-keyout",
                                   "/dev/null",
                                   "-subj",
                                   "/CN=" + commonName,
                                   "-days",
                                   "1",
                                   "-outform",
                                   "DER",
                                   "-out",
                                   file};
  // With no names given, no subjectAltName extension is added.
  if (!upns.empty()) request.insert(request.end(), {"-addext", SubjectAltName(upns)});
  Checked(request);
  Checked({"pkcs11-tool", "--module", RIVIVODOZ_SOFTHSM_MODULE, "--token-label", tokenLabel, "--login", "--pin", kPin,
           "--write-object", file, "--type", "cert", "--label", commonName, "--id", id},
          Environment());
}

std::string CommonNameOf(const std::string &pem) {
  TempTree folder;
  folder.Write("certificate.pem", pem);
  // openssl reads the certificate by path, hence the scratch file. After keeps what follows the
  // first "CN=" on the subject line, up to the line end. For a subject holding only a common name,
  // as AddCertificate makes, that is the name itself.
  return After(Checked({"openssl", "x509", "-in", (folder.Path() / "certificate.pem").string(), "-noout", "-subject",
                        "-nameopt", "RFC2253"}),
               "CN=");
}

}  // namespace TestSupport
