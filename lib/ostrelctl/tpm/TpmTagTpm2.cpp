/*
 * Drives the TPM software stack's system API for the few NV commands the tag needs. The stack's
 * libraries are loaded once into a table of function pointers. A connection opens a transmission
 * interface, either the device node or one named by a setting through the loader, and then a
 * system context over it. Each NV command builds a password session from the owner password and
 * runs through Send. Send remembers the first transport failure and returns it for every later
 * command instead of sending. ErrString turns any return code into text from two name tables and
 * the format-one fields.
 */
#include "ostrelctl/tpm/TpmTagTpm2.h"

#include <fcntl.h>
#include <tss2/tss2_tcti_device.h>
#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SharedLibrary.h"
#include "tarselbase/Alloc.h"
#include "tarselbase/Panic.h"
#include "tarselbase/Settings.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;

// Used when no setting names an interface, opened beneath the host root when that is not the
// running system, and checked for existence to tell an absent TPM.
const char kDevicePath[] = "/dev/tpm0";
// Handed to Tss2_Sys_Initialize through a local copy, since that call takes a non-const pointer.
const TSS2_ABI_VERSION kAbiVersion = {1, 2, 1, 108};
// How assertion reports name this unit, whatever the build machine's paths.
const char kSourceUnit[] = "apps/rivivodoz/plugins/hardware/TpmTagTpm2";

// The stack writes its own error lines to stderr, and at its debug level whole
// commands, owner password included: the commands report failures themselves.
void SilenceStackLog() { setenv("TSS2_LOG", "all+NONE", 1); }

// The TPM stack's functions, loaded with its libraries at the first
// connection.
struct Tss2 {
  // Each member has the exact type of the declared library function, so the Function lookups below
  // must match the header's signatures.
  decltype(&Tss2_Sys_GetContextSize) sysContextSize;
  decltype(&Tss2_Sys_Initialize) sysInitialize;
  decltype(&Tss2_Sys_Finalize) sysFinalize;
  decltype(&Tss2_Sys_NV_ReadPublic) nvReadPublic;
  decltype(&Tss2_Sys_NV_Read) nvRead;
  decltype(&Tss2_Sys_NV_UndefineSpace) nvUndefineSpace;
  decltype(&Tss2_Sys_NV_DefineSpace) nvDefineSpace;
  decltype(&Tss2_Sys_NV_Write) nvWrite;
  decltype(&Tss2_TctiLdr_Initialize) loaderInitialize;
  decltype(&Tss2_TctiLdr_Finalize) loaderFinalize;
  decltype(&Tss2_Tcti_Device_Init) deviceInit;
};

// The function-local statics load the three libraries and resolve every symbol on the first call
// only. Every later connection reuses the same table.
const Tss2 &Tss2Functions() {
  static OstrelCtl::Util::SharedLibrary sys("libtss2-sys.so.1", "libtss2-sys1");
  static OstrelCtl::Util::SharedLibrary loader("libtss2-tctildr.so.0", "libtss2-tctildr0");
  static OstrelCtl::Util::SharedLibrary device("libtss2-tcti-device.so.0", "libtss2-tcti-device0");
  static const Tss2 tss2{
      sys.Function<decltype(Tss2_Sys_GetContextSize)>("Tss2_Sys_GetContextSize"),
      sys.Function<decltype(Tss2_Sys_Initialize)>("Tss2_Sys_Initialize"),
      sys.Function<decltype(Tss2_Sys_Finalize)>("Tss2_Sys_Finalize"),
      sys.Function<decltype(Tss2_Sys_NV_ReadPublic)>("Tss2_Sys_NV_ReadPublic"),
      sys.Function<decltype(Tss2_Sys_NV_Read)>("Tss2_Sys_NV_Read"),
      sys.Function<decltype(Tss2_Sys_NV_UndefineSpace)>("Tss2_Sys_NV_UndefineSpace"),
      sys.Function<decltype(Tss2_Sys_NV_DefineSpace)>("Tss2_Sys_NV_DefineSpace"),
      sys.Function<decltype(Tss2_Sys_NV_Write)>("Tss2_Sys_NV_Write"),
      loader.Function<decltype(Tss2_TctiLdr_Initialize)>("Tss2_TctiLdr_Initialize"),
      loader.Function<decltype(Tss2_TctiLdr_Finalize)>("Tss2_TctiLdr_Finalize"),
      device.Function<decltype(Tss2_Tcti_Device_Init)>("Tss2_Tcti_Device_Init"),
  };
  return tss2;
}

