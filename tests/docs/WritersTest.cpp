// The document writers given small trees: what a plug-in's texts could hold
// that the formats must carry unharmed.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Documentation.h"
#include "kestrix/CallSpec.h"
#include "kestrix/Columns.h"
#include "support/Process.h"
#include "support/TempTree.h"

namespace {

using Kestrix::CallSpec::ParameterSpec;
using Kestrix::CallSpec::ParameterType;
using Rivivodoz::Docgen::ListedValues;

// The patterns that must list values are a bare or anchored alternation, with or without one group
// around it, whose words may hold hyphens and underscores.
TEST(ListedValues, TakesOnlyAPlainAlternationOfWords) {
  using Values = std::optional<std::vector<std::string>>;
  // Each pair is a pattern and what ListedValues must return for it. "^(a|b.c)$" fails on the dot,
  // "(a)|(b)" because each word has its own group, "^(a||b)$" on the empty alternative, and the
  // others on character classes, repetition or emptiness.
  const std::pair<std::string, Values> cases[] = {
      {"^(on|off|auto)$", Values({"on", "off", "auto"})},
      {"(high-performance|low_power)", Values({"high-performance", "low_power"})},
      {"yes|no", Values({"yes", "no"})},
      {"0x[0-9a-fA-F]+", std::nullopt},
      {"[0-9a-fA-F]{1,1024}", std::nullopt},
      {"^(a|b.c)$", std::nullopt},
      {"(a)|(b)", std::nullopt},
      {"^(a||b)$", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the pattern names the failing case in the test output.
  for (const auto &[pattern, values] : cases) EXPECT_EQ(ListedValues(pattern), values) << pattern;
}

// A command whose texts start with roff's control characters and hold its
// escape character.
class AwkwardCommand final : public Kestrix::AutoCli::Command {
 public:
  // The lines start with "." and "'" and hold a backslash, "\fB" and a hyphen, all of which roff
  // would otherwise read as requests, escapes or hyphenation marks.
  AwkwardCommand() { SetDescription(".TH looks like a request\n'br too\nback\\slash \\fB and -dash"); }
  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override {
    auto spec = Kestrix::CallSpec::InputSpec::New();
    auto mode = ParameterSpec::New("mode", ParameterType::Text);
    mode->SetDescription(".SH \"quoted\" mode");
    auto constraint = Kestrix::CallSpec::ParameterConstraint::New(Kestrix::CallSpec::ParameterConstraintType::Regex);
    // The anchored alternation is what ListedValues turns into "fast" and "slow", which the man
    // page shows as "One of: fast, slow." and bash completion offers for --mode.
    constraint->SetStringRegex("^(fast|slow)$");
    mode->SetConstraint(constraint);
    spec->AddParameter(mode);
    return spec;
  }
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override {
    return Kestrix::CallSpec::OutputSpec::New();
  }
  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &) override {}
};

Rivivodoz::Docgen::Documented AwkwardTree() {
  auto root = Kestrix::AutoCli::Namespace::New();
  // The namespace name ".odd" also begins with a roff control character.
  root->SubNamespace(".odd")->RegisterNamespaceNode(std::make_shared<AwkwardCommand>(), "cmd");
  return {root, Kestrix::AutoCli::GlobalOptionsHelp(), "1.2.3"};
}

TEST(ManPage, ShowsTextsAsWrittenWhateverRoffWouldReadInThem) {
  const TestSupport::TempTree folder;
  std::ostringstream page;
  Rivivodoz::Docgen::WriteManPage(AwkwardTree(), page);
  folder.Write("page.1", page.str());
  const std::string file = (folder.Path() / "page.1").string();
  // groff with -ww warns about everything and with -z prints nothing, so an empty error stream
  // means the page parses without any warning.
  EXPECT_EQ(TestSupport::RunCommand({"groff", "-ww", "-z", "-man", file}).err, "");
  // MANWIDTH=200 keeps man from wrapping lines, so that each sought text stays on one line.
  const auto rendered = TestSupport::RunCommand({"man", "-l", file}, {"MANWIDTH=200"});
  for (const char *text : {".odd cmd", ".TH looks like a request", "'br too", "back\\slash \\fB and -dash",
                           ".SH \"quoted\" mode", "One of: fast, slow.", "rivivodoz 1.2.3"})
    EXPECT_NE(rendered.out.find(text), std::string::npos) << text << "\n" << rendered.out;
}

// A command whose "Sensor" records, from a column table, hold "Limit"
// records; its fields' meanings start with roff's control characters.
using SensorColumns = Kestrix::AutoCli::Columns<const int>;

class SensorList final : public Kestrix::AutoCli::Command {
 public:
  static const SensorColumns &Sensors() {
    // The tables are function statics, so they are built once and "limits" outlives the "sensors"
    // table that refers to it.
    static const SensorColumns limits("Limit", {SensorColumns::Text("High").Means("'br the highest reading allowed.")});
    static const SensorColumns sensors(
        "Sensor", {SensorColumns::Text("Reading").Units("mV").Means(".SH \"last\" reading, back\\slash -dash."),
                   SensorColumns::Records("Limits", limits, [](const int &) {
                     // The page needs only the fields and their meanings, so the records never
                     // hold data.
                     return std::vector<int>();
                   }).Means("The limits set.")});
    return sensors;
  }
  SensorList() {
    SetDescription("List sensors.");
    Sensors().SetDefaults(*this);
  }
  std::shared_ptr<Kestrix::CallSpec::InputSpec> GetInputSpecInternal() override {
    return Kestrix::CallSpec::InputSpec::New();
  }
  std::shared_ptr<Kestrix::CallSpec::OutputSpec> GetOutputSpecInternal() override {
    auto spec = Kestrix::CallSpec::OutputSpec::New();
    // The output's root is a list of Sensor records, which gives the man page writer the fields to
    // document.
    spec->SetRootObject(Sensors().NewList());
    return spec;
  }
  void ExecuteInternal(const std::shared_ptr<Kestrix::CallSpec::Input> &,
                       const std::shared_ptr<Kestrix::CallSpec::Output> &) override {}
};

TEST(ManPage, ListsTheFieldsOfACommandsRecordsAsItsHelpDoes) {
  auto root = Kestrix::AutoCli::Namespace::New();
  root->SubNamespace("sensor")->RegisterNamespaceNode(std::make_shared<SensorList>(), "list");
  const TestSupport::TempTree folder;
  std::ostringstream page;
  Rivivodoz::Docgen::WriteManPage({root, Kestrix::AutoCli::GlobalOptionsHelp(), "1.2.3"}, page);
  folder.Write("page.1", page.str());
  const std::string file = (folder.Path() / "page.1").string();
  EXPECT_EQ(TestSupport::RunCommand({"groff", "-ww", "-z", "-man", file}).err, "");
  const std::string rendered = TestSupport::RunCommand({"man", "-l", file}, {"MANWIDTH=200"}).out;
  std::vector<std::size_t> places;
  // "In mV." is expected right after the meaning of Reading, from its Units.
  for (const char *text :
       {"sensor list", "Sensor fields:", "Reading", ".SH \"last\" reading, back\\slash -dash. In mV.", "Limits",
        "The limits set.", "Limit fields (items of Limits):", "High", "'br the highest reading allowed."}) {
    places.push_back(rendered.find(text));
    EXPECT_NE(places.back(), std::string::npos) << text << "\n" << rendered;
  }
  // The texts must appear in the order listed: Sensor's fields first, then the nested Limit fields
  // under their heading.
  EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << rendered;
}

TEST(BashCompletion, OffersTheValuesAPatternLists) {
  const TestSupport::TempTree folder;
  std::ostringstream script;
  Rivivodoz::Docgen::WriteBashCompletion(AwkwardTree(), script);
  folder.Write("rivivodoz", script.str());
  // The script sources the completion and fills COMP_WORDS as if "rivivodoz .odd cmd --mode " had
  // been typed, with COMP_CWORD 4 naming the empty word at the cursor. It then calls _rivivodoz
  // and prints COMPREPLY.
  const std::string driver =
      "source \"$1\"; COMP_WORDS=(rivivodoz .odd cmd --mode ''); COMP_CWORD=4; _rivivodoz; echo \"${COMPREPLY[*]}\"";
  // After the script, "bash" becomes $0 and the script's path becomes $1.
  const auto result = TestSupport::RunCommand({"bash", "-c", driver, "bash", (folder.Path() / "rivivodoz").string()});
  EXPECT_EQ(result.out, "fast slow\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
