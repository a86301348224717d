// The renderers ("simple", "table" and the machine formats "json", "xml",
// "csv", "keyvalue") and the rendering hints.

#include <gtest/gtest.h>

#include <algorithm>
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
using Kestrix::MetaObj::MetaBool;
using Kestrix::MetaObj::MetaInt;
using Kestrix::MetaObj::MetaList;
using Kestrix::MetaObj::MetaObject;
using Kestrix::MetaObj::MetaString;
using Kestrix::MetaObj::MetaStruct;
using Kestrix::MetaObj::MetaType;

using Hints = std::vector<std::pair<std::string, std::string>>;

// Builds the OutputParameters straight from the pairs, looks the renderer up by name and renders
// into a string. A width of 0 stands for output that is not a terminal, so wrapping stays off. An
// unknown formatter name throws std::invalid_argument instead of using a null pointer.
std::string Render(const std::string &formatter, const MetaObject &root, const Hints &hints = {}, unsigned width = 0) {
  OutputParameters parameters;
  // Unchecked on purpose: renderers must bear hints that name nothing.
  for (const auto &[key, value] : hints) parameters.Set(key, value);
  const Kestrix::Format::Formatter *found = FindFormatter(formatter);
  if (!found) throw std::invalid_argument("no formatter " + formatter);
  std::ostringstream out;
  found->Render(root, {parameters, width}, out);
  return out.str();
}

// Fields go in the order Name, Id, Memory, Running, Tags, Disk, which every order-keeping
// expectation below relies on. Disk is a nested record, so nested rendering and the Disk hints
// have something to act on.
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
  // 10737418240 is 0x280000000, the text the %#x hint on Disk.Size yields in the expected outputs.
  return Machine("web", 42, 2048, true, {"prod", "eu"}, "/img/web.qcow2", 10737418240);
}

std::shared_ptr<MetaList> Machines(bool withItems = true) {
  // The empty VM passed at creation is the list's prototype, so renderers still know the columns
  // when the list has no items: table and csv print their header for Machines(false).
  auto list = MetaList::New(MetaType::Struct, Machine("", 0, 0, false, {}, "", 0));
  if (withItems) {
    list->Add(Web());
    list->Add(Machine("db", 7, 4096, false, {}, "/img/db.qcow2", 21474836480));
  }
  return list;
}

// Together these select and reorder VM fields, add a heading template, print Id in hex and add
// units; Memory's unit shows only where Memory itself is rendered.
const Hints kAllHints = {
    {"fields:VM", "Id,Disk,Name"}, {"header:VM", "Machine %Name% (%Id%)"},
    {"printf:VM.Id", "%04x"},      {"units:Disk.Size", "Bytes"},
    {"printf:Disk.Size", "%#x"},   {"units:VM.Memory", "MiB"},
};

// Machine formats show the same output whatever the hints and terminal width.
void ExpectIgnoresHints(const std::string &formatter, const MetaObject &root) {
  // Adds the remaining hints and a width of 20, so a machine format that reacted to any hint or to
  // the width would differ from the hint-free render at width 0.
  Hints hints = kAllHints;
  hints.emplace_back("show-header", "false");
  hints.emplace_back("wrap-last", "true");
  hints.emplace_back("fields:Disk", "Size");
  EXPECT_EQ(Render(formatter, root, hints, 20), Render(formatter, root));
}

// A record whose field holds a list of records.
std::shared_ptr<MetaStruct> Host() {
  // The prototype is a Disk record with no fields; only the items carry Path and Size.
  auto disks = MetaList::New(MetaType::Struct, MetaStruct::New("Disk"));
  for (const auto &[path, size] : {std::pair{"/a", 1}, std::pair{"/b", 2}}) {
    auto disk = MetaStruct::New("Disk");
    disk->SetField("Path", path);
    disk->SetField("Size", size);
    disks->Add(disk);
  }
  auto host = MetaStruct::New("Host");
  host->SetField("Name", "h1");
  host->SetField("Disks", disks);
  return host;
}

// ---- printf formats --------------------------------------------------------

