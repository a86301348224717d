#pragma once
// What a command declares (its parameters and result shape) and what an
// execution receives and delivers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/Export.h"
#include "kestrix/MetaObj.h"
#include "tarselbase/ErrorKind.h"

namespace Kestrix::CallSpec {

enum class ParameterType : int { Text = 0, Integer = 1, Boolean = 2, Flag = 3 };
enum class ParameterConstraintType : int { Regex = 4 };

// Name of a parameter type as help and error texts show it.
KESTRIX_API const char *ParameterTypeName(ParameterType type);

// "123", "-5" or "0x1F" as a 64-bit integer: signed decimal, or unsigned
// hexadecimal taken as its 64-bit pattern; nullopt for anything else, trailing
// text and overflow included.
KESTRIX_API std::optional<std::int64_t> ParseInteger(const std::string &text);
// true/false, yes/no, 1/0 in any case; nullopt for anything else.
KESTRIX_API std::optional<bool> ParseBoolean(const std::string &text);

class KESTRIX_API ParameterConstraint {
 public:
  static std::shared_ptr<ParameterConstraint> New(ParameterConstraintType type);
  explicit ParameterConstraint(ParameterConstraintType type) : type_(type) {}

  ParameterConstraintType GetType() const { return type_; }
  void SetStringRegex(const std::string &regex) { regex_ = regex; }
  const std::string &GetStringRegex() const { return regex_; }
  // Whether the whole text matches the expression, read as a POSIX extended
  // expression. The matcher runs in bounded stack whatever the text; an
  // expression that does not compile throws std::invalid_argument.
  bool Accepts(const std::string &text) const;

 private:
  ParameterConstraintType type_;
  std::string regex_;
};

class KESTRIX_API ParameterSpec {
 public:
  static std::shared_ptr<ParameterSpec> New(const std::string &name, ParameterType type);
  ParameterSpec(std::string name, ParameterType type) : name_(std::move(name)), type_(type) {}

  void SetRequired(bool required) { required_ = required; }
  void SetShortName(const char *shortName) { shortName_ = shortName ? shortName : ""; }
  void SetDescription(const char *description) { description_ = description ? description : ""; }
  void SetConstraint(std::shared_ptr<ParameterConstraint> constraint) { constraint_ = std::move(constraint); }
  // The values an integer parameter accepts, both ends included: the range of
  // the field the command stores it in. Unset, any 64-bit value passes.
  void SetIntegerRange(std::int64_t lowest, std::int64_t highest) { range_ = IntegerRange{lowest, highest}; }

  const std::string &GetName() const { return name_; }
  ParameterType GetType() const { return type_; }
  bool IsRequired() const { return required_; }
  const std::string &GetShortName() const { return shortName_; }
  const std::string &GetDescription() const { return description_; }
  const std::shared_ptr<ParameterConstraint> &GetConstraint() const { return constraint_; }
  struct IntegerRange {
    std::int64_t lowest;
    std::int64_t highest;
  };
  const std::optional<IntegerRange> &GetIntegerRange() const { return range_; }

 private:
  std::string name_;
  ParameterType type_;
  bool required_ = false;
  std::string shortName_;
  std::string description_;
  std::shared_ptr<ParameterConstraint> constraint_;
  std::optional<IntegerRange> range_;
};

// One parameter as a command declares it, e.g.
//   {.name = "cpu", .type = ParameterType::Integer, .shortName = "c",
//    .description = "The ID of the CPU.", .required = true}
struct Parameter {
  std::string name{};
  ParameterType type = ParameterType::Text;
  const char *shortName = "";
  std::string description{};
  bool required = false;
  // A text value must match this POSIX extended expression whole.
  const char *pattern = nullptr;
  // The values an integer parameter accepts, both ends included.
  std::optional<ParameterSpec::IntegerRange> range{};
};

class KESTRIX_API InputSpec {
 public:
  static std::shared_ptr<InputSpec> New();
  // An input declaration holding these parameters, in order.
  static std::shared_ptr<InputSpec> New(const std::vector<Parameter> &parameters);
  void AddParameter(std::shared_ptr<ParameterSpec> parameter) { parameters_.push_back(std::move(parameter)); }
  const std::vector<std::shared_ptr<ParameterSpec>> &GetParameters() const { return parameters_; }
  // Parameters of which a command line must give exactly one (names without
  // "--"); any other count is refused before the command runs.
  void RequireExactlyOneOf(std::vector<std::string> names) { exactlyOneOf_.push_back(std::move(names)); }
  const std::vector<std::vector<std::string>> &GetExactlyOneOf() const { return exactlyOneOf_; }

