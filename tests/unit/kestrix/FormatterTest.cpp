// The "simple", "table" and "json" renderers and the rendering hints.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

#include "kestrix/Formatter.h"
#include "kestrix/MetaObj.h"

namespace KestrixTest {
namespace {

using Kestrix::Format::FindFormatter;
using Kestrix::Format::FormatInteger;
using Kestrix::Format::OutputParameters;
using Kestrix::MetaObj::MetaInt;
using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaObject;
using Kestrix::MetaObj::MetaString;
using Kestrix::MetaObj::MetaStruct;
using Kestrix::MetaObj::MetaType;

using Hints = std::vector<std::pair<std::string, std::string>>;

std::string Render(const std::string &formatter, const MetaObject &root, const Hints &hints = {}, unsigned width = 0) {
  OutputParameters parameters;
  for (const auto &[key, value] : hints) parameters.Set(key, value);
  parameters.Validate();
  const Kestrix::Format::Formatter *found = FindFormatter(formatter);
  if (!found) throw std::invalid_argument("no formatter " + formatter);
  std::ostringstream out;
  found->Render(root, {parameters, width}, out);
  return out.str();
}

std::shared_ptr<MetaStruct> Machine(const std::string &name, std::int64_t id, std::int64_t memory, bool running,
                                    const std::vector<std::string> &tags, const std::string &path, std::int64_t size) {
  auto machine = MetaStruct::New("VM");
  machine->SetField("Name", name);
  machine->SetField("Id", id);
  machine->SetField("Memory", memory);
  machine->SetField("Running", running);
  auto tagList = MetaList::New(MetaType::String);
  tagList->AddAll(tags);
  machine->SetField("Tags", tagList);
  auto disk = MetaStruct::New("Disk");
  disk->SetField("Path", path);
  disk->SetField("Size", size);
  machine->SetField("Disk", disk);
  return machine;
}

std::shared_ptr<MetaStruct> Web() {
  return Machine("web", 42, 2048, true, {"prod", "eu"}, "/img/web.qcow2", 10737418240);
}

std::shared_ptr<MetaList> Machines(bool withItems = true) {
  auto list = MetaList::New(MetaType::Struct, Machine("", 0, 0, false, {}, "", 0));
  if (withItems) {
    list->Add(Web());
    list->Add(Machine("db", 7, 4096, false, {}, "/img/db.qcow2", 21474836480));
  }
  return list;
}

const Hints kAllHints = {
    {"fields:VM", "Id,Disk,Name"}, {"header:VM", "Machine %Name% (%Id%)"},
    {"printf:VM.Id", "%04x"},      {"units:Disk.Size", "Bytes"},
    {"printf:Disk.Size", "%#x"},   {"units:VM.Memory", "MiB"},
};

// ---- printf formats --------------------------------------------------------

TEST(FormatInteger, AppliesOneIntegerConversion) {
  struct Case {
    std::string format;
    std::int64_t value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"%d", -5, "-5"},
      {"%i", 42, "42"},
      {"%04x", 42, "002a"},
      {"%#x", 42, "0x2a"},
      {"%#X", 255, "0XFF"},
      {"%o", 8, "10"},
      {"%x", -1, "ffffffffffffffff"},
      {"%u", -1, "18446744073709551615"},
      {"%d", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"%5d|", 42, "   42|"},
      {"%-5d|", 42, "42   |"},
      {"%+d", 42, "+42"},
      {"%.3d", 7, "007"},
      {"%hhd", 300, "300"},  // the length modifier is replaced, never narrows
      {"%lx", 4294967296, "100000000"},
      {"%jd", 9, "9"},
      {"100%% of %d%%", 3, "100% of 3%"},
      {"id=%d", 1, "id=1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatInteger(c.format, c.value), c.expected);
  }
}

TEST(FormatInteger, RefusesEveryOtherFormat) {
  for (const std::string format : {"", "Id", "%", "%%", "%s", "%c", "%f", "%p", "%n", "%*d", "%.*d", "%d%d", "%d %s",
                                   "%1000d", "%.1000d", "%Lf", "%'d"}) {
    SCOPED_TRACE(format);
    EXPECT_THROW(FormatInteger(format, 1), std::invalid_argument);
    OutputParameters parameters;
    parameters.Set("printf:VM.Id", format);
    EXPECT_THROW(parameters.Validate(), std::invalid_argument);
  }
}

TEST(FormatInteger, KeepsLongTextAroundTheConversion) {
  const std::string prefix(300, 'p'), suffix(900, 's');
  const std::string text = FormatInteger(prefix + "%999d" + suffix, 5);
  EXPECT_EQ(text, prefix + std::string(998, ' ') + "5" + suffix);
}

// ---- simple ----------------------------------------------------------------

TEST(SimpleFormatter, RendersEveryFieldInOrderWithNestedValuesIndented) {
  EXPECT_EQ(Render("simple", *Web()),
            "Name: web\n"
            "Id: 42\n"
            "Memory: 2048\n"
            "Running: true\n"
            "Tags:\n"
            "   prod\n"
            "   eu\n"
            "Disk:\n"
            "   Path: /img/web.qcow2\n"
            "   Size: 10737418240\n");
}

TEST(SimpleFormatter, AppliesFieldsHeaderPrintfAndUnits) {
  EXPECT_EQ(Render("simple", *Web(), kAllHints),
            "Machine web (002a)\n"
            "   Id: 002a\n"
            "   Disk:\n"
            "      Path: /img/web.qcow2\n"
            "      Size: 0x280000000 Bytes\n"
            "   Name: web\n");
}

TEST(SimpleFormatter, HeaderTemplateUsesFormattedFieldsAndKeepsOtherPercents) {
  Hints hints = {{"header:VM", "%Memory% = 100% of %Nope% %Name%"}, {"units:VM.Memory", "MiB"}, {"fields:VM", "Name"}};
  EXPECT_EQ(Render("simple", *Web(), hints),
            "2048 MiB = 100% of %Nope% web\n"
            "   Name: web\n");
}

TEST(SimpleFormatter, ShowHeaderFalseDropsTheHeading) {
  Hints hints = kAllHints;
  hints.emplace_back("show-header", "false");
  EXPECT_EQ(Render("simple", *Web(), hints),
            "Id: 002a\n"
            "Disk:\n"
            "   Path: /img/web.qcow2\n"
            "   Size: 0x280000000 Bytes\n"
            "Name: web\n");
}

TEST(SimpleFormatter, SeparatesRecordsOfAListByABlankLine) {
  const Hints hints = {{"fields:VM", "Name,Tags,Nope"}, {"header:VM", "VM %Id%"}};
  EXPECT_EQ(Render("simple", *Machines(), hints),
            "VM 42\n"
            "   Name: web\n"
            "   Tags:\n"
            "      prod\n"
            "      eu\n"
            "\n"
            "VM 7\n"
            "   Name: db\n"
            "   Tags:\n");
  EXPECT_EQ(Render("simple", *Machines(false), hints), "");
}

TEST(SimpleFormatter, RendersScalarsAndStringLists) {
  auto list = MetaList::New(MetaType::String);
  list->AddAll({"a", "b"});
  EXPECT_EQ(Render("simple", *list), "a\nb\n");
  EXPECT_EQ(Render("simple", *MetaString::New("one\ntwo\n")), "one\ntwo\n");
  EXPECT_EQ(Render("simple", *MetaInt::New(-3)), "-3\n");

  // Later lines of a multi-line value keep the indent of the first.
  auto record = MetaStruct::New("R");
  auto inner = MetaStruct::New("I");
  inner->SetField("Text", "one\ntwo");
  record->SetField("Inner", inner);
  EXPECT_EQ(Render("simple", *record), "Inner:\n   Text: one\n   two\n");
}

// ---- table -----------------------------------------------------------------

TEST(TableFormatter, RendersOneRowPerRecordUnderColumnNames) {
  EXPECT_EQ(Render("table", *Machines()),
            "Name  Id  Memory  Running  Tags      Disk\n"
            "----  --  ------  -------  --------  ---------------------------\n"
            "web   42  2048    true     prod, eu  /img/web.qcow2, 10737418240\n"
            "db    7   4096    false              /img/db.qcow2, 21474836480\n");
  // A single record is a table of one row.
  EXPECT_EQ(Render("table", *Web(), {{"fields:VM", "Name,Id"}}),
            "Name  Id\n"
            "----  --\n"
            "web   42\n");
}

TEST(TableFormatter, AppliesFieldsPrintfAndUnits) {
  const Hints hints = {{"fields:VM", " Id , Name,Memory,Nope,Disk"},
                       {"printf:VM.Id", "%#x"},
                       {"units:VM.Memory", "MiB"},
                       {"fields:Disk", "Size"},
                       {"printf:Disk.Size", "%x"},
                       {"units:Disk.Size", "Bytes"}};
  EXPECT_EQ(Render("table", *Machines(), hints),
            "Id    Name  Memory    Nope  Disk\n"
            "----  ----  --------  ----  ---------------\n"
            "0x2a  web   2048 MiB        280000000 Bytes\n"
            "0x7   db    4096 MiB        500000000 Bytes\n");
}

TEST(TableFormatter, ShowHeaderFalseSizesColumnsByTheRows) {
  const Hints hints = {{"fields:VM", "Id,Name,Memory"}, {"show-header", "false"}, {"header:VM", "VM %Name%"}};
  EXPECT_EQ(Render("table", *Machines(), hints),
            "42  web  2048\n"
            "7   db   4096\n");
}

TEST(TableFormatter, EmptyListPrintsOnlyTheHeader) {
  EXPECT_EQ(Render("table", *Machines(false), {{"fields:VM", "Name,Id"}}),
            "Name  Id\n"
            "----  --\n");
  EXPECT_EQ(Render("table", *Machines(false), {{"fields:VM", "Name,Id"}, {"show-header", "false"}}), "");
}

// A list of "Note" records with a Name and a Text field.
std::shared_ptr<MetaList> Notes(const std::vector<std::pair<std::string, std::string>> &rows) {
  auto list = MetaList::New(MetaType::Struct, MetaStruct::New("Note"));
  for (const auto &[name, text] : rows) {
    auto note = MetaStruct::New("Note");
    note->SetField("Name", name);
    note->SetField("Text", text);
    list->Add(note);
  }
  return list;
}

TEST(TableFormatter, WrapsTheLastColumnToTheTerminalWidth) {
  const auto list = Notes({{"web", "the quick brown fox jumps over the lazy dog"},
                           {"db", "abcdefghijklmnopqrstuvwxyz0123 short"},
                           {"dns", "fits"}});
  const Hints hints = {{"fields:Note", "Name,Text"}, {"wrap-last", "true"}};
  // Name is 4 wide, so Text starts at column 6 and gets 30 - 6 = 24 columns.
  EXPECT_EQ(Render("table", *list, hints, 30),
            "Name  Text\n"
            "----  ------------------------\n"
            "web   the quick brown fox\n"
            "      jumps over the lazy dog\n"
            "db    abcdefghijklmnopqrstuvwx\n"
            "      yz0123 short\n"
            "dns   fits\n");
  // Never narrower than ten columns.
  EXPECT_EQ(Render("table", *list, hints, 8),
            "Name  Text\n"
            "----  ----------\n"
            "web   the quick\n"
            "      brown fox\n"
            "      jumps over\n"
            "      the lazy\n"
            "      dog\n"
            "db    abcdefghij\n"
            "      klmnopqrst\n"
            "      uvwxyz0123\n"
            "      short\n"
            "dns   fits\n");
  // No wrapping without the hint, or when output is not a terminal.
  const std::string unwrapped =
      "Name  Text\n"
      "----  -------------------------------------------\n"
      "web   the quick brown fox jumps over the lazy dog\n"
      "db    abcdefghijklmnopqrstuvwxyz0123 short\n"
      "dns   fits\n";
  EXPECT_EQ(Render("table", *list, {{"fields:Note", "Name,Text"}}, 30), unwrapped);
  EXPECT_EQ(Render("table", *list, hints, 0), unwrapped);
}

TEST(TableFormatter, CountsColumnsInCharactersNotBytes) {
  const auto list =
      Notes({{"caf\xc3\xa9", "\xc3\xa9t\xc3\xa9 \xc3\xa0 la plage d'\xc3\xa9t\xc3\xa9"},
             {"ab",
              "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
              "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"}});
  const Hints hints = {{"fields:Note", "Name,Text"}, {"wrap-last", "true"}};
  // Twelve euro signs are cut after ten characters, never inside one.
  EXPECT_EQ(Render("table", *list, hints, 16),
            "Name  Text\n"
            "----  ----------\n"
            "caf\xc3\xa9  \xc3\xa9t\xc3\xa9 \xc3\xa0 la\n"
            "      plage\n"
            "      d'\xc3\xa9t\xc3\xa9\n"
            "ab    \xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
            "\xe2\x82\xac\xe2\x82\xac\n"
            "      \xe2\x82\xac\xe2\x82\xac\n");
}

TEST(TableFormatter, FallsBackToSimpleForOtherRoots) {
  auto list = MetaList::New(MetaType::String);
  list->AddAll({"a", "b"});
  EXPECT_EQ(Render("table", *list), "a\nb\n");
  EXPECT_EQ(Render("table", *MetaString::New("text")), "text\n");
}

// ---- json ------------------------------------------------------------------

const char kWebJson[] =
    "{\n"
    "  \"Name\": \"web\",\n"
    "  \"Id\": 42,\n"
    "  \"Memory\": 2048,\n"
    "  \"Running\": true,\n"
    "  \"Tags\": [\n"
    "    \"prod\",\n"
    "    \"eu\"\n"
    "  ],\n"
    "  \"Disk\": {\n"
    "    \"Path\": \"/img/web.qcow2\",\n"
    "    \"Size\": 10737418240\n"
    "  }\n"
    "}\n";

TEST(JsonFormatter, KeepsFieldOrderAndTypesAndIgnoresHints) {
  EXPECT_EQ(Render("json", *Web()), kWebJson);
  Hints hints = kAllHints;
  hints.emplace_back("show-header", "false");
  hints.emplace_back("wrap-last", "true");
  EXPECT_EQ(Render("json", *Web(), hints, 20), kWebJson);
}

TEST(JsonFormatter, RendersListsAndScalars) {
  EXPECT_EQ(Render("json", *Machines(false)), "[]\n");
  EXPECT_EQ(Render("json", *MetaStruct::New("Empty")), "{}\n");
  EXPECT_EQ(Render("json", *MetaInt::New(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808\n");
  auto list = MetaList::New(MetaType::Struct, MetaStruct::New("P"));
  auto item = MetaStruct::New("P");
  item->SetField("On", false);
  item->SetField("N", -1);
  list->Add(item);
  EXPECT_EQ(Render("json", *list),
            "[\n"
            "  {\n"
            "    \"On\": false,\n"
            "    \"N\": -1\n"
            "  }\n"
            "]\n");
}

TEST(JsonFormatter, EscapesTextAndReplacesInvalidUtf8) {
  auto record = MetaStruct::New("T");
  record->SetField("Quote", "say \"hi\"\\");
  record->SetField("Control", "a\nb\t\x01");
  record->SetField("Unicode", "caf\xc3\xa9");
  record->SetField("Bad",
                   "ok\xff"
                   "end");
  record->SetField("Cut", "x\xe2\x82");
  std::string text;
  ASSERT_NO_THROW(text = Render("json", *record));
  EXPECT_EQ(text,
            "{\n"
            "  \"Quote\": \"say \\\"hi\\\"\\\\\",\n"
            "  \"Control\": \"a\\nb\\t\\u0001\",\n"
            "  \"Unicode\": \"caf\xc3\xa9\",\n"
            "  \"Bad\": \"ok\xef\xbf\xbd"
            "end\",\n"
            "  \"Cut\": \"x\xef\xbf\xbd\"\n"
            "}\n");
}

}  // namespace
}  // namespace KestrixTest