// One entry of the sorted name table.
struct RcName {
  std::uint32_t rc;
  const char *name;
};

// Stringizes the constant, so each entry carries its own source name as its text.
#define RC_NAME(code) \
  RcName { code, #code }

// Every named code of the TPM 2.0 library (format one, version 1 format zero,
// warnings) and of the system API and TCTI layers, in ascending order.
constexpr RcName kRcNames[] = {
    RC_NAME(TPM2_RC_ASYMMETRIC),
    RC_NAME(TPM2_RC_ATTRIBUTES),
    RC_NAME(TPM2_RC_HASH),
    RC_NAME(TPM2_RC_VALUE),
    RC_NAME(TPM2_RC_HIERARCHY),
    RC_NAME(TPM2_RC_KEY_SIZE),
    RC_NAME(TPM2_RC_MGF),
    RC_NAME(TPM2_RC_MODE),
    RC_NAME(TPM2_RC_TYPE),
    RC_NAME(TPM2_RC_HANDLE),
    RC_NAME(TPM2_RC_KDF),
    RC_NAME(TPM2_RC_RANGE),
    RC_NAME(TPM2_RC_AUTH_FAIL),
    RC_NAME(TPM2_RC_NONCE),
    RC_NAME(TPM2_RC_PP),
    RC_NAME(TPM2_RC_SCHEME),
    RC_NAME(TPM2_RC_SIZE),
    RC_NAME(TPM2_RC_SYMMETRIC),
    RC_NAME(TPM2_RC_TAG),
    RC_NAME(TPM2_RC_SELECTOR),
    RC_NAME(TPM2_RC_INSUFFICIENT),
    RC_NAME(TPM2_RC_SIGNATURE),
    RC_NAME(TPM2_RC_KEY),
    RC_NAME(TPM2_RC_POLICY_FAIL),
    RC_NAME(TPM2_RC_INTEGRITY),
    RC_NAME(TPM2_RC_TICKET),
    RC_NAME(TPM2_RC_RESERVED_BITS),
    RC_NAME(TPM2_RC_BAD_AUTH),
    RC_NAME(TPM2_RC_EXPIRED),
    RC_NAME(TPM2_RC_POLICY_CC),
    RC_NAME(TPM2_RC_BINDING),
    RC_NAME(TPM2_RC_CURVE),
    RC_NAME(TPM2_RC_ECC_POINT),
    RC_NAME(TPM2_RC_INITIALIZE),
    RC_NAME(TPM2_RC_FAILURE),
    RC_NAME(TPM2_RC_SEQUENCE),
    RC_NAME(TPM2_RC_PRIVATE),
    RC_NAME(TPM2_RC_HMAC),
    RC_NAME(TPM2_RC_DISABLED),
    RC_NAME(TPM2_RC_EXCLUSIVE),
    RC_NAME(TPM2_RC_AUTH_TYPE),
    RC_NAME(TPM2_RC_AUTH_MISSING),
    RC_NAME(TPM2_RC_POLICY),
    RC_NAME(TPM2_RC_PCR),
    RC_NAME(TPM2_RC_PCR_CHANGED),
    RC_NAME(TPM2_RC_UPGRADE),
    RC_NAME(TPM2_RC_TOO_MANY_CONTEXTS),
    RC_NAME(TPM2_RC_AUTH_UNAVAILABLE),
    RC_NAME(TPM2_RC_REBOOT),
    RC_NAME(TPM2_RC_UNBALANCED),
    RC_NAME(TPM2_RC_COMMAND_SIZE),
    RC_NAME(TPM2_RC_COMMAND_CODE),
    RC_NAME(TPM2_RC_AUTHSIZE),
    RC_NAME(TPM2_RC_AUTH_CONTEXT),
    RC_NAME(TPM2_RC_NV_RANGE),
    RC_NAME(TPM2_RC_NV_SIZE),
    RC_NAME(TPM2_RC_NV_LOCKED),
    RC_NAME(TPM2_RC_NV_AUTHORIZATION),
    RC_NAME(TPM2_RC_NV_UNINITIALIZED),
    RC_NAME(TPM2_RC_NV_SPACE),
    RC_NAME(TPM2_RC_NV_DEFINED),
    RC_NAME(TPM2_RC_BAD_CONTEXT),
    RC_NAME(TPM2_RC_CPHASH),
    RC_NAME(TPM2_RC_PARENT),
    RC_NAME(TPM2_RC_NEEDS_TEST),
    RC_NAME(TPM2_RC_NO_RESULT),
    RC_NAME(TPM2_RC_SENSITIVE),
    RC_NAME(TPM2_RC_CONTEXT_GAP),
    RC_NAME(TPM2_RC_OBJECT_MEMORY),
    RC_NAME(TPM2_RC_SESSION_MEMORY),
    RC_NAME(TPM2_RC_MEMORY),
    RC_NAME(TPM2_RC_SESSION_HANDLES),
    RC_NAME(TPM2_RC_OBJECT_HANDLES),
    RC_NAME(TPM2_RC_LOCALITY),
    RC_NAME(TPM2_RC_YIELDED),
    RC_NAME(TPM2_RC_CANCELED),
    RC_NAME(TPM2_RC_TESTING),
    RC_NAME(TPM2_RC_REFERENCE_H0),
    RC_NAME(TPM2_RC_REFERENCE_H1),
    RC_NAME(TPM2_RC_REFERENCE_H2),
    RC_NAME(TPM2_RC_REFERENCE_H3),
    RC_NAME(TPM2_RC_REFERENCE_H4),
    RC_NAME(TPM2_RC_REFERENCE_H5),
    RC_NAME(TPM2_RC_REFERENCE_H6),
    RC_NAME(TPM2_RC_REFERENCE_S0),
    RC_NAME(TPM2_RC_REFERENCE_S1),
    RC_NAME(TPM2_RC_REFERENCE_S2),
    RC_NAME(TPM2_RC_REFERENCE_S3),
    RC_NAME(TPM2_RC_REFERENCE_S4),
    RC_NAME(TPM2_RC_REFERENCE_S5),
    RC_NAME(TPM2_RC_REFERENCE_S6),
    RC_NAME(TPM2_RC_NV_RATE),
    RC_NAME(TPM2_RC_LOCKOUT),
    RC_NAME(TPM2_RC_RETRY),
    RC_NAME(TPM2_RC_NV_UNAVAILABLE),
    RC_NAME(TPM2_RC_NOT_USED),
    RC_NAME(TSS2_SYS_RC_GENERAL_FAILURE),
    RC_NAME(TSS2_SYS_RC_ABI_MISMATCH),
    RC_NAME(TSS2_SYS_RC_BAD_REFERENCE),
    RC_NAME(TSS2_SYS_RC_INSUFFICIENT_BUFFER),
    RC_NAME(TSS2_SYS_RC_BAD_SEQUENCE),
    RC_NAME(TSS2_SYS_RC_BAD_VALUE),
    RC_NAME(TSS2_SYS_RC_INVALID_SESSIONS),
    RC_NAME(TSS2_SYS_RC_NO_DECRYPT_PARAM),
    RC_NAME(TSS2_SYS_RC_NO_ENCRYPT_PARAM),
    RC_NAME(TSS2_SYS_RC_BAD_SIZE),
    RC_NAME(TSS2_SYS_RC_MALFORMED_RESPONSE),
    RC_NAME(TSS2_SYS_RC_INSUFFICIENT_CONTEXT),
    RC_NAME(TSS2_SYS_RC_INSUFFICIENT_RESPONSE),
    RC_NAME(TSS2_SYS_RC_INCOMPATIBLE_TCTI),
    RC_NAME(TSS2_SYS_RC_BAD_TCTI_STRUCTURE),
    RC_NAME(TSS2_TCTI_RC_GENERAL_FAILURE),
    RC_NAME(TSS2_TCTI_RC_NOT_IMPLEMENTED),
    RC_NAME(TSS2_TCTI_RC_BAD_CONTEXT),
    RC_NAME(TSS2_TCTI_RC_ABI_MISMATCH),
    RC_NAME(TSS2_TCTI_RC_BAD_REFERENCE),
    RC_NAME(TSS2_TCTI_RC_INSUFFICIENT_BUFFER),
    RC_NAME(TSS2_TCTI_RC_BAD_SEQUENCE),
    RC_NAME(TSS2_TCTI_RC_NO_CONNECTION),
    RC_NAME(TSS2_TCTI_RC_TRY_AGAIN),
    RC_NAME(TSS2_TCTI_RC_IO_ERROR),
    RC_NAME(TSS2_TCTI_RC_BAD_VALUE),
    RC_NAME(TSS2_TCTI_RC_NOT_PERMITTED),
    RC_NAME(TSS2_TCTI_RC_MALFORMED_RESPONSE),
    RC_NAME(TSS2_TCTI_RC_NOT_SUPPORTED),
};

#undef RC_NAME

// Tpm2RcName relies on binary search, so an entry added out of order fails the build instead of
// silently never matching.
static_assert(std::is_sorted(std::begin(kRcNames), std::end(kRcNames),
                             [](const RcName &a, const RcName &b) { return a.rc < b.rc; }));

// The fatal return codes of TPM 1.2, by value; 96 has no name.
constexpr const char *kTpm12Names[] = {
    nullptr,
    "TPM_AUTHFAIL",
    "TPM_BADINDEX",
    "TPM_BAD_PARAMETER",
    "TPM_AUDITFAILURE",
    "TPM_CLEAR_DISABLED",
    "TPM_DEACTIVATED",
    "TPM_DISABLED",
    "TPM_DISABLED_CMD",
    "TPM_FAIL",
    "TPM_BAD_ORDINAL",
    "TPM_INSTALL_DISABLED",
    "TPM_INVALID_KEYHANDLE",
    "TPM_KEYNOTFOUND",
    "TPM_INAPPROPRIATE_ENC",
    "TPM_MIGRATEFAIL",
    "TPM_INVALID_PCR_INFO",
    "TPM_NOSPACE",
    "TPM_NOSRK",
    "TPM_NOTSEALED_BLOB",
    "TPM_OWNER_SET",
    "TPM_RESOURCES",
    "TPM_SHORTRANDOM",
    "TPM_SIZE",
    "TPM_WRONGPCRVAL",
    "TPM_BAD_PARAM_SIZE",
    "TPM_SHA_THREAD",
    "TPM_SHA_ERROR",
    "TPM_FAILEDSELFTEST",
    "TPM_AUTH2FAIL",
    "TPM_BADTAG",
    "TPM_IOERROR",
    "TPM_ENCRYPT_ERROR",
    "TPM_DECRYPT_ERROR",
    "TPM_INVALID_AUTHHANDLE",
    "TPM_NO_ENDORSEMENT",
    "TPM_INVALID_KEYUSAGE",
    "TPM_WRONG_ENTITYTYPE",
    "TPM_INVALID_POSTINIT",
    "TPM_INAPPROPRIATE_SIG",
    "TPM_BAD_KEY_PROPERTY",
    "TPM_BAD_MIGRATION",
    "TPM_BAD_SCHEME",
    "TPM_BAD_DATASIZE",
    "TPM_BAD_MODE",
    "TPM_BAD_PRESENCE",
    "TPM_BAD_VERSION",
    "TPM_NO_WRAP_TRANSPORT",
    "TPM_AUDITFAIL_UNSUCCESSFUL",
    "TPM_AUDITFAIL_SUCCESSFUL",
    "TPM_NOTRESETABLE",
    "TPM_NOTLOCAL",
    "TPM_BAD_TYPE",
    "TPM_INVALID_RESOURCE",
    "TPM_NOTFIPS",
    "TPM_INVALID_FAMILY",
    "TPM_NO_NV_PERMISSION",
    "TPM_REQUIRES_SIGN",
    "TPM_KEY_NOTSUPPORTED",
    "TPM_AUTH_CONFLICT",
    "TPM_AREA_LOCKED",
    "TPM_BAD_LOCALITY",
    "TPM_READ_ONLY",
    "TPM_PER_NOWRITE",
    "TPM_FAMILYCOUNT",
    "TPM_WRITE_LOCKED",
    "TPM_BAD_ATTRIBUTES",
    "TPM_INVALID_STRUCTURE",
    "TPM_KEY_OWNER_CONTROL",
    "TPM_BAD_COUNTER",
    "TPM_NOT_FULLWRITE",
    "TPM_CONTEXT_GAP",
    "TPM_MAXNVWRITES",
    "TPM_NOOPERATOR",
    "TPM_RESOURCEMISSING",
    "TPM_DELEGATE_LOCK",
    "TPM_DELEGATE_FAMILY",
    "TPM_DELEGATE_ADMIN",
    "TPM_TRANSPORT_NOTEXCLUSIVE",
    "TPM_OWNER_CONTROL",
    "TPM_DAA_RESOURCES",
    "TPM_DAA_INPUT_DATA0",
    "TPM_DAA_INPUT_DATA1",
    "TPM_DAA_ISSUER_SETTINGS",
    "TPM_DAA_TPM_SETTINGS",
    "TPM_DAA_STAGE",
    "TPM_DAA_ISSUER_VALIDITY",
    "TPM_DAA_WRONG_W",
    "TPM_BAD_HANDLE",
    "TPM_BAD_DELEGATE",
    "TPM_BADCONTEXT",
    "TPM_TOOMANYCONTEXTS",
    "TPM_MA_TICKET_SIGNATURE",
    "TPM_MA_DESTINATION",
    "TPM_MA_SOURCE",
    "TPM_MA_AUTHORITY",
    nullptr,
    "TPM_PERMANENTEK",
    "TPM_BAD_SIGNATURE",
    "TPM_NOCONTEXTSPACE",
};

// Finds the first entry not below rc and accepts it only on an exact match; any other value is
// "Unknown".
const char *Tpm2RcName(std::uint32_t rc) {
  const auto found = std::lower_bound(std::begin(kRcNames), std::end(kRcNames), rc,
                                      [](const RcName &entry, std::uint32_t value) { return entry.rc < value; });
  return found != std::end(kRcNames) && found->rc == rc ? found->name : "Unknown";
}

// Indexes the table directly by value. The null entries (0 and 96) and values past the end give
// "Unknown".
const char *Tpm12Name(std::uint32_t rc) {
  const char *name = rc < std::size(kTpm12Names) ? kTpm12Names[rc] : nullptr;
  return name ? name : "Unknown";
}

// "<error> in handle|parameter|session #<n> (<rc>)": the error number in the
// low six bits, the place it refers to in bits 6 to 11.
std::string FormatOneText(std::uint32_t rc) {
  // Adding TPM2_RC_FMT1 to the six-bit error number gives the table key. For 0x28b, the low bits
  // 0x0b give TPM2_RC_HANDLE; neither P nor S is set, and (0x28b >> 8) & 0xf is 2. The result is
  // "TPM2_RC_HANDLE in handle #2 (0x28b)".
  const char *name = Tpm2RcName(TPM2_RC_FMT1 + (rc & 0x3f));
  if (rc & TPM2_RC_P) return StrPrintf("%s in parameter #%u (0x%x)", name, (rc >> 8) & 0xf, rc);
  // Sessions take three bits only, because bit 11 is the S flag itself.
  if (rc & TPM2_RC_S) return StrPrintf("%s in session #%u (0x%x)", name, (rc >> 8) & 0x7, rc);
  return StrPrintf("%s in handle #%u (0x%x)", name, (rc >> 8) & 0xf, rc);
}

}  // namespace

