#pragma once
// Result objects: what a command hands to the framework for rendering.
// Every object is held by std::shared_ptr and made by its static New().

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/Export.h"

namespace Kestrix::MetaObj {

enum class MetaType : int { Int = 0, Bool = 1, String = 2, Struct = 3, List = 4 };

// Name of a type as help and error texts show it ("string", "record", ...).
KESTRIX_API const char *MetaTypeName(MetaType type);

class KESTRIX_API MetaObject {
 public:
  virtual ~MetaObject() = default;
  virtual MetaType GetType() const = 0;
};

class KESTRIX_API MetaString final : public MetaObject {
 public:
  static std::shared_ptr<MetaString> New(std::string value = {});
  explicit MetaString(std::string value) : value_(std::move(value)) {}
  MetaType GetType() const override { return MetaType::String; }
  const std::string &GetValue() const { return value_; }

 private:
  std::string value_;
};

class KESTRIX_API MetaInt final : public MetaObject {
 public:
  static std::shared_ptr<MetaInt> New(std::int64_t value = 0);
  explicit MetaInt(std::int64_t value) : value_(value) {}
  MetaType GetType() const override { return MetaType::Int; }
  std::int64_t GetValue() const { return value_; }

 private:
  std::int64_t value_;
};

class KESTRIX_API MetaBool final : public MetaObject {
 public:
  static std::shared_ptr<MetaBool> New(bool value = false);
  explicit MetaBool(bool value) : value_(value) {}
  MetaType GetType() const override { return MetaType::Bool; }
  bool GetValue() const { return value_; }

 private:
  bool value_;
};

class MetaStruct;

// A list of strings or of records shaped like its template. Adding an item of
// another kind throws std::invalid_argument.
class KESTRIX_API MetaList final : public MetaObject {
 public:
  static std::shared_ptr<MetaList> New(MetaType elementType);
  static std::shared_ptr<MetaList> New(MetaType elementType, std::shared_ptr<MetaStruct> templ);
  MetaList(MetaType elementType, std::shared_ptr<MetaStruct> templ);

  MetaType GetType() const override { return MetaType::List; }
  MetaType GetElementType() const { return elementType_; }
  // The record template of a record list; null for a list of strings.
  const std::shared_ptr<MetaStruct> &GetTemplate() const { return template_; }
  const std::vector<std::shared_ptr<MetaObject>> &GetItems() const { return items_; }

  void Add(std::shared_ptr<MetaObject> item);
  // Throws std::invalid_argument unless item may be added to this list.
  void CheckItem(const std::shared_ptr<MetaObject> &item) const;
  void Add(std::string text);
  void AddAll(const std::vector<std::string> &texts);
  void Reserve(std::size_t count) { items_.reserve(count); }

 private:
  MetaType elementType_;
  std::shared_ptr<MetaStruct> template_;
  std::vector<std::shared_ptr<MetaObject>> items_;
};

// A named record whose fields keep the order in which they were first set.
class KESTRIX_API MetaStruct final : public MetaObject {
 public:
  using Field = std::pair<std::string, std::shared_ptr<MetaObject>>;

  static std::shared_ptr<MetaStruct> New(std::string name);
  explicit MetaStruct(std::string name) : name_(std::move(name)) {}

  MetaType GetType() const override { return MetaType::Struct; }
  const std::string &GetName() const { return name_; }
  const std::vector<Field> &GetFields() const { return fields_; }
  // The field's value, or null when the record has no such field.
  std::shared_ptr<MetaObject> GetField(const std::string &field) const;

  // Declares the field on first use and replaces its value later; a
  // replacement of another type throws std::invalid_argument.
  void SetField(const std::string &field, std::shared_ptr<MetaObject> value);
  void SetField(const std::string &field, std::string value);
  void SetField(const std::string &field, const char *value);
  void SetField(const std::string &field, bool value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) void SetField(const std::string &field, T value) {
    SetField(field, MetaInt::New(static_cast<std::int64_t>(value)));
  }

  // What a field holds, in a line for help and documentation. Column tables
  // describe the fields of the record templates they make; filled records go
  // without. Describing a field the record lacks throws std::invalid_argument.
  void DescribeField(const std::string &field, std::string description);
  // Empty for a field not described, or not there.
  const std::string &GetFieldDescription(const std::string &field) const;

 private:
  std::string name_;
  std::vector<Field> fields_;
  std::vector<std::string> descriptions_;  // by field position, up to the last one described
};

}  // namespace Kestrix::MetaObj