TEST(FormatInteger, AppliesOneIntegerConversion) {
  struct Case {
    std::string format;
    std::int64_t value;
    std::string expected;
  };
  // Each case formats the full int64 value: %x and %u of -1 show all 64 bits, the int64 minimum
  // survives %d, and flags, width and precision carry through, as 42 under %04x gives 002a.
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
  // The list covers no conversion, a lone or doubled percent, non-integer conversions, star width
  // or precision, two conversions, width or precision of 1000 and other flags. The same text must
  // also fail Validate as a printf hint for VM.Id, so it is refused before rendering.
  for (const std::string format : {"", "Id", "%", "%%", "%s", "%c", "%f", "%p", "%n", "%*d", "%.*d", "%d%d", "%d %s",
                                   "%1000d", "%.1000d", "%Lf", "%'d"}) {
    SCOPED_TRACE(format);
    EXPECT_THROW(FormatInteger(format, 1), std::invalid_argument);
    OutputParameters parameters;
    parameters.Set("printf:VM.Id", format);
    EXPECT_THROW(parameters.Validate(Web().get()), std::invalid_argument);
  }
}

TEST(FormatInteger, KeepsLongTextAroundTheConversion) {
  // A width of 999 is accepted, unlike 1000 above, and the 300 and 900 characters around it come
  // through whole: 998 spaces plus the digit 5 fill the width.
  const std::string prefix(300, 'p'), suffix(900, 's');
  const std::string text = FormatInteger(prefix + "%999d" + suffix, 5);
  EXPECT_EQ(text, prefix + std::string(998, ' ') + "5" + suffix);
}

// ---- simple ----------------------------------------------------------------

TEST(SimpleFormatter, RendersEveryFieldInOrderWithNestedValuesIndented) {
  // Without hints each field prints as name, colon, value in field order; list items and the
  // nested record's fields go on their own lines, three spaces deeper.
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
  // With a header:VM template the heading comes first and the fields indent by three. fields:VM
  // picks Id, Disk and Name in that order, printf turns 42 into 002a and Size into 0x280000000
  // followed by its unit, and Memory's unit has no effect because Memory is not listed.
  EXPECT_EQ(Render("simple", *Web(), kAllHints),
            "Machine web (002a)\n"
            "   Id: 002a\n"
            "   Disk:\n"
            "      Path: /img/web.qcow2\n"
            "      Size: 0x280000000 Bytes\n"
            "   Name: web\n");
}

TEST(SimpleFormatter, HeaderTemplateUsesFormattedFieldsAndKeepsOtherPercents) {
  // The template uses the formatted Memory value, 2048 MiB, though fields:VM lists only Name; the
  // unknown %Nope% and the lone percent in 100% stay as written.
  Hints hints = {{"header:VM", "%Memory% = 100% of %Nope% %Name%"}, {"units:VM.Memory", "MiB"}, {"fields:VM", "Name"}};
  EXPECT_EQ(Render("simple", *Web(), hints),
            "2048 MiB = 100% of %Nope% web\n"
            "   Name: web\n");
}

TEST(SimpleFormatter, ShowHeaderFalseDropsTheHeading) {
  // Without the heading the fields move back to column 0, while fields, printf and units still
  // apply.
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
  // Nope names no field and is skipped here. The template uses Id though fields does not list it.
  // db has no tags, so its Tags line has nothing under it, and no blank line follows the last
  // record.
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
  // An empty list prints nothing in simple, unlike table and csv, which still print a header.
  EXPECT_EQ(Render("simple", *Machines(false), hints), "");
}

TEST(SimpleFormatter, RendersScalarsAndStringLists) {
  auto list = MetaList::New(MetaType::String);
  list->AddAll({"a", "b"});
  // A string that already ends in a line feed gets no extra one.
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
  // Each column is as wide as its widest cell or name, columns sit two spaces apart and dashes
  // match the width. List items, like a nested record's values, join with a comma and a space. The
  // last column is not padded.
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
  // Names in fields:VM are trimmed of spaces, and unlike simple the unknown Nope still gets a
  // column, empty in each row. fields:Disk narrows the Disk cell to Size, which gets printf and
  // then its unit: 10737418240 under %x is 280000000.
  EXPECT_EQ(Render("table", *Machines(), hints),
            "Id    Name  Memory    Nope  Disk\n"
            "----  ----  --------  ----  ---------------\n"
            "0x2a  web   2048 MiB        280000000 Bytes\n"
            "0x7   db    4096 MiB        500000000 Bytes\n");
}