// Builds a single password session (TPM2_RS_PW): the password travels as the hmac value and no
// nonce is sent. The check stops a password longer than the buffer before the memcpy.
Tpm2Authentication::Tpm2Authentication(const char *password, std::size_t length) : commands_{} {
  TPMS_AUTH_COMMAND &auth = commands_.auths[0];
  TARSEL_VERIFY_IN(kSourceUnit, length <= sizeof auth.hmac.buffer);
  commands_.count = 1;
  auth.sessionHandle = TPM2_RS_PW;
  auth.nonce.size = 0;
  auth.sessionAttributes = TPMA_SESSION_CONTINUESESSION;
  auth.hmac.size = static_cast<UINT16>(length);
  std::memcpy(auth.hmac.buffer, password, length);
}

// The transmission interface must exist before the system context is built over it. Each step
// releases what it allocated when it fails, because a throwing constructor never runs the
// destructor.
Tpm2Connection::Tpm2Connection() {
  SilenceStackLog();
  const std::size_t systemSize = Tss2Functions().sysContextSize(0);
  TSS2_RC rc = OpenTransmissionInterface();
  if (rc == TSS2_RC_SUCCESS) rc = InitializeSystemContext(systemSize);
  if (rc == TSS2_RC_SUCCESS) return;
  // An I/O error from opening means no TPM answered. It gets the unavailable message and kind;
  // every other code is reported by name.
  if (rc == TSS2_TCTI_RC_IO_ERROR)
    throw HalvoException(Halvo::Misc::StrCat("TPM2 is not available", UnavailableDetail()), UnavailableKind());
  throw HalvoException(Halvo::Misc::StrCat("Failed to open TPM: ", ErrString(rc)));
}

