#include "support/TestTools.h"

#include <gtest/gtest.h>

namespace TestSupport {
namespace {

void SkipRunningTest(const char *missingPackages) { GTEST_SKIP() << "not installed: " << missingPackages; }

}  // namespace

bool ToolsInstalled(TestTools tools) {
  const char *missing = tools == TestTools::SoftwareTpm ? RIVIVODOZ_SOFTWARE_TPM_MISSING : RIVIVODOZ_SOFTHSM_MISSING;
  if (*missing == '\0') return true;
  SkipRunningTest(missing);
  return false;
}

}  // namespace TestSupport
