#pragma once
// A scratch folder for one test, removed with it, and scoped settings.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace TestSupport {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree &) = delete;
  TempTree &operator=(const TempTree &) = delete;

  // A copy of tests/fixtures/hosts/<name>, links kept, as a new TempTree.
  static TempTree FromFixtureHost(const std::string &name);

  const std::filesystem::path &Path() const { return path_; }
  void Write(const std::string &relative, const std::string &content) const;
  std::string Read(const std::string &relative) const;
  // Every file by its relative path, with its content: to show that a
  // refused change left the tree as it was.
  std::map<std::string, std::string> Contents() const;

  TempTree(TempTree &&other) noexcept;

 private:
  std::filesystem::path path_;
};

// tests/fixtures/hosts/<name>, for tests that only read it.
std::filesystem::path FixtureHost(const std::string &name);

// The content of a file under tests/fixtures.
std::string ReadFixture(const std::string &relative);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points the host library at root (RIVIVODOZ_SYSROOT) for the life of the
// object, then restores the setting.
class ScopedHost {
 public:
  explicit ScopedHost(const std::filesystem::path &root) : setting_("RIVIVODOZ_SYSROOT", root.string()) {}

 private:
  ScopedEnv setting_;
};

}  // namespace TestSupport
