// A TPM transmission interface for tests, loaded by the TCTI loader from its
// path: it passes every command on to another interface, appends each
// command's code to a file, and can answer chosen commands with a failure
// instead of sending them, stop at one, or make every command slow.
//
// Configuration: "log=FILE;fail=CODE;...;next=CONF", separated by ';':
//   log=FILE    one line per command, its command code in hexadecimal ("169")
//   fail=CODE   the next command with that code (hexadecimal) is not sent but
//               answered with TPM2_RC_FAILURE; repeat it to fail several
//   stall=CODE  the first command with that code is logged, then never sent
//               nor answered: the process waits until it is killed
//   break=CODE  from the first command with that code on, nothing is sent and
//               every command fails with TSS2_TCTI_RC_IO_ERROR, as when the
//               TPM has gone
//   delay=MS    every command waits that many milliseconds before it is sent,
//               as on a slow TPM
//   next=CONF   the TCTI loader configuration of the interface behind it

#include <tss2/tss2_tcti.h>
#include <tss2/tss2_tctildr.h>
#include <tss2/tss2_tpm2_types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr std::uint64_t kMagic = 0x7265636f72646572;  // "recorder"
constexpr std::size_t kHeaderSize = 10;

class Recorder {
 public:
  // Reads the configuration; false when it is not of the form above.
  bool Configure(const std::string &configuration) {
    std::istringstream items(configuration);
    std::string next;
    for (std::string item; std::getline(items, item, ';');) {
      const std::size_t equals = item.find('=');
      if (equals == std::string::npos) return false;
      const std::string key = item.substr(0, equals), value = item.substr(equals + 1);
      if (key == "log")
        logPath_ = value;
      else if (key == "fail")
        ++failures_[static_cast<std::uint32_t>(std::stoul(value, nullptr, 16))];
      else if (key == "stall")
        stall_ = std::stoul(value, nullptr, 16);
      else if (key == "break")
        break_ = std::stoul(value, nullptr, 16);
      else if (key == "delay")
        delay_ = std::chrono::milliseconds(std::stoul(value));
      else if (key == "next")
        next = value;
      else
        return false;
    }
    return !next.empty() && Tss2_TctiLdr_Initialize(next.c_str(), &next_) == TSS2_RC_SUCCESS;
  }

  ~Recorder() {
    if (next_) Tss2_TctiLdr_Finalize(&next_);
  }

  TSS2_RC Transmit(std::size_t size, const std::uint8_t *command) {
    if (size < kHeaderSize) return TSS2_TCTI_RC_BAD_VALUE;
    const std::uint32_t code = BigEndian(command + 6);
    Log(code);
    if (code == stall_) {
      for (;;) pause();
    }
    if (code == break_) broken_ = true;
    if (broken_) return TSS2_TCTI_RC_IO_ERROR;
    std::this_thread::sleep_for(delay_);
    auto failure = failures_.find(code);
    if (failure != failures_.end() && failure->second > 0) {
      --failure->second;
      failing_ = true;
      return TSS2_RC_SUCCESS;
    }
    return Tss2_Tcti_Transmit(next_, size, command);
  }

  TSS2_RC Receive(std::size_t *size, std::uint8_t *response, std::int32_t timeout) {
    if (broken_) return TSS2_TCTI_RC_IO_ERROR;
    if (!failing_) return Tss2_Tcti_Receive(next_, size, response, timeout);
    if (response) {
      if (*size < kHeaderSize) return TSS2_TCTI_RC_INSUFFICIENT_BUFFER;
      const std::uint8_t failure[kHeaderSize] = {0x80, 0x01, 0, 0, 0, kHeaderSize, 0, 0, 0x01, 0x01};
      static_assert(TPM2_RC_FAILURE == 0x101);
      std::memcpy(response, failure, kHeaderSize);
      failing_ = false;
    }
    *size = kHeaderSize;
    return TSS2_RC_SUCCESS;
  }

 private:
  static std::uint32_t BigEndian(const std::uint8_t *bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  }

  void Log(std::uint32_t code) const {
    if (logPath_.empty()) return;
    if (FILE *log = std::fopen(logPath_.c_str(), "a")) {
      std::fprintf(log, "%x\n", code);
      std::fclose(log);
    }
  }

  std::string logPath_;
  std::map<std::uint32_t, int> failures_;
  TSS2_TCTI_CONTEXT *next_ = nullptr;
  bool failing_ = false;
  std::optional<std::uint32_t> stall_, break_;
  bool broken_ = false;
  std::chrono::milliseconds delay_{0};
};

struct RecordingContext {
  TSS2_TCTI_CONTEXT_COMMON_V1 common;
  Recorder *recorder;
};

Recorder &RecorderOf(TSS2_TCTI_CONTEXT *context) { return *reinterpret_cast<RecordingContext *>(context)->recorder; }

TSS2_RC Transmit(TSS2_TCTI_CONTEXT *context, size_t size, const uint8_t *command) {
  return RecorderOf(context).Transmit(size, command);
}

TSS2_RC Receive(TSS2_TCTI_CONTEXT *context, size_t *size, uint8_t *response, int32_t timeout) {
  return RecorderOf(context).Receive(size, response, timeout);
}

void Finalize(TSS2_TCTI_CONTEXT *context) {
  auto *recording = reinterpret_cast<RecordingContext *>(context);
  delete recording->recorder;
  recording->recorder = nullptr;
}

TSS2_RC Initialize(TSS2_TCTI_CONTEXT *context, size_t *size, const char *configuration) {
  if (!context) {
    *size = sizeof(RecordingContext);
    return TSS2_RC_SUCCESS;
  }
  auto *recorder = new Recorder();
  if (!configuration || !recorder->Configure(configuration)) {
    delete recorder;
    return TSS2_TCTI_RC_BAD_VALUE;
  }
  auto *recording = reinterpret_cast<RecordingContext *>(context);
  recording->common = {};
  recording->common.magic = kMagic;
  recording->common.version = 1;
  recording->common.transmit = Transmit;
  recording->common.receive = Receive;
  recording->common.finalize = Finalize;
  recording->recorder = recorder;
  return TSS2_RC_SUCCESS;
}

const TSS2_TCTI_INFO kInfo = {1, "recording", "Records, fails, stalls and delays commands for tests",
                              "log=FILE;fail=CODE;stall=CODE;break=CODE;delay=MS;next=CONF", Initialize};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TSS2_TCTI_INFO *Tss2_Tcti_Info() { return &kInfo; }