TEST(TableFormatter, ShowHeaderFalseSizesColumnsByTheRows) {
  const Hints hints = {{"fields:VM", "Id,Name,Memory"}, {"show-header", "false"}, {"header:VM", "VM %Name%"}};
  // Without the header row widths come from the cells alone, so Id is two wide from 42; the table
  // makes no use of the header:VM template.
  EXPECT_EQ(Render("table", *Machines(), hints),
            "42  web  2048\n"
            "7   db   4096\n");
}

TEST(TableFormatter, EmptyListPrintsOnlyTheHeader) {
  EXPECT_EQ(Render("table", *Machines(false), {{"fields:VM", "Name,Id"}}),
            "Name  Id\n"
            "----  --\n");
  // With show-header false an empty list produces no output at all.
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
  // Continuation lines start under the Text column, and words move down whole unless one is wider
  // than the space: the 30-character run is cut at 24. At width 8, the 8 - 6 = 2 left is raised to
  // ten, so rows overrun the width.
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
  // Widths count characters, so the five-byte, four-character first name needs no more room than
  // Name. Text starts at column 6, and width 16 leaves it ten columns.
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

TEST(TableFormatter, KeepsTheSeparatorBesideEmptyListItems) {
  // An empty item keeps its comma separator, so ["", "x"] shows as ", x"; for ["x", ""] the
  // trailing space after the comma is trimmed, leaving "x,".
  for (const auto &[tags, cell] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"", "x"}, ", x"}, {{"x", ""}, "x,"}, {{"", "", "y"}, ", , y"}}) {
    auto record = MetaStruct::New("VM");
    auto list = MetaList::New(MetaType::String);
    list->AddAll(tags);
    record->SetField("Tags", list);
    // The row is cut after its last visible character, as every row is.
    EXPECT_EQ(Render("table", *record),
              "Tags\n" + std::string(std::max<std::size_t>(4, cell.size()), '-') + "\n" + cell + "\n");
  }
}

TEST(TableFormatter, FallsBackToSimpleForOtherRoots) {
  auto list = MetaList::New(MetaType::String);
  list->AddAll({"a", "b"});
  // A root that is neither a record nor a list of records renders as simple would render it.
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
  // JSON keeps the record's field order instead of sorting keys, writes integers and booleans as
  // JSON numbers and literals, and indents by two spaces.
  EXPECT_EQ(Render("json", *Web()), kWebJson);
  ExpectIgnoresHints("json", *Web());
}

