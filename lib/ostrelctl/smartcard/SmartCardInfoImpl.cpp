/*
 * Presents the PKCS#11 modules held by Pkcs11Modules through the SmartCardInfo interface. The
 * constructor gathers the library texts once, GetSlots lists slots afresh on each call, and
 * GetToken reads one token on demand. GetSlots encodes each module's slot ids with PublicSlotId
 * and GetToken decodes them with LocateSlot, so the two must keep the same encoding. Reading a
 * token opens a read-only session, finds its X.509 certificate objects, reads their values and
 * ids, and fills the record with PEM text and deduplicated UPNs. Return codes meaning the token
 * went away become TokenGone, which GetToken reports as false; other failures throw HalvoException
 * through Pkcs11Module::Fail.
 */
#include "ostrelctl/smartcard/SmartCardInfoImpl.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/smartcard/X509Certificate.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Hardware::SmartCardSlot;
using Halvo::Hardware::SmartCardToken;
using Halvo::Lib::HalvoException;
using Halvo::Misc::StrPrintf;
using Bytes = std::vector<CK_BYTE>;

// With several modules, the low 32 bits of a public id hold the module's own slot id and the bits
// above hold the module's index, so a slot id must fit in 32 bits.
constexpr CK_SLOT_ID kLargestSharedSlotId = 0xffffffff;

// Thrown inside this file when a token is pulled out, or its reader
// unplugged, while it is read.
struct TokenGone {};

// These codes mean the token, its reader or the session vanished during a read, not that the
// module failed; Check turns them into TokenGone.
bool IsTokenGone(CK_RV rv) {
  switch (rv) {
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
    case CKR_SLOT_ID_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID: return true;
    default: return false;
  }
}

// Throws TokenGone when the token went away, HalvoException on any other failure.
void Check(const Pkcs11Module &module, const char *call, CK_RV rv) {
  if (rv == CKR_OK) return;
  if (IsTokenGone(rv)) throw TokenGone{};
  // Fail never returns, so Check returns only on CKR_OK.
  module.Fail(call, rv);
}

// Example with several modules: the module at index 2 with slot 5 gives 2 << 32 | 5 = 8589934597.
// With one module the id passes through unchanged and has no width limit.
std::int64_t PublicSlotId(const Pkcs11Module &module, std::size_t index, std::size_t moduleCount, CK_SLOT_ID slot) {
  if (moduleCount == 1) return static_cast<std::int64_t>(slot);
  // A wider slot id would spill into the index bits and collide with another module's slots.
  if (slot > kLargestSharedSlotId)
    throw HalvoException(
        StrPrintf("PKCS#11 module %s has slot id %lu, too large to be told apart from the slots of "
                  "other modules",
                  module.Name().c_str(), slot));
  return static_cast<std::int64_t>(index << 32 | slot);
}

struct ModuleSlot {
  std::size_t module;
  CK_SLOT_ID slot;
};

// Where a public slot id leads; nullopt for an id no module gave.
std::optional<ModuleSlot> LocateSlot(std::int64_t id, std::size_t moduleCount) {
  // With one module any id goes to module 0 as it is. An unknown slot then comes back as
  // CKR_SLOT_ID_INVALID, which GetToken reports as false.
  if (moduleCount == 1) return ModuleSlot{0, static_cast<CK_SLOT_ID>(id)};
  const auto bits = static_cast<std::uint64_t>(id);
  // Decoding 8589934597 gives module 2 and slot 5, and needs at least 3 modules. A negative id has
  // high bits set, so it yields nullopt.
  if (bits >> 32 >= moduleCount) return std::nullopt;
  return ModuleSlot{bits >> 32, bits & kLargestSharedSlotId};
}

std::vector<CK_SLOT_ID> SlotIds(const Pkcs11Module &module) {
  CK_FUNCTION_LIST &functions = module.Functions();
  std::vector<CK_SLOT_ID> ids;
  CK_RV rv;
  // A reader plugged in between the two calls makes the list longer: ask again.
  do {
    CK_ULONG count = 0;
    // The first call passes no buffer and asks only for the count; CK_FALSE lists every slot, with
    // or without a token.
    rv = functions.C_GetSlotList(CK_FALSE, nullptr, &count);
    if (rv != CKR_OK) module.Fail("C_GetSlotList", rv);
    ids.resize(count);
    rv = functions.C_GetSlotList(CK_FALSE, ids.data(), &count);
    // This shrinks the list to the count the module actually wrote. On CKR_BUFFER_TOO_SMALL, count
    // holds the larger size and the loop asks again.
    ids.resize(count);
  } while (rv == CKR_BUFFER_TOO_SMALL);
  // A failure of the first call already threw inside the loop; this one catches any other failure
  // of the second call.
  if (rv != CKR_OK) module.Fail("C_GetSlotList", rv);
  return ids;
}