// What was tried, and the setting that chooses another interface.
std::string Tpm2Connection::UnavailableDetail() {
  const char *setting = std::getenv(Tarsel::Settings::kTpmTcti);
  if (setting && *setting)
    return StrPrintf(" (tried %s=%s; unset it to use %s, or name another interface)", Tarsel::Settings::kTpmTcti,
                     Tarsel::Text::Abbreviated(setting).c_str(), kDevicePath);
  const OstrelCtl::Util::HostRoot host = OstrelCtl::Util::HostRoot::Current();
  const std::string where = host.IsRunningSystem() ? kDevicePath
                                                   : StrPrintf("%s beneath the host root %s", kDevicePath,
                                                               Tarsel::Text::Abbreviated(host.Location()).c_str());
  return StrPrintf(
      " (tried %s; %s names another interface, such as device:/dev/tpmrm0 or "
      "swtpm:host=127.0.0.1,port=2321)",
      where.c_str(), Tarsel::Settings::kTpmTcti);
}

// The device interface tells no reason for an I/O error: the TPM is absent
// only when no device is there and no other transport was named.
Tarsel::ErrorKind Tpm2Connection::UnavailableKind() {
  // Absent is reported only when no interface was named and no device node exists; anything else
  // is an error of a TPM that is there.
  const char *setting = std::getenv(Tarsel::Settings::kTpmTcti);
  if ((setting && *setting) || OstrelCtl::Util::HostRoot::Current().Exists(kDevicePath))
    return Tarsel::ErrorKind::Error;
  return Tarsel::ErrorKind::Absent;
}

