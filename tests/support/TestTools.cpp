#include "support/TestTools.h"

#include <gtest/gtest.h>

namespace TestSupport {
namespace {

// The Debian packages of each set that the build did not find, space
// separated, indexed by TestTools.
const char *const kMissingPackages[] = {RIVIVODOZ_SOFTWARE_TPM_MISSING, RIVIVODOZ_SOFTHSM_MISSING};

void SkipRunningTest(const char *missingPackages) { GTEST_SKIP() << "not installed: " << missingPackages; }

}  // namespace

bool ToolsInstalled(TestTools tools) {
  const char *missing = kMissingPackages[static_cast<int>(tools)];
  if (*missing == '\0') return true;
  SkipRunningTest(missing);
  return false;
}

}  // namespace TestSupport