TEST(JsonFormatter, RendersListsAndScalars) {
  // An empty list and a record with no fields render as empty brackets and braces on one line, and
  // the int64 minimum is written exactly.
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

// ---- xml -------------------------------------------------------------------

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(XmlFormatter, RendersEveryFieldWithItsTypeAndIgnoresHints) {
  // Each value carries its type as an element name, a list names its item type in an attribute and
  // a record its type name. An empty list, like db's Tags, is a self-closing element.
  EXPECT_EQ(Render("xml", *Machines()), std::string(kXmlDeclaration) +
                                            "<output>\n"
                                            "  <list type=\"structure\">\n"
                                            "    <structure typeName=\"VM\">\n"
                                            "      <field name=\"Name\"><string>web</string></field>\n"
                                            "      <field name=\"Id\"><integer>42</integer></field>\n"
                                            "      <field name=\"Memory\"><integer>2048</integer></field>\n"
                                            "      <field name=\"Running\"><boolean>true</boolean></field>\n"
                                            "      <field name=\"Tags\">\n"
                                            "        <list type=\"string\">\n"
                                            "          <string>prod</string>\n"
                                            "          <string>eu</string>\n"
                                            "        </list>\n"
                                            "      </field>\n"
                                            "      <field name=\"Disk\">\n"
                                            "        <structure typeName=\"Disk\">\n"
                                            "          <field name=\"Path\"><string>/img/web.qcow2</string></field>\n"
                                            "          <field name=\"Size\"><integer>10737418240</integer></field>\n"
                                            "        </structure>\n"
                                            "      </field>\n"
                                            "    </structure>\n"
                                            "    <structure typeName=\"VM\">\n"
                                            "      <field name=\"Name\"><string>db</string></field>\n"
                                            "      <field name=\"Id\"><integer>7</integer></field>\n"
                                            "      <field name=\"Memory\"><integer>4096</integer></field>\n"
                                            "      <field name=\"Running\"><boolean>false</boolean></field>\n"
                                            "      <field name=\"Tags\">\n"
                                            "        <list type=\"string\"/>\n"
                                            "      </field>\n"
                                            "      <field name=\"Disk\">\n"
                                            "        <structure typeName=\"Disk\">\n"
                                            "          <field name=\"Path\"><string>/img/db.qcow2</string></field>\n"
                                            "          <field name=\"Size\"><integer>21474836480</integer></field>\n"
                                            "        </structure>\n"
                                            "      </field>\n"
                                            "    </structure>\n"
                                            "  </list>\n"
                                            "</output>\n");
  ExpectIgnoresHints("xml", *Machines());
}

TEST(XmlFormatter, RendersScalarRootsAndEmptyValues) {
  struct Case {
    std::shared_ptr<MetaObject> root;
    std::string body;
  };
  auto strings = MetaList::New(MetaType::String);
  strings->AddAll({"a", ""});
  // Empty lists and records with no fields become self-closing elements, while an empty string
  // keeps its open and close tags.
  const std::vector<Case> cases = {
      {MetaString::New("text"), "  <string>text</string>\n"},
      {MetaInt::New(std::numeric_limits<std::int64_t>::min()), "  <integer>-9223372036854775808</integer>\n"},
      {MetaBool::New(false), "  <boolean>false</boolean>\n"},
      {strings, "  <list type=\"string\">\n    <string>a</string>\n    <string></string>\n  </list>\n"},
      {Machines(false), "  <list type=\"structure\"/>\n"},
      {MetaStruct::New("Empty"), "  <structure typeName=\"Empty\"/>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Render("xml", *c.root), kXmlDeclaration + ("<output>\n" + c.body + "</output>\n"));
  }
}

TEST(XmlFormatter, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos;"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr&#xD;"},  // a bare CR would come back from a parser as LF
      {"nul\x01\x1f\x7f", "nul\xef\xbf\xbd\xef\xbf\xbd\x7f"},
      {std::string("a\0b", 3),
       "a\xef\xbf\xbd"
       "b"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"ok\xff"
       "end",
       "ok\xef\xbf\xbd"
       "end"},
      {"cut\xe2\x82", "cut\xef\xbf\xbd"},                                        // one mark for a cut-short sequence
      {"\xe2\x82x", "\xef\xbf\xbdx"},                                            // ... that text follows
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
      {"\xef\xbf\xbf\xef\xbf\xbe", "\xef\xbf\xbd\xef\xbf\xbd"},                  // U+FFFF, U+FFFE
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Tab and line feed stay literal in element text and carriage return becomes a reference.
    // Other control bytes, NUL included, become the replacement mark while 0x7f stays. Each byte
    // of an overlong, surrogate or out-of-range sequence gets its own mark.
    EXPECT_EQ(Render("xml", *MetaString::New(c.text)),
              kXmlDeclaration + ("<output>\n  <string>" + c.expected + "</string>\n</output>\n"));
  }

  // Names are attribute values: whitespace other than space is a reference too.
  auto record = MetaStruct::New("R<\"&'>");
  // Type and field names land in attributes, so apostrophes are escaped too and the 0x02 byte
  // becomes the replacement mark.
  record->SetField("a\"b\tc\nd\re\x02", true);
  EXPECT_EQ(Render("xml", *record),
            std::string(kXmlDeclaration) +
                "<output>\n"
                "  <structure typeName=\"R&lt;&quot;&amp;&apos;&gt;\">\n"
                "    <field name=\"a&quot;b&#x9;c&#xA;d&#xD;e\xef\xbf\xbd\"><boolean>true</boolean></field>\n"
                "  </structure>\n"
                "</output>\n");
}