// The system context is finalized and freed before the transmission interface it uses is closed.
Tpm2Connection::~Tpm2Connection() {
  if (sysContext_) {
    Tss2Functions().sysFinalize(sysContext_);
    std::free(sysContext_);
  }
  CloseTransmissionInterface();
}

TSS2_RC Tpm2Connection::OpenTransmissionInterface() {
  const char *setting = std::getenv(Tarsel::Settings::kTpmTcti);
  // An unset or empty setting falls back to the device; any other value goes to the loader.
  if (!setting || !*setting) return OpenDevice();
  const TSS2_RC rc = Tss2Functions().loaderInitialize(setting, &tctiContext_);
  if (rc != TSS2_RC_SUCCESS) tctiContext_ = nullptr;  // the loader keeps nothing after a failure
  // Records who made the context, which decides how CloseTransmissionInterface releases it.
  tctiFromLoader_ = rc == TSS2_RC_SUCCESS;
  return rc;
}

TSS2_RC Tpm2Connection::OpenDevice() {
  std::size_t size = 0;
  // The first call, with no context, only reports the size the device context needs.
  TSS2_RC rc = Tss2Functions().deviceInit(nullptr, &size, nullptr);
  if (rc != TSS2_RC_SUCCESS) return rc;
  // The device interface opens the path it is given itself. Beneath another
  // host root it is handed the device found there, through a descriptor of
  // this process that reaches it without opening it.
  const OstrelCtl::Util::HostRoot host = OstrelCtl::Util::HostRoot::Current();
  std::optional<OstrelCtl::Util::UniqueFd> device;
  std::string path = kDevicePath;
  if (!host.IsRunningSystem()) {
    device = host.OpenOptionalDevice(kDevicePath, O_PATH);
    // A missing device beneath the host root returns the I/O error code, so the constructor
    // reports the TPM as unavailable.
    if (!device) return TSS2_TCTI_RC_IO_ERROR;
    // The O_PATH descriptor reaches the device without opening it; the interface opens it through
    // this path.
    path = StrPrintf("/proc/self/fd/%d", device->Get());
  }
  tctiContext_ = static_cast<TSS2_TCTI_CONTEXT *>(Tarsel::SafeCalloc(1, size));
  rc = Tss2Functions().deviceInit(tctiContext_, &size, path.c_str());
  // A failed initialization frees the buffer at once, leaving tctiContext_ null for the
  // destructor.
  if (rc != TSS2_RC_SUCCESS) {
    std::free(tctiContext_);
    tctiContext_ = nullptr;
  }
  return rc;
}

