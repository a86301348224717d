// The built program as a user runs it, one folder per case under
// tests/cli/cases: `args` (one argument a line; @CASE@ stands for the case's
// folder, where a batch file of the case lies), `host` (a fixture host under
// tests/fixtures/hosts; absent for an empty root), `env` (optional NAME=value
// lines), and the expected `stdout`, `stderr` (the host root written as
// `@HOST@`) and `status`. An optional
// `about` says why the case is there.
// The table of messages (tests/cli/messages.tsv) holds one more command line
// a row, as its test below says.
//
// UPDATE_GOLDEN=1 rewrites the expected files and rows from what the program
// printed, for review in the diff.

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

// The environment of a run on root, settings (NAME=value) added.
std::vector<std::string> Environment(const fs::path &root, const std::vector<std::string> &settings) {
  std::vector<std::string> env = {"RIVIVODOZ_SYSROOT=" + root.string(), "RIVIVODOZ_TPM_TCTI=", "COLUMNS=80",
                                  std::string("RIVIVODOZ_PCI_IDS=") + RIVIVODOZ_FIXTURE_PCI_IDS,
                                  std::string("RIVIVODOZ_USB_IDS=") + RIVIVODOZ_FIXTURE_USB_IDS};
  for (const std::string &setting : settings) env.push_back(Expanded(setting));
  return env;
}

// A copy of the fixture host of that name; an empty root for none.
TempTree Host(const std::string &name) { return name.empty() ? TempTree() : TempTree::FromFixtureHost(name); }

TempTree Host(const fs::path &folder) {
  const std::vector<std::string> host = Lines(ReadOptional(folder / "host"));
  return Host(host.empty() ? std::string() : host.front());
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
  std::vector<std::string> args = Lines(ReadOptional(folder / "args"));
  for (std::string &arg : args)
    for (std::size_t at; (at = arg.find("@CASE@")) != std::string::npos;) arg.replace(at, 6, folder.string());
  auto result = RunProgram(args, Environment(host.Path(), Lines(ReadOptional(folder / "env"))));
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

// tests/cli/messages.tsv, the table of what the program says to each kind of
// fault: one command line a row, "STATUS<TAB>HOST<TAB>SETTINGS<TAB>WORDS<TAB>
// MESSAGE", "-" for no fixture host or no settings (NAME=value, separated by
// spaces), the words separated by spaces, and the one line the program writes
// on standard error ("" for none). Lines starting with "#" are comments.
std::vector<std::string> Fields(const std::string &line, char separator) {
  std::vector<std::string> fields;
  for (std::size_t start = 0; start <= line.size();) {
    const std::size_t end = std::min(line.find(separator, start), line.size());
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::vector<std::string> Optional(const std::string &field) {
  return field == "-" ? std::vector<std::string>() : Fields(field, ' ');
}

TEST(MessageTable, EachFaultGivesItsMessageAndStatus) {
  const fs::path table = fs::path(RIVIVODOZ_CLI_CASES).parent_path() / "messages.tsv";
  const char *update = std::getenv("UPDATE_GOLDEN");
  std::string updated;
  int rows = 0;
  for (std::string line : Lines(ReadOptional(table))) {
    if (line.empty() || line[0] == '#') {
      updated += line + "\n";
      continue;
    }
    std::vector<std::string> row = Fields(line, '\t');
    ASSERT_EQ(row.size(), 5u) << line;
    SCOPED_TRACE(row[3]);
    const TempTree host = Host(row[1] == "-" ? std::string() : row[1]);
    const auto result = RunProgram(Fields(row[3], ' '), Environment(host.Path(), Optional(row[2])));
    std::string message = Masked(result.err, host.Path());
    if (!message.empty() && message.back() == '\n') message.pop_back();
    EXPECT_EQ(message.find('\n'), std::string::npos) << "more than one line";
    if (update && std::string(update) == "1") {
      row[0] = std::to_string(result.status);
      row[4] = message;
    }
    EXPECT_EQ(std::to_string(result.status), row[0]);
    EXPECT_EQ(message, row[4]);
    updated += row[0] + "\t" + row[1] + "\t" + row[2] + "\t" + row[3] + "\t" + row[4] + "\n";
    ++rows;
  }
  EXPECT_GT(rows, 0) << table;
  if (update && std::string(update) == "1") Write(table, updated);
}

}  // namespace