// ---- csv -------------------------------------------------------------------

TEST(CsvFormatter, RendersAHeaderAndOneLinePerRecordAndIgnoresHints) {
  const std::string header = "Name,Id,Memory,Running,Tags,Disk\n";
  // The header comes from the field names. Tags are joined with commas, which forces quoting, and
  // a nested record becomes Name=value pairs joined by semicolons. A single record renders like a
  // one-item list, and the empty list keeps its header from the prototype.
  EXPECT_EQ(Render("csv", *Machines()), header +
                                            "web,42,2048,true,\"prod,eu\",Path=/img/web.qcow2;Size=10737418240\n"
                                            "db,7,4096,false,,Path=/img/db.qcow2;Size=21474836480\n");
  EXPECT_EQ(Render("csv", *Web()), header + "web,42,2048,true,\"prod,eu\",Path=/img/web.qcow2;Size=10737418240\n");
  EXPECT_EQ(Render("csv", *Machines(false)), header);
  ExpectIgnoresHints("csv", *Machines());

  // Records in a cell are joined like list items.
  EXPECT_EQ(Render("csv", *Host()),
            "Name,Disks\n"
            "h1,\"Path=/a;Size=1,Path=/b;Size=2\"\n");
}

TEST(CsvFormatter, QuotesCellsWithCommasQuotesAndLineBreaks) {
  auto record = MetaStruct::New("R");
  record->SetField("Plain", " spaced out ");
  record->SetField("Size, MiB", 5);
  record->SetField("Quote", "say \"hi\"");
  record->SetField("Lines", "one\ntwo\r\n");
  record->SetField("Return", "a\rb");
  record->SetField("Semi", "a;b=c");
  // A carriage return is a control character like any other: escaped.
  EXPECT_EQ(Render("csv", *record),
            "Plain,\"Size, MiB\",Quote,Lines,Return,Semi\n"
            " spaced out ,5,\"say \"\"hi\"\"\",\"one\ntwo\\x0d\n\",a\\x0db,a;b=c\n");
}

TEST(CsvFormatter, RendersOtherRootsOneValuePerLineWithoutHeader) {
  // A scalar or string-list root has no header line, and each value is quoted by the same rules as
  // a cell.
  EXPECT_EQ(Render("csv", *MetaString::New("a,\"b\"")), "\"a,\"\"b\"\"\"\n");
  EXPECT_EQ(Render("csv", *MetaInt::New(-3)), "-3\n");
  EXPECT_EQ(Render("csv", *MetaBool::New(true)), "true\n");
  auto list = MetaList::New(MetaType::String);
  list->AddAll({"a", "b,c"});
  EXPECT_EQ(Render("csv", *list), "a\n\"b,c\"\n");
}

// ---- keyvalue --------------------------------------------------------------

TEST(KeyValueFormatter, WritesOneLinePerScalarAndIgnoresHints) {
  // Each scalar gets one line whose key is the type name, list index and field names, ended by the
  // value's type; db's empty Tags list adds no line.
  EXPECT_EQ(Render("keyvalue", *Machines()),
            "VM[0].Name.string=web\n"
            "VM[0].Id.integer=42\n"
            "VM[0].Memory.integer=2048\n"
            "VM[0].Running.boolean=true\n"
            "VM[0].Tags[0].string=prod\n"
            "VM[0].Tags[1].string=eu\n"
            "VM[0].Disk.Path.string=/img/web.qcow2\n"
            "VM[0].Disk.Size.integer=10737418240\n"
            "VM[1].Name.string=db\n"
            "VM[1].Id.integer=7\n"
            "VM[1].Memory.integer=4096\n"
            "VM[1].Running.boolean=false\n"
            "VM[1].Disk.Path.string=/img/db.qcow2\n"
            "VM[1].Disk.Size.integer=21474836480\n");
  ExpectIgnoresHints("keyvalue", *Machines());
  // A list inside a record takes its index after the field name.
  EXPECT_EQ(Render("keyvalue", *Host()),
            "Host.Name.string=h1\n"
            "Host.Disks[0].Path.string=/a\n"
            "Host.Disks[0].Size.integer=1\n"
            "Host.Disks[1].Path.string=/b\n"
            "Host.Disks[1].Size.integer=2\n");
}

