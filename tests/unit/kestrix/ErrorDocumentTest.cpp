// Errors as programs read them: with a machine format, one document of that
// format on standard error and nothing on standard output.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestTree.h"
#include "kestrix/MetaObj.h"

namespace KestrixTest {
namespace {

using Kestrix::AutoCli::kExitCommandFailed;
using Kestrix::AutoCli::kExitUsage;
using Tarsel::ErrorKind;

// Markup, a quote, a comma, a line feed, an escape sequence and a byte that
// is not UTF-8: what each format must keep valid.
const char kHostileMessage[] = "Caf\xc3\xa9 \"<a&b>\", line\nnext \x1b[2J\xff";

// The show command both sets a result and reports a Busy error, so each run exits with
// kExitCommandFailed; machine formats then leave standard output empty, while the simple format
// still prints the result.
Tree FailingTree() {
  Tree tree;
  tree.show->body = [](const Input &, Output &output) {
    output.SetRootObject(Kestrix::MetaObj::MetaBool::New(true));
    output.AddErrorMessage(kHostileMessage, ErrorKind::Busy);
  };
  return tree;
}

TEST(ErrorDocument, JsonIsOneObjectListingEachErrorWithItsKind) {
  const Tree tree = FailingTree();
  const RunResult result = RunLine(tree.root, {"--formatter", "json", "host", "show"});
  EXPECT_EQ(result.status, kExitCommandFailed);
  EXPECT_EQ(result.out, "");
  const auto document = nlohmann::json::parse(result.err);
  EXPECT_EQ(document, nlohmann::json::parse(R"({"errors": [{"message": "Café \"<a&b>\", line\nnext \u001b[2J\ufffd",
                                                            "kind": "busy"}]})"));
}

TEST(ErrorDocument, XmlKeyvalueAndCsvWriteItAsTheyWriteAResult) {
  // The error becomes a list of Error records inside an Errors record and goes through the
  // ordinary renderer. XML swaps the escape byte and the bad byte for the three-byte replacement
  // mark, keyvalue writes them and the line feed as backslash escapes, and csv quotes its one cell
  // and doubles the quotes in it.
  const std::pair<const char *, std::string> cases[] = {
      {"xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<output>\n"
       "  <structure typeName=\"Errors\">\n"
       "    <field name=\"errors\">\n"
       "      <list type=\"structure\">\n"
       "        <structure typeName=\"Error\">\n"
       "          <field name=\"message\"><string>Caf\xc3\xa9 &quot;&lt;a&amp;b&gt;&quot;, line\n"
       "next \xef\xbf\xbd[2J\xef\xbf\xbd</string></field>\n"
       "          <field name=\"kind\"><string>busy</string></field>\n"
       "        </structure>\n"
       "      </list>\n"
       "    </field>\n"
       "  </structure>\n"
       "</output>\n"},
      {"keyvalue",
       "Errors.errors[0].message.string=Caf\xc3\xa9 \"<a&b>\", line\\nnext \\x1b[2J\\xff\n"
       "Errors.errors[0].kind.string=busy\n"},
      {"csv", "message,kind\n\"Caf\xc3\xa9 \"\"<a&b>\"\", line\nnext \\x1b[2J\\xff\",busy\n"},
  };
  const Tree tree = FailingTree();
  for (const auto &[format, expected] : cases) {
    SCOPED_TRACE(format);
    const RunResult result = RunLine(tree.root, {"--formatter", format, "host", "show"});
    EXPECT_EQ(result.status, kExitCommandFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected);
  }
}

TEST(ErrorDocument, CoversRefusedCommandLinesAndLeavesTextFormatsPlain) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Refused command lines exit with kExitUsage and report kind invalid. A machine format is used
  // only if --formatter was read before parsing stopped.
  const std::vector<Case> cases = {
      {{"--formatter", "json", "host", "show", "--bogus"},
       kExitUsage,
       "",
       R"({"errors":[{"message":"unknown parameter '--bogus' for 'host show'","kind":"invalid"}]})"},
      {{"--formatter", "json", "host", "shw"},
       kExitUsage,
       "",
       R"json({"errors":[{"message":"unknown namespace or command 'shw' under 'host' (did you mean: show?)",
                     "kind":"invalid"}]})json"},
      // Options after a bad parameter are still read.
      {{"host", "show", "--bogus", "--formatter", "json"},
       kExitUsage,
       "",
       R"({"errors":[{"message":"unknown parameter '--bogus' for 'host show'","kind":"invalid"}]})"},
      // Nothing names a machine format before the fault: plain lines.
      {{"host", "shw", "--bogus", "--formatter", "json"},
       kExitUsage,
       "",
       "prog: unknown namespace or command 'shw' under 'host' (did you mean: show?)\n"},
      {{"--formatter", "simple", "host", "show"},
       kExitCommandFailed,
       "true\n",
       "Caf\xc3\xa9 \"<a&b>\", line\\x0anext \\x1b[2J\\xff\n"},
  };
  const Tree tree = FailingTree();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult result = RunLine(tree.root, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    // Expected JSON starts with a brace and is compared as parsed values; plain lines are compared
    // byte for byte.
    if (c.err.front() == '{')
      EXPECT_EQ(nlohmann::json::parse(result.err), nlohmann::json::parse(c.err));
    else
      EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace KestrixTest
