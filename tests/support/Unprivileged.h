#pragma once
// Running test code as an ordinary user, so that file modes apply even when
// the suite runs as root.

#include <filesystem>

namespace TestSupport {

// Lets every user walk and read the tree at path, keeping the modes of files
// a test made root-only.
void OpenToEveryone(const std::filesystem::path &path);

// Becomes user and group nobody when running as root; it cannot be undone, so
// only the child of a death test (EXPECT_EXIT) calls it.
void BecomeUnprivileged();

}  // namespace TestSupport