TEST(KeyValueFormatter, RendersOtherRootsAndEmptyLists) {
  // A scalar root has only its type as key, and a root list starts each key with its index.
  EXPECT_EQ(Render("keyvalue", *MetaString::New("text")), "string=text\n");
  EXPECT_EQ(Render("keyvalue", *MetaInt::New(-3)), "integer=-3\n");
  EXPECT_EQ(Render("keyvalue", *MetaBool::New(false)), "boolean=false\n");
  auto list = MetaList::New(MetaType::String);
  list->AddAll({"a", ""});
  EXPECT_EQ(Render("keyvalue", *list), "[0].string=a\n[1].string=\n");
  // Empty lists, of records or of strings, print nothing.
  EXPECT_EQ(Render("keyvalue", *Machines(false)), "");
  EXPECT_EQ(Render("keyvalue", *MetaList::New(MetaType::String)), "");
}

// On a terminal a long value wraps at spaces, under the value's start; a
// word wider than the line stays whole; without a width nothing wraps.
TEST(SimpleFormatter, WrapsLongValuesAtWordsToTheWidth) {
  auto record = MetaStruct::New("Cpu");
  record->SetField("Brand", "Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz with a description that runs on");
  record->SetField("Path", "/sys/devices/pci0000:00/0000:00:1c.0/0000:01:00.0/0000:02:03.0/0000:05:00.1/driver");
  record->SetField("Note", "one\ntwo words here and more words to wrap");
  // At width 40 Brand wraps at spaces, and its continuation lines indent by seven, the length of
  // "Brand: ". Path has no space and runs past the width, and Note's second line, at 37
  // characters, already fits.
  EXPECT_EQ(Render("simple", *record, {}, 40),
            "Brand: Intel(R) Xeon(R) Gold 6338 CPU @\n"
            "       2.00GHz with a description that\n"
            "       runs on\n"
            "Path: /sys/devices/pci0000:00/0000:00:1c.0/0000:01:00.0/0000:02:03.0/0000:05:00.1/driver\n"
            "Note: one\n"
            "two words here and more words to wrap\n");
  EXPECT_EQ(Render("simple", *record, {}, 80),
            "Brand: Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz with a description that runs on\n"
            "Path: /sys/devices/pci0000:00/0000:00:1c.0/0000:01:00.0/0000:02:03.0/0000:05:00.1/driver\n"
            "Note: one\ntwo words here and more words to wrap\n");
  // Width 0 never wraps, so "@" and the next word stay on one line.
  const std::string unwrapped = Render("simple", *record);
  EXPECT_EQ(unwrapped.find("@\n"), std::string::npos);
  for (const auto &line : {std::string("Brand: Intel"), std::string("Path: /sys")})
    EXPECT_NE(unwrapped.find(line), std::string::npos);
}

TEST(KeyValueFormatter, EscapesBackslashesAndLineBreaks) {
  auto record = MetaStruct::New("R");
  record->SetField("Text", "a\\nb\nc\r\nd=e");
  // Backslashes double, so the literal backslash-n in the input reads as a doubled backslash,
  // distinct from the escaped line feed. Carriage return also gets a letter escape, and the equals
  // sign in the value is left alone.
  EXPECT_EQ(Render("keyvalue", *record), "R.Text.string=a\\\\nb\\nc\\r\\nd=e\n");
}

}  // namespace
}  // namespace KestrixTest

