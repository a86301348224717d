#pragma once
// Processors played from scripts: a query function that answers from lines
// written by hand or read from a CPUID dump, and records what it was asked.

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cpuidInfo/CpuidInfo.h"
#include "support/CpuidOnCpu.h"

inline bool operator==(const CpuidInfoNode &a, const CpuidInfoNode &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
void PrintTo(const CpuidInfoNode &node, std::ostream *out);

namespace CpuidTest {

using Key = std::pair<std::uint32_t, std::uint32_t>;  // leaf, subleaf

struct Registers {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool operator==(const Registers &) const = default;
};
void PrintTo(const Registers &registers, std::ostream *out);

// One answer; a line without a subleaf answers every subleaf of its leaf.
struct ScriptLine {
  std::uint32_t leaf;
  std::optional<std::uint32_t> subleaf;
  Registers answer;
};

// A CPU: the first matching line answers; anything not listed answers zeros.
using Script = std::vector<ScriptLine>;

Registers AnswerOf(const Script &script, std::uint32_t leaf, std::uint32_t subleaf);

// tests/fixtures/cpuid/<dump>/<cpu>, e.g. ReadDump("Intel-Skylake-2xXeon6140", "pu0").
Script ReadDump(const std::string &dump, const std::string &cpu);

// The CPUs that ScriptedQuery answers for while this object lives; an inner
// one answers until it goes. CPU i answers with key 100 + i unless keys are
// given.
class ScriptedCpus {
 public:
  explicit ScriptedCpus(std::vector<Script> cpus, std::vector<std::uint64_t> keys = {});
  ~ScriptedCpus();
  ScriptedCpus(const ScriptedCpus &) = delete;
  ScriptedCpus &operator=(const ScriptedCpus &) = delete;

  // Runs after the answers are filled in; its result is the query function's.
  std::function<bool(CpuidInfoQuery &)> tamper;

  // Every (leaf, subleaf) asked, in order.
  const std::vector<Key> &Asked() const { return asked_; }

  bool Answer(CpuidInfoQuery &query);

 private:
  std::vector<Script> cpus_;
  std::vector<std::uint64_t> keys_;
  std::vector<Key> asked_;
  ScriptedCpus *outer_;
};

// Log lines of the library, captured while this object lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<std::string> lines;

 private:
  std::function<void(const std::string &)> previous_;
};

// The query function that answers for the current ScriptedCpus.
bool ScriptedQuery(CpuidInfoQuery *query);

using TestSupport::Walk;
Registers RegistersOf(const CpuidInfoNode &node);
std::vector<Key> KeysOf(const std::vector<CpuidInfoNode> &nodes);

// Leaves with how many subleaves each (from 0): {{0x4, 3}} is 4/0, 4/1, 4/2.
std::vector<Key> Subleaves(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &leaves);
// Subleaves first to last of one leaf.
std::vector<Key> SubleafRun(std::uint32_t leaf, std::uint32_t first, std::uint32_t last);
// Subleaf 0 of every leaf from first to last.
std::vector<Key> LeafRun(std::uint32_t first, std::uint32_t last);
std::vector<Key> Joined(std::initializer_list<std::vector<Key>> parts);

}  // namespace CpuidTest
