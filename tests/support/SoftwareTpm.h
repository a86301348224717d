#pragma once
// A software TPM (swtpm) for one test: its own state folder, free loopback
// ports, stopped by its process id when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempTree.h"

namespace TestSupport {

class SoftwareTpm {
 public:
  // Starts swtpm and gives its owner hierarchy the password "dirir", the
  // tag commands' built-in one. Where the build found no swtpm or
  // tpm2-tools, starts nothing and marks the running test skipped.
  SoftwareTpm();
  ~SoftwareTpm();
  SoftwareTpm(const SoftwareTpm &) = delete;
  SoftwareTpm &operator=(const SoftwareTpm &) = delete;

  // The TCTI loader configuration that reaches it.
  std::string Tcti() const;
  // Runs a tpm2-tools program (argv[0]) against it.
  ProcessResult Tool(const std::vector<std::string> &argv) const;
  void ChangeOwnerPassword(const std::string &from, const std::string &to) const;

 private:
  // False when swtpm exits before it listens (a port was taken meanwhile).
  bool Start();
  void Stop();

  TempTree state_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace TestSupport
