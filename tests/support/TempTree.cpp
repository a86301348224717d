/*
 * Gives each TempTree a uniquely named folder under the system temp directory and removes it
 * recursively when the object ends. A moved-from TempTree holds an empty path, so only the current
 * owner removes the folder. Files are written and read by paths relative to the folder, and
 * Contents reads every regular file for comparing snapshots. ScopedEnv keeps a variable's earlier
 * value and, on destruction, puts it back or unsets it.
 */
#include "support/TempTree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace TestSupport {

namespace fs = std::filesystem;

namespace {

std::string ReadWholeFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "rivivodoz-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempTree::TempTree(TempTree &&other) noexcept : path_(std::exchange(other.path_, {})) {}

TempTree::~TempTree() {
  // Errors are ignored: a destructor must not throw.
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

fs::path FixtureHost(const std::string &name) { return fs::path(RIVIVODOZ_FIXTURE_HOSTS) / name; }

std::string ReadFixture(const std::string &relative) {
  // The hosts folder's parent is the fixtures folder, from which relative is taken.
  return ReadWholeFile(fs::path(RIVIVODOZ_FIXTURE_HOSTS).parent_path() / relative);
}

TempTree TempTree::FromFixtureHost(const std::string &name) {
  TempTree tree;
  fs::copy(FixtureHost(name), tree.path_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return tree;
}

void TempTree::Write(const std::string &relative, const std::string &content) const {
  const fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

std::string TempTree::Read(const std::string &relative) const { return ReadWholeFile(path_ / relative); }

std::map<std::string, std::string> TempTree::Contents() const {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(path_))
    if (entry.is_regular_file() && !entry.is_symlink())
      files[fs::relative(entry.path(), path_).string()] = ReadWholeFile(entry.path());
  return files;
}

ScopedEnv::ScopedEnv(const char *name, const std::string &value) : name_(name) {
  if (const char *old = std::getenv(name)) previous_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    setenv(name_.c_str(), previous_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace TestSupport
