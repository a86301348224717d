// `hardware cpu cpuid raw list` as a user runs it on this machine: a table of
// every leaf of CPU 0 with each value as 0x and eight hexadecimal digits.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/CpuidOnCpu.h"
#include "support/Process.h"

namespace {

using TestSupport::RunProgram;

// Runs the program's raw cpuid list for CPU 0 and compares its text with the leaves that
// TestSupport::CpuidNodesOn(0) reads directly. Lines and Words split the output on newlines and
// whitespace, so column widths and padding do not matter, and Hex builds each expected value in
// the form the program prints. A second test checks that an unknown CPU id is refused with a
// message and status 1, and that nothing goes to standard output.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Sixteen bytes hold "0x", eight digits and the terminating zero; for example, 10 becomes
// "0x0000000a", and the lowercase digits must match the program's.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

TEST(CpuidCli, PrintsEveryLeafOfTheCpuAsHexadecimalWords) {
  const auto result = RunProgram({"hardware", "cpu", "cpuid", "raw", "list", "--cpu", "0"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = Lines(result.out);
  const std::vector<CpuidInfoNode> nodes = TestSupport::CpuidNodesOn(0);
  // Two lines come before the rows, one per leaf: the header checked next and a line the loop
  // skips by reading lines[i + 2].
  ASSERT_EQ(lines.size(), nodes.size() + 2);
  EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"Leaf", "Subleaf", "EAX", "EBX", "ECX", "EDX"}));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const CpuidInfoNode &node = nodes[i];
    EXPECT_EQ(Words(lines[i + 2]), (std::vector<std::string>{Hex(node.leaf), Hex(node.subleaf), Hex(node.eax),
                                                             Hex(node.ebx), Hex(node.ecx), Hex(node.edx)}));
  }
}

TEST(CpuidCli, ACpuThatCannotBeChosenIsAnError) {
  const auto result = RunProgram({"hardware", "cpu", "cpuid", "raw", "list", "-c", "5000"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Cannot find a CPU with ID 5000 (try: rivivodoz hardware cpu list).\n");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
