// Result objects: record fields and list element checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kestrix/MetaObj.h"

namespace KestrixTest {
namespace {

using namespace Kestrix::MetaObj;

// Lists field names in the order GetFields yields them, which the tests use to check declaration
// order.
std::vector<std::string> FieldNames(const MetaStruct &record) {
  std::vector<std::string> names;
  for (const auto &field : record.GetFields()) names.push_back(field.first);
  return names;
}

// Records a failure when the field is absent or not an Int, then returns 0 instead of casting, so
// a bad field fails the test without an invalid static_cast.
std::int64_t IntOf(const MetaStruct &record, const std::string &field) {
  auto value = record.GetField(field);
  EXPECT_TRUE(value && value->GetType() == MetaType::Int) << field;
  return value && value->GetType() == MetaType::Int ? static_cast<const MetaInt &>(*value).GetValue() : 0;
}

// The first SetField of a name appends it; later ones replace the value in place, keeping the
// order Name, Id, Running. A literal and a std::string are both String, so "db" may replace "web".
TEST(MetaStruct, DeclaresOnFirstUseAndReplacesInPlace) {
  auto record = MetaStruct::New("VM");
  record->SetField("Name", "web");
  record->SetField("Id", 1);
  record->SetField("Running", false);
  record->SetField("Name", std::string("db"));
  record->SetField("Id", 2);
  record->SetField("Running", true);
  EXPECT_EQ(FieldNames(*record), (std::vector<std::string>{"Name", "Id", "Running"}));
  EXPECT_EQ(std::static_pointer_cast<MetaString>(record->GetField("Name"))->GetValue(), "db");
  EXPECT_EQ(IntOf(*record, "Id"), 2);
  EXPECT_TRUE(std::static_pointer_cast<MetaBool>(record->GetField("Running"))->GetValue());
  // An absent field reads as nullptr rather than throwing.
  EXPECT_EQ(record->GetField("Nope"), nullptr);
  EXPECT_EQ(record->GetName(), "VM");
}

// A field's type is fixed by its first value: a string, bool, struct, an int for a list field, or
// a null pointer is refused with invalid_argument, and a null pointer is refused even for a new
// name.
TEST(MetaStruct, RefusesAReplacementOfAnotherType) {
  auto record = MetaStruct::New("VM");
  record->SetField("Id", 1);
  record->SetField("Tags", MetaList::New(MetaType::String));
  EXPECT_THROW(record->SetField("Id", "one"), std::invalid_argument);
  EXPECT_THROW(record->SetField("Id", true), std::invalid_argument);
  EXPECT_THROW(record->SetField("Id", MetaStruct::New("Id")), std::invalid_argument);
  EXPECT_THROW(record->SetField("Tags", 3), std::invalid_argument);
  EXPECT_THROW(record->SetField("Id", std::shared_ptr<MetaObject>()), std::invalid_argument);
  EXPECT_THROW(record->SetField("New", std::shared_ptr<MetaObject>()), std::invalid_argument);
  // The refused value changed nothing.
  EXPECT_EQ(FieldNames(*record), (std::vector<std::string>{"Id", "Tags"}));
  // After six refusals the field list and Id's value are unchanged, and "New" was never added.
  EXPECT_EQ(IntOf(*record, "Id"), 1);
}

// Descriptions are kept per field; unset and absent names both read "", but describing an absent
// name throws without adding it, and a second DescribeField replaces the first.
TEST(MetaStruct, KeepsADescriptionPerFieldAndRefusesOneForAFieldItLacks) {
  auto record = MetaStruct::New("VM");
  record->SetField("Name", "web");
  record->SetField("Id", 1);
  record->SetField("Memory", 2);
  record->DescribeField("Id", "Its number.");
  EXPECT_EQ(record->GetFieldDescription("Id"), "Its number.");
  EXPECT_EQ(record->GetFieldDescription("Name"), "");    // before the last one described
  EXPECT_EQ(record->GetFieldDescription("Memory"), "");  // after it
  EXPECT_EQ(record->GetFieldDescription("Nope"), "");
  record->DescribeField("Id", "Its new number.");
  record->SetField("Id", 3);  // a new value keeps the description
  EXPECT_EQ(record->GetFieldDescription("Id"), "Its new number.");
  EXPECT_THROW(record->DescribeField("Nope", "Absent."), std::invalid_argument);
  EXPECT_EQ(FieldNames(*record), (std::vector<std::string>{"Name", "Id", "Memory"}));
}

// The argument's C++ type chooses the MetaType: literal, const char *, char array and std::string
// all give String, and bool gives Bool rather than Int.
TEST(MetaStruct, PicksTheTypeFromTheArgument) {
  auto record = MetaStruct::New("R");
  char buffer[] = "mutable";
  const std::string text = "lvalue";
  record->SetField("Literal", "text");
  record->SetField("Pointer", static_cast<const char *>("text"));
  // The char array is stored by its text, reading back "mutable".
  record->SetField("Buffer", buffer);
  record->SetField("String", text);
  record->SetField("Bool", true);
  for (const char *name : {"Literal", "Pointer", "Buffer", "String"})
    EXPECT_EQ(record->GetField(name)->GetType(), MetaType::String) << name;
  EXPECT_EQ(std::static_pointer_cast<MetaString>(record->GetField("Buffer"))->GetValue(), "mutable");
  EXPECT_EQ(record->GetField("Bool")->GetType(), MetaType::Bool);

  // Each integer type, signed or unsigned, of any width gives an Int read back as a signed 64-bit
  // value.
  record->SetField("Int8", static_cast<std::int8_t>(-8));
  record->SetField("UInt8", static_cast<std::uint8_t>(200));
  record->SetField("Short", static_cast<short>(-300));
  record->SetField("UInt16", static_cast<std::uint16_t>(65535));
  record->SetField("Int", -5);
  // 4000000000 exceeds the signed 32-bit limit 2147483647 yet reads back unchanged, so 32-bit
  // unsigned values are widened, not reinterpreted.
  record->SetField("Unsigned", 4000000000u);
  record->SetField("Long", -7L);
  record->SetField("Size", std::size_t{9});
  record->SetField("Min", std::numeric_limits<std::int64_t>::min());
  record->SetField("Max", std::numeric_limits<std::int64_t>::max());
  // All 64 bits set read back as the signed value -1.
  record->SetField("UMax", std::numeric_limits<std::uint64_t>::max());  // kept as its 64-bit pattern
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"Int8", -8},
      {"UInt8", 200},
      {"Short", -300},
      {"UInt16", 65535},
      {"Int", -5},
      {"Unsigned", 4000000000},
      {"Long", -7},
      {"Size", 9},
      {"Min", std::numeric_limits<std::int64_t>::min()},
      {"Max", std::numeric_limits<std::int64_t>::max()},
      {"UMax", -1},
  };
  for (const auto &[name, value] : expected) EXPECT_EQ(IntOf(*record, name), value) << name;
}

