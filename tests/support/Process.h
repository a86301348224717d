#pragma once
// The built program run as a user runs it.

#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct ProcessResult {
  std::string out;
  std::string err;
  int status;  // exit status, or 128 + signal number
};

// Runs the program with args; env entries ("NAME=value") are added to, or
// replace, the test's own environment.
ProcessResult RunProgram(const std::vector<std::string> &args, const std::vector<std::string> &env = {});

// The same for any command line, its program looked up in PATH.
ProcessResult RunCommand(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

// A command line run with the write recorder preloaded: besides its result,
// what it wrote beneath the sys/ folder of the host root that env names
// (RIVIVODOZ_SYSROOT), in order, one text each: "sys/bus/usb/drivers/usb/bind
// 2-1.1".
struct RecordedRun {
  ProcessResult result;
  std::vector<std::string> writes;
};
RecordedRun RunRecordingWrites(const std::vector<std::string> &argv, const std::vector<std::string> &env);

// The program started with args (env as for RunProgram) and left running,
// its output dropped: for tests that end it at a chosen moment.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
  // Kills it, unless it was killed before.
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram &) = delete;
  BackgroundProgram &operator=(const BackgroundProgram &) = delete;

  // Ends it with SIGKILL and waits for it.
  void Kill();

 private:
  int pid_;
};

}  // namespace TestSupport