 private:
  std::vector<std::shared_ptr<ParameterSpec>> parameters_;
  std::vector<std::vector<std::string>> exactlyOneOf_;
};

class KESTRIX_API OutputSpec {
 public:
  static std::shared_ptr<OutputSpec> New();
  void SetRootObject(std::shared_ptr<MetaObj::MetaObject> root) { root_ = std::move(root); }
  const std::shared_ptr<MetaObj::MetaObject> &GetRootObject() const { return root_; }

 private:
  std::shared_ptr<MetaObj::MetaObject> root_;
};

// The checked parameters of one execution, as text. Reading a parameter that
// was not given, or as a type its text is not, throws std::invalid_argument.
class KESTRIX_API Input {
 public:
  static std::shared_ptr<Input> New();

  void SetParameter(const std::string &name, std::string value) { values_[name] = std::move(value); }
  void SetFlag(const std::string &name) { values_[name] = "true"; }

  bool HasParameter(const std::string &name) const { return values_.count(name) != 0; }
  const std::string &GetParameter(const std::string &name) const;
  std::int64_t GetParameterInt(const std::string &name) const;
  bool GetParameterBool(const std::string &name) const;
  bool IsFlagSet(const std::string &name) const { return HasParameter(name); }

 private:
  std::map<std::string, std::string> values_;
};

// One error of an execution: its text and what kind of failure it is.
struct ErrorMessage {
  std::string text;
  Tarsel::ErrorKind kind;
};

class KESTRIX_API Output {
 public:
  static std::shared_ptr<Output> New();
  using ItemWriter = std::function<void(const MetaObj::MetaObject &item)>;

  void SetRootObject(std::shared_ptr<MetaObj::MetaObject> root) { root_ = std::move(root); }
  const std::shared_ptr<MetaObj::MetaObject> &GetRootObject() const { return root_; }
  // Adds an item to the root, which must be a list. When the framework has
  // set an item writer (its renderer writes each item on its own) the item is
  // written at once and not kept, so a long list costs the memory of one item.
  void AddItem(std::shared_ptr<MetaObj::MetaObject> item);
  void SetItemWriter(ItemWriter writer) { itemWriter_ = std::move(writer); }
  // Whether AddItem wrote any item instead of keeping it.
  bool ItemsWritten() const { return itemsWritten_; }
  void AddErrorMessage(const std::string &message, Tarsel::ErrorKind kind = Tarsel::ErrorKind::Error) {
    errors_.push_back({message, kind});
    messages_.push_back(message);
  }
  // The command line is refused by the command itself: the message, of kind
  // invalid, and the exit status of a refused command line.
  void RefuseCommandLine(const std::string &message) {
    AddErrorMessage(message, Tarsel::ErrorKind::Invalid);
    refused_ = true;
  }
  bool IsRefused() const { return refused_; }
  const std::vector<ErrorMessage> &GetErrors() const { return errors_; }
  // The texts of GetErrors(), kept beside them so that callers may hold on to one.
  const std::vector<std::string> &GetErrorMessages() const { return messages_; }

 private:
  std::shared_ptr<MetaObj::MetaObject> root_;
  std::vector<ErrorMessage> errors_;
  std::vector<std::string> messages_;
  ItemWriter itemWriter_;
  bool itemsWritten_ = false;
  bool refused_ = false;
};

}  // namespace Kestrix::CallSpec