// Only String and Struct are element types; Struct needs a template, and String refuses one.
TEST(MetaList, HoldsOnlyItsElementType) {
  auto templ = MetaStruct::New("VM");
  EXPECT_THROW(MetaList::New(MetaType::Int), std::invalid_argument);
  EXPECT_THROW(MetaList::New(MetaType::Bool), std::invalid_argument);
  EXPECT_THROW(MetaList::New(MetaType::List), std::invalid_argument);
  EXPECT_THROW(MetaList::New(MetaType::Struct), std::invalid_argument);  // no template
  EXPECT_THROW(MetaList::New(MetaType::String, templ), std::invalid_argument);

  auto strings = MetaList::New(MetaType::String);
  strings->Add("a");
  // Items come as raw text, in order through AddAll, or as a MetaString, giving a, b, c, d, so
  // index 2 is "c".
  strings->AddAll({"b", "c"});
  strings->Add(MetaString::New("d"));
  EXPECT_THROW(strings->Add(MetaInt::New(1)), std::invalid_argument);
  EXPECT_THROW(strings->Add(MetaStruct::New("VM")), std::invalid_argument);
  // Wrong-typed and null items are refused without being added, leaving four.
  EXPECT_THROW(strings->Add(std::shared_ptr<MetaObject>()), std::invalid_argument);
  ASSERT_EQ(strings->GetItems().size(), 4u);
  EXPECT_EQ(std::static_pointer_cast<MetaString>(strings->GetItems()[2])->GetValue(), "c");
  EXPECT_EQ(strings->GetTemplate(), nullptr);

  auto records = MetaList::New(MetaType::Struct, templ);
  records->Add(MetaStruct::New("VM"));
  // A Struct list refuses text and lists after accepting one VM record.
  EXPECT_THROW(records->Add("text"), std::invalid_argument);
  EXPECT_THROW(records->Add(MetaList::New(MetaType::String)), std::invalid_argument);
  EXPECT_EQ(records->GetItems().size(), 1u);
  // GetTemplate returns the very pointer passed to New, as EXPECT_EQ compares shared_ptr
  // addresses.
  EXPECT_EQ(records->GetTemplate(), templ);
  EXPECT_EQ(records->GetElementType(), MetaType::Struct);
}

}  // namespace
}  // namespace KestrixTest