// The flags become plain booleans, and the text fields lose their padding through Pkcs11Text.
SmartCardSlot SlotRecord(std::int64_t id, const CK_SLOT_INFO &info) {
  SmartCardSlot slot;
  slot.slotId = id;
  slot.description = Pkcs11Text(info.slotDescription);
  slot.manufacturer = Pkcs11Text(info.manufacturerID);
  slot.hardwareVersion = Pkcs11Version(info.hardwareVersion);
  slot.firmwareVersion = Pkcs11Version(info.firmwareVersion);
  slot.tokenPresent = info.flags & CKF_TOKEN_PRESENT;
  slot.removableDevice = info.flags & CKF_REMOVABLE_DEVICE;
  slot.hardwareSlot = info.flags & CKF_HW_SLOT;
  return slot;
}

// A read-only session, closed on destruction.
class ReadSession {
 public:
  // If opening fails, Check throws before the object exists, so the destructor never closes
  // CK_INVALID_HANDLE. Leaving out CKF_RW_SESSION makes the session read-only.
  ReadSession(const Pkcs11Module &module, CK_SLOT_ID slot) : module_(module) {
    Check(module, "C_OpenSession",
          module.Functions().C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_));
  }
  // Closing the session also ends a search left open when FindCertificates throws partway.
  ~ReadSession() { module_.Functions().C_CloseSession(handle_); }
  // A copy would close the same handle twice.
  ReadSession(const ReadSession &) = delete;
  ReadSession &operator=(const ReadSession &) = delete;

  CK_SESSION_HANDLE Handle() const { return handle_; }

 private:
  const Pkcs11Module &module_;
  CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
};

// The token's X.509 certificate objects, in the token's order.
std::vector<CK_OBJECT_HANDLE> FindCertificates(const Pkcs11Module &module, CK_SESSION_HANDLE session) {
  CK_FUNCTION_LIST &functions = module.Functions();
  CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
  // An object must match both attributes, certificate class and X.509 type, to be found.
  CK_ATTRIBUTE query[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                          {CKA_CERTIFICATE_TYPE, &certificateType, sizeof certificateType}};
  Check(module, "C_FindObjectsInit", functions.C_FindObjectsInit(session, query, std::size(query)));
  std::vector<CK_OBJECT_HANDLE> objects;
  // Handles arrive in batches of up to 32, until a call returns none.
  for (;;) {
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG count = 0;
    Check(module, "C_FindObjects", functions.C_FindObjects(session, batch, std::size(batch), &count));
    if (count == 0) break;
    objects.insert(objects.end(), batch, batch + count);
  }
  Check(module, "C_FindObjectsFinal", functions.C_FindObjectsFinal(session));
  return objects;
}

// False for an object deleted meanwhile, or whose value is secret or absent.
bool ReadAttribute(const Pkcs11Module &module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE &attribute) {
  // Called twice by Attribute: first with no buffer to learn the length, then with a buffer of
  // that size.
  const CK_RV rv = module.Functions().C_GetAttributeValue(session, object, &attribute, 1);
  if (rv == CKR_OBJECT_HANDLE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID)
    return false;
  Check(module, "C_GetAttributeValue", rv);
  // A call can succeed yet mark the length unavailable; that also counts as absent.
  return attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION;
}

std::optional<Bytes> Attribute(const Pkcs11Module &module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  if (!ReadAttribute(module, session, object, attribute)) return std::nullopt;
  Bytes bytes(attribute.ulValueLen);
  attribute.pValue = bytes.data();
  // The object can be deleted between the two calls, which also yields nullopt.
  if (!ReadAttribute(module, session, object, attribute)) return std::nullopt;
  // This trims the buffer to the length the second call reported.
  bytes.resize(attribute.ulValueLen);
  return bytes;
}

struct StoredCertificate {
  Bytes id;  // CKA_ID, which ties the certificate to its key pair
  Bytes der;

  // The defaulted comparison orders by id bytes first, then by value, lexicographically. A
  // certificate without CKA_ID has an empty id and sorts first.
  auto operator<=>(const StoredCertificate &) const = default;
};

// The values of the token's X.509 certificates, ordered by their ids (then by
// value): modules such as SoftHSM find objects in no fixed order, and on
// cards the ids follow the card's key references.
std::vector<Bytes> CertificateValues(const Pkcs11Module &module, CK_SLOT_ID slot) {
  const ReadSession session(module, slot);
  std::vector<StoredCertificate> stored;
  // A certificate whose value cannot be read is skipped entirely. A missing id becomes empty, so
  // the certificate is still kept.
  for (CK_OBJECT_HANDLE object : FindCertificates(module, session.Handle()))
    if (std::optional<Bytes> der = Attribute(module, session.Handle(), object, CKA_VALUE))
      stored.push_back({Attribute(module, session.Handle(), object, CKA_ID).value_or(Bytes{}), std::move(*der)});
  std::sort(stored.begin(), stored.end());
  std::vector<Bytes> values;
  for (StoredCertificate &certificate : stored) values.push_back(std::move(certificate.der));
  return values;
}

