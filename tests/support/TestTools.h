#pragma once
// Programs that some tests drive and that only a test machine needs, as the
// build found them.

namespace TestSupport {

enum class TestTools {
  SoftwareTpm,  // swtpm and tpm2-tools
  SoftHsm,      // SoftHSM, OpenSC's pkcs11-tool and openssl
};

// Whether the build found them. Where it did not, marks the running test
// skipped, naming the Debian packages to install: a test body returns at once
// on false; called from a fixture's constructor or SetUp, the body never runs.
bool ToolsInstalled(TestTools tools);

}  // namespace TestSupport
