// Which libraries a run maps, as the dynamic loader reports them: the TPM,
// PKCS#11 and OpenSSL stacks are loaded only by the commands that use them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/SoftHsm.h"
#include "support/TempTree.h"
#include "support/TestTools.h"

namespace {

using TestSupport::RunProgram;

const char *const kStacks[] = {"libtss2-sys.so", "libp11-kit.so", "libcrypto.so"};

// The stacks among the files that LD_DEBUG=files shows the loader opening.
std::map<std::string, bool> LoadedStacks(const std::vector<std::string> &args, std::vector<std::string> env) {
  env.push_back("LD_DEBUG=files");
  const std::string report = RunProgram(args, env).err;
  std::map<std::string, bool> loaded;
  for (const char *stack : kStacks) loaded[stack] = report.find(std::string("file=") + stack) != std::string::npos;
  return loaded;
}

TEST(LoadingCli, EachStackIsLoadedOnlyByTheCommandsThatUseIt) {
  if (!TestSupport::ToolsInstalled(TestSupport::TestTools::SoftHsm)) return;
  TestSupport::SoftHsm hsm;
  hsm.AddToken("Card");
  hsm.AddCertificate("Card", "alice", {"alice@example.com"}, "01");
  const TestSupport::TempTree emptyHost;
  const std::vector<std::string> onEmptyHost = {"RIVIVODOZ_SYSROOT=" + emptyHost.Path().string(),
                                                "RIVIVODOZ_TPM_TCTI="};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::map<std::string, bool> loaded;
  };
  const std::vector<Case> cases = {
      {{"hardware", "--help"},
       onEmptyHost,
       {{"libtss2-sys.so", false}, {"libp11-kit.so", false}, {"libcrypto.so", false}}},
      {{"hardware", "memory", "get"},
       onEmptyHost,
       {{"libtss2-sys.so", false}, {"libp11-kit.so", false}, {"libcrypto.so", false}}},
      {{"hardware", "pci", "list"},
       onEmptyHost,
       {{"libtss2-sys.so", false}, {"libp11-kit.so", false}, {"libcrypto.so", false}}},
      // No TPM beneath the empty root: the stack is loaded, then the command fails.
      {{"hardware", "tpm", "tag", "get"},
       onEmptyHost,
       {{"libtss2-sys.so", true}, {"libp11-kit.so", false}, {"libcrypto.so", false}}},
      {{"hardware", "smartcard", "certificate", "list"},
       hsm.Environment(),
       {{"libtss2-sys.so", false}, {"libp11-kit.so", true}, {"libcrypto.so", true}}},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.args[1] + " " + each.args.back());
    EXPECT_EQ(LoadedStacks(each.args, each.env), each.loaded);
  }
}

}  // namespace
