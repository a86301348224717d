#include "support/TempTree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace TestSupport {

namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "rivivodoz-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempTree::TempTree(TempTree &&other) noexcept : path_(std::exchange(other.path_, {})) {}

TempTree::~TempTree() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

TempTree TempTree::FromFixtureHost(const std::string &name) {
  TempTree tree;
  fs::copy(fs::path(RIVIVODOZ_FIXTURE_HOSTS) / name, tree.path_,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return tree;
}

void TempTree::Write(const std::string &relative, const std::string &content) const {
  const fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

std::string TempTree::Read(const std::string &relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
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
