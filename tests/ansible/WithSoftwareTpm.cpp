// with_software_tpm COMMAND [ARG...]: runs the command with a software TPM
// of its own, named by RIVIVODOZ_TPM_TCTI, and exits with its status; the TPM
// stops when the command ends.

#include <cstdio>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/SoftwareTpm.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: with_software_tpm COMMAND [ARG...]\n", stderr);
    return 2;
  }
  const TestSupport::SoftwareTpm tpm;
  const TestSupport::ProcessResult result =
      TestSupport::RunCommand(std::vector<std::string>(argv + 1, argv + argc), {"RIVIVODOZ_TPM_TCTI=" + tpm.Tcti()});
  std::fputs(result.out.c_str(), stdout);
  std::fputs(result.err.c_str(), stderr);
  return result.status;
}
