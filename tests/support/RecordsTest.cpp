// The record readers the tests use fail with the field's name, not a crash.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "support/Records.h"

namespace {

using namespace Kestrix::MetaObj;

// Fields are set Id then Brand, the order in which the missing-field message below lists them.
std::shared_ptr<MetaStruct> Cpu() {
  auto record = MetaStruct::New("Cpu");
  record->SetField("Id", MetaInt::New(3));
  record->SetField("Brand", MetaString::New("Test"));
  return record;
}

// Gives the message of the std::invalid_argument that read throws, or "no error" when it returns;
// any other exception escapes and fails the test.
std::string ErrorOf(const std::function<void()> &read) {
  try {
    read();
  } catch (const std::invalid_argument &error) {
    return error.what();
  }
  return "no error";
}

TEST(Records, ReadsFieldsByNameAndType) {
  const auto cpu = Cpu();
  EXPECT_EQ(TestSupport::IntField(*cpu, "Id"), 3);
  EXPECT_EQ(TestSupport::TextField(*cpu, "Brand"), "Test");
}

TEST(Records, AMissingOrMistypedFieldIsNamed) {
  const auto cpu = Cpu();
  // Core is absent, so the message names the record type and lists every field it has.
  EXPECT_EQ(ErrorOf([&] { TestSupport::IntField(*cpu, "Core"); }),
            "record Cpu has no field 'Core' (fields: 'Id', 'Brand')");
  EXPECT_EQ(ErrorOf([&] { TestSupport::BoolField(*cpu, "Brand"); }), "field 'Brand' of record Cpu is of another type");
  EXPECT_EQ(ErrorOf([&] { TestSupport::TextsField(*cpu, "Id"); }), "field 'Id' of record Cpu is of another type");
}

}  // namespace