TSS2_RC Tpm2Connection::InitializeSystemContext(std::size_t size) {
  sysContext_ = static_cast<TSS2_SYS_CONTEXT *>(Tarsel::SafeCalloc(1, size));
  TSS2_ABI_VERSION abiVersion = kAbiVersion;
  const TSS2_RC rc = Tss2Functions().sysInitialize(sysContext_, size, tctiContext_, &abiVersion);
  // On failure both contexts are released here, so a throwing constructor leaves nothing open.
  if (rc != TSS2_RC_SUCCESS) {
    std::free(sysContext_);
    sysContext_ = nullptr;
    CloseTransmissionInterface();
  }
  return rc;
}

void Tpm2Connection::CloseTransmissionInterface() {
  if (!tctiContext_) return;
  // Loader contexts are released through the loader, which takes the pointer's address. Device
  // contexts were allocated here, so they are finalized and then freed.
  if (tctiFromLoader_) {
    Tss2Functions().loaderFinalize(&tctiContext_);
  } else {
    Tss2_Tcti_Finalize(tctiContext_);
    std::free(tctiContext_);
  }
  tctiContext_ = nullptr;
}

bool Tpm2Connection::IsTransportFailure(TSS2_RC rc) {
  // Every TCTI-layer code counts, plus the two system-API codes for an answer that came back
  // broken or short: in each case the TPM may have carried out the command.
  return (rc & TSS2_RC_LAYER_MASK) == TSS2_TCTI_RC_LAYER || rc == TSS2_SYS_RC_MALFORMED_RESPONSE ||
         rc == TSS2_SYS_RC_INSUFFICIENT_RESPONSE;
}

