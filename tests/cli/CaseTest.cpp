// The built program as a user runs it, one folder per case under
// tests/cli/cases: `args` (one argument a line), `host` (a fixture host under
// tests/fixtures/hosts; absent for an empty root), `env` (optional NAME=value
// lines), and the expected `stdout`, `stderr` (the host root written as
// `@HOST@`) and `status`. An optional
// `about` says why the case is there.
//
// UPDATE_GOLDEN=1 rewrites the expected files from what the program printed,
// for review in the diff.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempTree.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::RunProgram;
using TestSupport::TempTree;

const fs::path kCases = RIVIVODOZ_CLI_CASES;

// Built paths a case's env may name, as they cannot be written in the file.
const std::pair<std::string, std::string> kPlaceholders[] = {
    {"@FAKE_PKCS11_MODULE@", RIVIVODOZ_FAKE_PKCS11_MODULE},
};

std::string ReadOptional(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Expanded(std::string line) {
  for (const auto &[name, value] : kPlaceholders)
    for (std::size_t at; (at = line.find(name)) != std::string::npos;) line.replace(at, name.size(), value);
  return line;
}

std::vector<std::string> Environment(const fs::path &folder, const fs::path &root) {
  std::vector<std::string> env = {"RIVIVODOZ_SYSROOT=" + root.string(), "RIVIVODOZ_TPM_TCTI=", "COLUMNS=80",
                                  std::string("RIVIVODOZ_PCI_IDS=") + RIVIVODOZ_FIXTURE_PCI_IDS,
                                  std::string("RIVIVODOZ_USB_IDS=") + RIVIVODOZ_FIXTURE_USB_IDS};
  for (const std::string &line : Lines(ReadOptional(folder / "env"))) env.push_back(Expanded(line));
  return env;
}

TempTree Host(const fs::path &folder) {
  const std::vector<std::string> host = Lines(ReadOptional(folder / "host"));
  return host.empty() ? TempTree() : TempTree::FromFixtureHost(host.front());
}

void Write(const fs::path &file, const std::string &text) { std::ofstream(file, std::ios::binary) << text; }

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(kCases)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CliCase : public ::testing::TestWithParam<std::string> {};

// The output with the case's host root, a new folder each run, written as
// "@HOST@".
std::string Masked(std::string text, const fs::path &root) {
  const std::string path = root.string();
  for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "@HOST@");
  return text;
}

TEST_P(CliCase, PrintsWhatItsFolderExpects) {
  const fs::path folder = kCases / GetParam();
  const TempTree host = Host(folder);
  auto result = RunProgram(Lines(ReadOptional(folder / "args")), Environment(folder, host.Path()));
  result.out = Masked(result.out, host.Path());
  result.err = Masked(result.err, host.Path());
  const std::string status = std::to_string(result.status) + "\n";
  if (const char *update = std::getenv("UPDATE_GOLDEN"); update && std::string(update) == "1") {
    Write(folder / "stdout", result.out);
    Write(folder / "stderr", result.err);
    Write(folder / "status", status);
  }
  EXPECT_EQ(result.out, ReadOptional(folder / "stdout"));
  EXPECT_EQ(result.err, ReadOptional(folder / "stderr"));
  EXPECT_EQ(status, ReadOptional(folder / "status"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliCase, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
