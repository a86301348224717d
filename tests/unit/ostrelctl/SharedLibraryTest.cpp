// Libraries opened at first use: a missing one, or one without the function
// asked for, is an error that names the package to install.

#include <gtest/gtest.h>

#include <string>

#include "ostrelctl/SharedLibrary.h"
#include "support/HalvoMessage.h"

namespace {

using OstrelCtl::Util::SharedLibrary;
using TestSupport::HalvoMessageOf;

TEST(SharedLibraryTest, FindsAFunctionOfALoadedLibrary) {
  SharedLibrary libc("libc.so.6", "libc6");
  EXPECT_EQ(libc.Function<int(int)>("abs")(-3), 3);
}

TEST(SharedLibraryTest, AMissingLibraryOrFunctionNamesThePackage) {
  SharedLibrary absent("libnothere.so.7", "libnothere7");
  EXPECT_EQ(HalvoMessageOf([&] { absent.Function<void()>("f"); }),
            "Cannot load libnothere.so.7 (install the Debian package libnothere7): libnothere.so.7: cannot open shared "
            "object file: No such file or directory");
  SharedLibrary libc("libc.so.6", "libc6");
  // The loader names the library by its path here.
  const std::string message = HalvoMessageOf([&] { libc.Function<void()>("no_such_function_here"); });
  EXPECT_TRUE(message.starts_with("Cannot load libc.so.6 (install the Debian package libc6): ")) << message;
  EXPECT_TRUE(message.ends_with("libc.so.6: undefined symbol: no_such_function_here")) << message;
}

}  // namespace