namespace KestrixTest {
namespace {

// Host text that would retitle the terminal (OSC), clear it through an 8-bit
// CSI (U+009B), or carry bad UTF-8 is shown escaped in every text format.
TEST(TextFormatters, EscapeControlCharactersAndBadUtf8) {
  auto record = MetaStruct::New("Usb");
  // Each escaped byte shows as backslash, x and two hex digits: escape, bell, tab and both bytes
  // of the two-byte sequence are escaped, valid accented text stays, and the invalid byte and the
  // final lone byte are escaped too.
  record->SetField("Name",
                   "Disk\x1b]0;owned\x07 \xc2\x9b"
                   "2J\tcaf\xc3\xa9 \xff\xc3");
  struct Case {
    const char *formatter;
    std::string out;
  };
  const std::string shown = "Disk\\x1b]0;owned\\x07 \\xc2\\x9b2J\\x09caf\xc3\xa9 \\xff\\xc3";
  // The table's dash line is 48 long because the escaped text is 48 characters, so widths are
  // measured after escaping.
  const std::vector<Case> cases = {
      {"simple", "Name: " + shown + "\n"},
      {"table", "Name\n" + std::string(48, '-') + "\n" + shown + "\n"},
      {"csv", "Name\n" + shown + "\n"},
      {"keyvalue", "Usb.Name.string=" + shown + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.formatter);
    EXPECT_EQ(Render(c.formatter, *record), c.out);
  }
  // Bidirectional overrides and isolates would reorder what follows them; a
  // backslash in the text must not read as the start of an escape.
  record->SetField("Name",
                   "\xe2\x80\xae"
                   "exe.txt\xe2\x81\xa6\xe2\x81\xa9 \\x1b \xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xaa");
  // Only the first three three-byte sequences are escaped, the last three pass through, and the
  // backslash of the literal \x1b in the value is doubled.
  const std::string reordered =
      "\\xe2\\x80\\xaeexe.txt\\xe2\\x81\\xa6\\xe2\\x81\\xa9 \\\\x1b \xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xaa";
  EXPECT_EQ(Render("simple", *record), "Name: " + reordered + "\n");
  EXPECT_EQ(Render("csv", *record), "Name\n" + reordered + "\n");
  EXPECT_EQ(Render("keyvalue", *record), "Usb.Name.string=" + reordered + "\n");
  // Line feeds stay where a format can carry them.
  record->SetField("Name", "a\nb");
  EXPECT_EQ(Render("simple", *record), "Name: a\nb\n");
  EXPECT_EQ(Render("csv", *record), "Name\n\"a\nb\"\n");
  // A table cell must stay on one row, so its line feed is escaped and the dash line widens to the
  // six characters of a\x0ab.
  EXPECT_EQ(Render("table", *record), "Name\n------\na\\x0ab\n");
}

// One huge cell widens no other row: output stays about the size of the input.
TEST(TableFormatter, CapsTheWidthThatALongCellGivesItsColumn) {
  const std::string huge(1 << 20, 'x');
  const auto list = Notes({{huge, "a"}, {"db", "b"}});
  const std::string out = Render("table", *list, {{"fields:Note", "Name,Text"}});
  EXPECT_LT(out.size(), huge.size() + 1000);
  // The db row is padded only to 128 columns, the cap on a column's width, while the huge cell is
  // still printed whole, followed by its separator.
  EXPECT_NE(out.find("\ndb" + std::string(126, ' ') + "  b\n"), std::string::npos);
  EXPECT_NE(out.find("\n" + huge + "  a\n"), std::string::npos);
  // Wrapping a long last column takes linear time.
  const auto wide = Notes({{"web", huge}});
  // Name is four wide, so Text gets 86 - 6 = 80 columns. The value has no spaces and is cut every
  // 80 characters, giving the two header lines plus the ceiling of its length over 80.
  const std::string wrapped = Render("table", *wide, {{"fields:Note", "Name,Text"}, {"wrap-last", "true"}}, 86);
  EXPECT_EQ(std::count(wrapped.begin(), wrapped.end(), '\n'), 2 + (huge.size() + 79) / 80);
}

}  // namespace
}  // namespace KestrixTest