// The lists are cleared first so a reused record keeps nothing from an earlier token. UPNs keep
// the order of their first appearance across certificates.
void FillToken(const CK_TOKEN_INFO &info, const std::vector<Bytes> &certificates, SmartCardToken &token) {
  token.label = Pkcs11Text(info.label);
  token.manufacturer = Pkcs11Text(info.manufacturerID);
  token.model = Pkcs11Text(info.model);
  token.serialNumber = Pkcs11Text(info.serialNumber);
  token.hardwareVersion = Pkcs11Version(info.hardwareVersion);
  token.firmwareVersion = Pkcs11Version(info.firmwareVersion);
  token.hasRng = info.flags & CKF_RNG;
  token.writeProtected = info.flags & CKF_WRITE_PROTECTED;
  token.loginRequired = info.flags & CKF_LOGIN_REQUIRED;
  token.userPinInitialized = info.flags & CKF_USER_PIN_INITIALIZED;
  token.certificates.clear();
  token.upns.clear();
  for (const Bytes &der : certificates) {
    token.certificates.push_back(PemCertificate(der));
    // The same user usually has several certificates (logon, signing, ...).
    for (std::string &upn : UserPrincipalNames(der))
      if (std::find(token.upns.begin(), token.upns.end(), upn) == token.upns.end())
        token.upns.push_back(std::move(upn));
  }
}

// Text of every module, in order; "; " between them.
void AppendLibraryText(std::string &texts, std::size_t index, const std::string &text) {
  // Example: texts "A" and then "B" give "A; B".
  if (index > 0) texts += "; ";
  texts += text;
}

}  // namespace

// A failing C_GetInfo throws, so construction fails. With no modules the texts stay empty.
SmartCardInfoImpl::SmartCardInfoImpl() {
  const std::vector<Pkcs11Module> &modules = modules_.Get();
  for (std::size_t index = 0; index < modules.size(); ++index) {
    CK_INFO info;
    const CK_RV rv = modules[index].Functions().C_GetInfo(&info);
    if (rv != CKR_OK) modules[index].Fail("C_GetInfo", rv);
    AppendLibraryText(vendor_, index, Pkcs11Text(info.manufacturerID));
    AppendLibraryText(description_, index, Pkcs11Text(info.libraryDescription));
    AppendLibraryText(version_, index, Pkcs11Version(info.libraryVersion));
  }
}

// Throws Absent when there are no modules, so empty texts are never returned as if they were real
// values.
const std::string &SmartCardInfoImpl::LibraryText(const std::string &text) const {
  if (modules_.Get().empty())
    throw HalvoException("No PKCS#11 module is configured in p11-kit", Tarsel::ErrorKind::Absent);
  return text;
}

const std::string &SmartCardInfoImpl::GetLibraryVendor() { return LibraryText(vendor_); }

const std::string &SmartCardInfoImpl::GetLibraryDescription() { return LibraryText(description_); }

const std::string &SmartCardInfoImpl::GetLibraryVersion() { return LibraryText(version_); }

// Slots are listed module by module, each in its module's slot-list order.
std::vector<SmartCardSlot> SmartCardInfoImpl::GetSlots() {
  const std::vector<Pkcs11Module> &modules = modules_.Get();
  std::vector<SmartCardSlot> slots;
  for (std::size_t index = 0; index < modules.size(); ++index) {
    const Pkcs11Module &module = modules[index];
    for (CK_SLOT_ID slot : SlotIds(module)) {
      CK_SLOT_INFO info;
      const CK_RV rv = module.Functions().C_GetSlotInfo(slot, &info);
      // A reader unplugged after the list was made.
      if (rv == CKR_SLOT_ID_INVALID || rv == CKR_DEVICE_REMOVED) continue;
      if (rv != CKR_OK) module.Fail("C_GetSlotInfo", rv);
      // The public id depends on the module count, which is fixed for this object's life.
      slots.push_back(SlotRecord(PublicSlotId(module, index, modules.size(), slot), info));
    }
  }
  return slots;
}

// Only slot.slotId is used. CertificateValues runs before FillToken, so when the token goes away
// and this returns false, the caller's record is left untouched.
bool SmartCardInfoImpl::GetToken(const SmartCardSlot &slot, SmartCardToken &token) {
  const std::optional<ModuleSlot> place = LocateSlot(slot.slotId, modules_.Get().size());
  if (!place) return false;
  const Pkcs11Module &module = modules_.Get()[place->module];
  try {
    CK_TOKEN_INFO info;
    // An empty slot gives CKR_TOKEN_NOT_PRESENT here, which becomes false.
    Check(module, "C_GetTokenInfo", module.Functions().C_GetTokenInfo(place->slot, &info));
    FillToken(info, CertificateValues(module, place->slot), token);
    return true;
  } catch (const TokenGone &) {
    return false;
  }
}

}  // namespace OstrelCtl::Hardware
