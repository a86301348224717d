// A PKCS#11 module with card readers in the states a real token cannot be
// put into on demand:
//   slot 1  a reader without a card;
//   slot 2  a reader whose card is pulled out after the slot list is read
//           (the slot says a token is present, the token is gone);
//   slot 3  a reader with a card that holds no certificate, labelled with the
//           module's file name so that copies of the module can be told apart.
// Texts are blank-padded as PKCS#11 has them, the token model NUL-padded as
// some modules do.

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstring>
#include <string>

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list);

namespace {

constexpr CK_SLOT_ID kSlots[] = {1, 2, 3};
constexpr CK_SLOT_ID kTokenSlot = 3;
constexpr CK_SESSION_HANDLE kSession = 1;

template <std::size_t Size>
void Pad(CK_UTF8CHAR (&field)[Size], const std::string &text, char padding = ' ') {
  std::memset(field, padding, Size);
  std::memcpy(field, text.data(), std::min(text.size(), Size));
}

std::string OwnFileName() {
  Dl_info info{};
  dladdr(reinterpret_cast<void *>(&OwnFileName), &info);
  const std::string path = info.dli_fname ? info.dli_fname : "";
  return path.substr(path.rfind('/') + 1);
}

bool IsSlot(CK_SLOT_ID slot) { return std::find(std::begin(kSlots), std::end(kSlots), slot) != std::end(kSlots); }

CK_RV Initialize(void *) { return CKR_OK; }
CK_RV Finalize(void *) { return CKR_OK; }

CK_RV GetInfo(CK_INFO *info) {
  std::memset(info, 0, sizeof *info);
  info->cryptokiVersion = {2, 40};
  Pad(info->manufacturerID, "Rivivodoz tests");
  Pad(info->libraryDescription, "Scripted PKCS#11 module");
  info->libraryVersion = {1, 2};
  return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID *slots, CK_ULONG *count) {
  if (tokenPresent) return CKR_ARGUMENTS_BAD;
  const CK_ULONG available = std::size(kSlots);
  if (slots && *count < available) {
    *count = available;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (slots) std::copy(std::begin(kSlots), std::end(kSlots), slots);
  *count = available;
  return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO *info) {
  if (!IsSlot(slot)) return CKR_SLOT_ID_INVALID;
  Pad(info->slotDescription, "Reader " + std::to_string(slot));
  Pad(info->manufacturerID, "Rivivodoz tests");
  info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot == 1 ? 0 : CKF_TOKEN_PRESENT);
  info->hardwareVersion = {1, 0};
  info->firmwareVersion = {2, 5};
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO *info) {
  if (!IsSlot(slot)) return CKR_SLOT_ID_INVALID;
  if (slot != kTokenSlot) return CKR_TOKEN_NOT_PRESENT;
  std::memset(info, 0, sizeof *info);
  Pad(info->label, OwnFileName());
  Pad(info->manufacturerID, "Rivivodoz tests");
  Pad(info->model, "Fake", '\0');
  Pad(info->serialNumber, "0042");
  info->flags = CKF_TOKEN_INITIALIZED | CKF_WRITE_PROTECTED;
  info->hardwareVersion = {3, 1};
  info->firmwareVersion = {4, 0};
  return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS, void *, CK_NOTIFY, CK_SESSION_HANDLE *session) {
  if (!IsSlot(slot)) return CKR_SLOT_ID_INVALID;
  if (slot != kTokenSlot) return CKR_TOKEN_NOT_PRESENT;
  *session = kSession;
  return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) { return session == kSession ? CKR_OK : CKR_SESSION_HANDLE_INVALID; }
CK_RV CloseAllSessions(CK_SLOT_ID slot) { return IsSlot(slot) ? CKR_OK : CKR_SLOT_ID_INVALID; }
CK_RV FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE *, CK_ULONG) { return CKR_OK; }

CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE *, CK_ULONG, CK_ULONG *count) {
  *count = 0;
  return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE) { return CKR_OK; }

CK_FUNCTION_LIST functions = [] {
  CK_FUNCTION_LIST list{};
  list.version = {2, 40};
  list.C_Initialize = Initialize;
  list.C_Finalize = Finalize;
  list.C_GetInfo = GetInfo;
  list.C_GetFunctionList = C_GetFunctionList;
  list.C_GetSlotList = GetSlotList;
  list.C_GetSlotInfo = GetSlotInfo;
  list.C_GetTokenInfo = GetTokenInfo;
  list.C_OpenSession = OpenSession;
  list.C_CloseSession = CloseSession;
  list.C_CloseAllSessions = CloseAllSessions;
  list.C_FindObjectsInit = FindObjectsInit;
  list.C_FindObjects = FindObjects;
  list.C_FindObjectsFinal = FindObjectsFinal;
  return list;
}();

}  // namespace

CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list) {
  *list = &functions;
  return CKR_OK;
}