template <typename Call>
TSS2_RC Tpm2Connection::Send(Call call) {
  // After the first transport failure, no command is sent again on this connection; each call
  // returns that same code. Callers can then treat every later step as one whose outcome is
  // unknown.
  if (transportFailure_ != TSS2_RC_SUCCESS) return transportFailure_;
  const TSS2_RC rc = call();
  if (IsTransportFailure(rc)) transportFailure_ = rc;
  return rc;
}

TSS2_RC Tpm2Connection::Tpm2NvReadPublic(std::uint32_t index, TPM2B_NV_PUBLIC *publicArea) {
  publicArea->size = 0;
  TPM2B_NAME name{};
  // The index's name is fetched only because the call requires somewhere to put it; it is then
  // dropped.
  return Send([&] { return Tss2Functions().nvReadPublic(sysContext_, index, nullptr, publicArea, &name, nullptr); });
}

TSS2_RC Tpm2Connection::Tpm2NvReadValue(const char *password, std::size_t length, std::uint32_t index,
                                        std::uint16_t offset, std::uint16_t size, TPM2B_MAX_NV_BUFFER *data) {
  const Tpm2Authentication authentication(password, length);
  TSS2L_SYS_AUTH_RESPONSE responses{};
  data->size = sizeof data->buffer;
  return Send([&] {
    // The stack takes the size before the offset, the reverse of this method's parameters.
    return Tss2Functions().nvRead(sysContext_, TPM2_RH_OWNER, index, authentication.Get(), size, offset, data,
                                  &responses);
  });
}

