/*
 * Parses parameter text as integers or booleans, builds input specs from declared parameters, and
 * carries a call's input values and output items. Input keeps every value as a string, and its
 * typed getters parse it on each read, throwing std::invalid_argument when the name is absent or
 * the text does not parse. Regex constraints are compiled again on each check, so a pattern that
 * does not compile fails only when a value is checked. Output::AddItem needs a list root; with an
 * item writer set, items are checked and written rather than kept.
 */
#include "kestrix/CallSpec.h"

#include <regex.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace Kestrix::CallSpec {

// The fallback covers values outside the enumerators, since the switch has no default.
const char *ParameterTypeName(ParameterType type) {
  switch (type) {
    case ParameterType::Text: return "string";
    case ParameterType::Integer: return "long";
    case ParameterType::Boolean: return "boolean";
    case ParameterType::Flag: return "flag";
  }
  return "unknown";
}

// Accepts an optional leading '-' and then decimal digits, or 0x/0X with at least one hex digit;
// "+5", " 5", "-" and "0x" all give nullopt.
std::optional<std::int64_t> ParseInteger(const std::string &text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = text.substr(negative ? 1 : 0);
  const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  const std::string body = hex ? digits.substr(2) : digits;
  const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (body.empty() || body.find_first_not_of(allowed) != std::string::npos) return std::nullopt;

  // Reset so that ERANGE can only come from the conversion below.
  errno = 0;
  if (hex) {
    if (negative) return std::nullopt;
    // Hex is read as an unsigned 64-bit pattern and reinterpreted, so "0xFFFFFFFFFFFFFFFF" yields
    // -1 rather than failing.
    const unsigned long long pattern = std::strtoull(body.c_str(), nullptr, 16);
    if (errno == ERANGE) return std::nullopt;
    return static_cast<std::int64_t>(pattern);
  }
  // The whole text goes to strtoll so the sign is kept; "9223372036854775808" overflows, sets
  // ERANGE and gives nullopt.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// Case-insensitive, so "YES" is true and "False" is false; any other text, the empty string
// included, gives nullopt.
std::optional<bool> ParseBoolean(const std::string &text) {
  for (const char *yes : {"true", "yes", "1"})
    if (strcasecmp(text.c_str(), yes) == 0) return true;
  for (const char *no : {"false", "no", "0"})
    if (strcasecmp(text.c_str(), no) == 0) return false;
  return std::nullopt;
}

std::shared_ptr<ParameterConstraint> ParameterConstraint::New(ParameterConstraintType type) {
  return std::make_shared<ParameterConstraint>(type);
}

namespace {

// A compiled POSIX expression, freed on every path.
class CompiledRegex {
 public:
  explicit CompiledRegex(const std::string &expression) {
    // Anchored as a group so that alternatives cannot escape the anchors.
    const std::string whole = "^(" + expression + ")$";
    // REG_NOSUB because only match or no match is needed, never the matched spans.
    if (const int error = regcomp(&regex_, whole.c_str(), REG_EXTENDED | REG_NOSUB); error != 0) {
      char reason[256];
      regerror(error, &regex_, reason, sizeof reason);
      throw std::invalid_argument("pattern '" + expression + "' does not compile: " + reason);
    }
  }
  ~CompiledRegex() { regfree(&regex_); }
  CompiledRegex(const CompiledRegex &) = delete;
  CompiledRegex &operator=(const CompiledRegex &) = delete;

  // A text holding a NUL byte cannot match: the matcher would stop there.
  bool Matches(const std::string &text) const {
    return text.find('\0') == std::string::npos && regexec(&regex_, text.c_str(), 0, nullptr, 0) == 0;
  }

 private:
  regex_t regex_{};
};

}  // namespace

// A fresh CompiledRegex per call, so a bad pattern throws here on each check.
bool ParameterConstraint::Accepts(const std::string &text) const { return CompiledRegex(regex_).Matches(text); }

std::shared_ptr<ParameterSpec> ParameterSpec::New(const std::string &name, ParameterType type) {
  return std::make_shared<ParameterSpec>(name, type);
}

std::shared_ptr<InputSpec> InputSpec::New() { return std::make_shared<InputSpec>(); }

// Parameters are added in the order declared; a pattern becomes a Regex constraint and a range
// becomes an integer range.
std::shared_ptr<InputSpec> InputSpec::New(const std::vector<Parameter> &parameters) {
  auto spec = New();
  for (const Parameter &declared : parameters) {
    auto parameter = ParameterSpec::New(declared.name, declared.type);
    parameter->SetRequired(declared.required);
    parameter->SetShortName(declared.shortName);
    parameter->SetDescription(declared.description.c_str());
    if (declared.pattern) {
      auto constraint = ParameterConstraint::New(ParameterConstraintType::Regex);
      constraint->SetStringRegex(declared.pattern);
      parameter->SetConstraint(constraint);
    }
    if (declared.range) parameter->SetIntegerRange(declared.range->lowest, declared.range->highest);
    spec->AddParameter(parameter);
  }
  return spec;
}

std::shared_ptr<OutputSpec> OutputSpec::New() { return std::make_shared<OutputSpec>(); }

std::shared_ptr<Input> Input::New() { return std::make_shared<Input>(); }

const std::string &Input::GetParameter(const std::string &name) const {
  auto found = values_.find(name);
  if (found == values_.end()) throw std::invalid_argument("parameter '" + name + "' was not given");
  return found->second;
}

std::int64_t Input::GetParameterInt(const std::string &name) const {
  const std::string &text = GetParameter(name);
  if (auto value = ParseInteger(text)) return *value;
  throw std::invalid_argument("parameter '" + name + "' is not an integer: " + text);
}

bool Input::GetParameterBool(const std::string &name) const {
  const std::string &text = GetParameter(name);
  if (auto value = ParseBoolean(text)) return *value;
  throw std::invalid_argument("parameter '" + name + "' is not a boolean: " + text);
}

std::shared_ptr<Output> Output::New() { return std::make_shared<Output>(); }

// Without a writer the item is stored in the root list; with one, it is checked against the list,
// passed to the writer and not kept, and itemsWritten_ records that streaming began.
void Output::AddItem(std::shared_ptr<MetaObj::MetaObject> item) {
  if (!root_ || root_->GetType() != MetaObj::MetaType::List)
    throw std::logic_error("items are added to a list root, which was not set");
  auto &list = static_cast<MetaObj::MetaList &>(*root_);
  if (!itemWriter_) {
    list.Add(std::move(item));
    return;
  }
  list.CheckItem(item);
  itemWriter_(*item);
  itemsWritten_ = true;
}

}  // namespace Kestrix::CallSpec
