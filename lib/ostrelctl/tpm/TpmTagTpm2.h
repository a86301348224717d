#pragma once
// The plug-in's one way to the TPM: a connection through the TPM 2.0 system
// API, the NV-index commands the tag needs, and the text of response codes.

#include <tss2/tss2_sys.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarselbase/ErrorKind.h"

namespace OstrelCtl::Hardware {

// A password authorization of one command: the password session with the
// password in its HMAC field.
class Tpm2Authentication {
 public:
  // length is at most 64, the capacity of the HMAC field.
  Tpm2Authentication(const char *password, std::size_t length);

  const TSS2L_SYS_AUTH_COMMAND *Get() const { return &commands_; }

 private:
  TSS2L_SYS_AUTH_COMMAND commands_;
};

// An open TPM for the life of the object. The transmission interface is the
// TPM character device /dev/tpm0 beneath the host root, or the one that the
// setting RIVIVODOZ_TPM_TCTI names for the TCTI loader ("device:/dev/tpmrm0",
// "tabrmd", "swtpm:host=127.0.0.1,port=2321"). The NV operations send one TPM
// command each, authorize it with the password on the owner hierarchy where
// it needs authorization, and return its TSS2 response code unchanged. Once
// the transmission interface has failed, no further command is sent: each
// operation returns that first failure again, rather than the sequence error
// that the system API would give for any later call.
class Tpm2Connection {
 public:
  // Throws HalvoException "TPM2 is not available" when there is no usable
  // TPM, "Failed to open TPM: <code text>" for any other failure.
  Tpm2Connection();
  ~Tpm2Connection();
  Tpm2Connection(const Tpm2Connection &) = delete;
  Tpm2Connection &operator=(const Tpm2Connection &) = delete;

  TSS2_RC Tpm2NvReadPublic(std::uint32_t index, TPM2B_NV_PUBLIC *publicArea);
  TSS2_RC Tpm2NvReadValue(const char *password, std::size_t length, std::uint32_t index, std::uint16_t offset,
                          std::uint16_t size, TPM2B_MAX_NV_BUFFER *data);
  TSS2_RC Tpm2NvDelete(const char *password, std::size_t length, std::uint32_t index);
  TSS2_RC Tpm2NvDefineSpace(const char *password, std::size_t length, const TPM2B_NV_PUBLIC &publicArea);
  // size is at most 2048, the capacity of one NV buffer.
  TSS2_RC Tpm2NvWriteValue(const char *password, std::size_t length, std::uint32_t index, std::uint16_t offset,
                           std::uint16_t size, const std::uint8_t *data);

  // One line of text for any TPM 2.0, TPM 1.2 or TSS2 response code, such as
  // "TPM2_RC_HANDLE in handle #1 (0x18b)".
  static std::string ErrString(std::uint32_t rc);

  // A failure of the transmission interface, or an answer that is not a whole
  // response: the command may or may not have been carried out, and the
  // system API's context is left mid-command.
  static bool IsTransportFailure(TSS2_RC rc);

 private:
  TSS2_RC OpenTransmissionInterface();
  TSS2_RC OpenDevice();
  static Tarsel::ErrorKind UnavailableKind();
  static std::string UnavailableDetail();
  TSS2_RC InitializeSystemContext(std::size_t size);
  void CloseTransmissionInterface();
  template <typename Call>
  TSS2_RC Send(Call call);

  TSS2_SYS_CONTEXT *sysContext_ = nullptr;
  TSS2_TCTI_CONTEXT *tctiContext_ = nullptr;
  // A context from the TCTI loader is finalized and freed by the loader.
  bool tctiFromLoader_ = false;
  TSS2_RC transportFailure_ = TSS2_RC_SUCCESS;
};

}  // namespace OstrelCtl::Hardware