TSS2_RC Tpm2Connection::Tpm2NvDelete(const char *password, std::size_t length, std::uint32_t index) {
  const Tpm2Authentication authentication(password, length);
  TSS2L_SYS_AUTH_RESPONSE responses{};
  return Send([&] {
    return Tss2Functions().nvUndefineSpace(sysContext_, TPM2_RH_OWNER, index, authentication.Get(), &responses);
  });
}

TSS2_RC Tpm2Connection::Tpm2NvDefineSpace(const char *password, std::size_t length, const TPM2B_NV_PUBLIC &publicArea) {
  const Tpm2Authentication authentication(password, length);
  TSS2L_SYS_AUTH_RESPONSE responses{};
  // The index gets an empty authorization value of its own. Every command here authorizes with the
  // owner hierarchy instead.
  const TPM2B_AUTH indexAuthorization{};
  return Send([&] {
    return Tss2Functions().nvDefineSpace(sysContext_, TPM2_RH_OWNER, authentication.Get(), &indexAuthorization,
                                         &publicArea, &responses);
  });
}

TSS2_RC Tpm2Connection::Tpm2NvWriteValue(const char *password, std::size_t length, std::uint32_t index,
                                         std::uint16_t offset, std::uint16_t size, const std::uint8_t *data) {
  TPM2B_MAX_NV_BUFFER buffer{};
  // The check stops a value larger than one NV buffer before it is copied in.
  TARSEL_VERIFY_IN(kSourceUnit, size <= sizeof buffer.buffer);
  buffer.size = size;
  std::memcpy(buffer.buffer, data, size);
  const Tpm2Authentication authentication(password, length);
  TSS2L_SYS_AUTH_RESPONSE responses{};
  return Send([&] {
    // The stack takes the buffer before the offset; the whole value goes in one command.
    return Tss2Functions().nvWrite(sysContext_, TPM2_RH_OWNER, index, authentication.Get(), &buffer, offset,
                                   &responses);
  });
}

// The order of the tests matters. Layer bits 16 to 23 mark a software layer's code, so 0xa000a
// gives "TSS2_TCTI_RC_IO_ERROR (0xa000a)". Values up to 0x7f are TPM 1.2 codes, bit 0x80 marks
// format one, and bit 0x400 a vendor code. Anything left is looked up as a format-zero code.
std::string Tpm2Connection::ErrString(std::uint32_t rc) {
  if (rc == TSS2_RC_SUCCESS) return "SUCCESS (0x0)";
  if (rc & 0x00ff0000) return StrPrintf("%s (0x%x)", Tpm2RcName(rc), rc);  // a software layer's code
  if (rc <= 0x7f) return StrPrintf("%s (0x%x)", Tpm12Name(rc), rc);
  if (rc & TPM2_RC_FMT1) return FormatOneText(rc);
  if (rc & 0x400) return StrPrintf("Vendor defined error code (0x%x)", rc);
  return StrPrintf("%s (0x%x)", Tpm2RcName(rc), rc);
}

}  // namespace OstrelCtl::Hardware
