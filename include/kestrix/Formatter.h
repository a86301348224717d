#pragma once
// Renderers of result objects. Each renderer lives in its own source file;
// the framework finds it by name in the table of formatters/Formatter.cpp and
// makes it at its first use.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kestrix/CallSpec.h"
#include "kestrix/Export.h"
#include "kestrix/MetaObj.h"

namespace Kestrix::Format {

// The rendering hints in force for one command: its defaults, overridden by
// the user's. Keys: "fields:R", "header:R", "printf:R.F", "units:R.F",
// "show-header", "wrap-last", "labels:R" (R a record name, F a field name).
class KESTRIX_API OutputParameters {
 public:
  void Set(const std::string &key, const std::string &value) { values_[key] = value; }
  // Throws std::invalid_argument naming the first hint that does not fit the
  // result shape (a record, or a list of records, as a command declares it;
  // null for none) and what would: an unknown key, record or field, a
  // show-header or wrap-last that is not a boolean, a "printf:" value that is
  // not a single integer conversion (so a bad format never reaches printf).
  void Validate(const MetaObj::MetaObject *shape) const;

  // The fields to show, in order: the "fields:" list, or every field.
  std::vector<std::string> FieldsOf(const MetaObj::MetaStruct &record) const;
  // The fields that tell the record from the others of its list, in order:
  // the "labels:" list, or none.
  std::vector<std::string> LabelsOf(const MetaObj::MetaStruct &record) const;
  // The record's heading from its "header:" template, or nullopt.
  std::optional<std::string> HeadingOf(const MetaObj::MetaStruct &record) const;
  // The unit of the record's field ("units:" hint); empty for none.
  std::string UnitOf(const MetaObj::MetaStruct &record, const std::string &field) const;
  // A scalar field's text with its printf format and unit applied.
  std::string FieldText(const MetaObj::MetaStruct &record, const std::string &field,
                        const MetaObj::MetaObject &value) const;
  bool ShowHeader() const { return Flag("show-header", true); }
  bool WrapLast() const { return Flag("wrap-last", false); }

 private:
  std::optional<std::string> Lookup(const std::string &key) const;
  bool Flag(const std::string &key, bool unset) const;
  std::map<std::string, std::string> values_;
};

// The text of a string, integer or boolean; empty for records and lists.
KESTRIX_API std::string ScalarText(const MetaObj::MetaObject &value);
// A result seen as rows: a record is one row of itself; a record list has its
// items as rows under its template's columns.
struct KESTRIX_API Rows {
  const MetaObj::MetaStruct *shape;
  std::vector<const MetaObj::MetaStruct *> records;
};
// nullopt for a text, number, yes/no value or list of strings.
KESTRIX_API std::optional<Rows> RowsOf(const MetaObj::MetaObject &root);

// Formats value with a format holding one integer conversion (any length
// modifier is replaced); throws std::invalid_argument for any other format.
KESTRIX_API std::string FormatInteger(const std::string &format, std::int64_t value);

struct KESTRIX_API RenderContext {
  const OutputParameters &parameters;
  unsigned width;  // columns to wrap to; 0: no wrapping
};

// Writes the items of a list root one at a time, as a command hands them over.
class KESTRIX_API ItemWriter {
 public:
  virtual ~ItemWriter() = default;
  virtual void Write(const MetaObj::MetaObject &item) = 0;
};

// One document that the runs of one or more command lines go into, for a
// format whose runs cannot simply follow one another (metric families may
// not repeat, a summary of every run comes last). The runner opens it once,
// hands it each run in turn, its result or its failure, and closes it; a
// single command line is a document of one run.
// Which run a document is handed. command: the command's words and the
// parameters given ("hardware smi get --cpu 0"), as far as they name a
// command; line: the command line as given, its options included
// ("hardware smi get --cpu 0 --sysroot /srv/h"), which tells the lines of a
// batch apart.
struct RunName {
  std::string command;
  std::string line;
};

class KESTRIX_API DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  // A run that succeeded. result: what it returned, with the fields -o
  // chose; shape: the result shape the command declares, whose templates
  // describe the fields (null if none); parameters: the hints in force for it.
  virtual void AddResult(const RunName &run, const MetaObj::MetaObject &result, const MetaObj::MetaObject *shape,
                         const OutputParameters &parameters) = 0;
  // A run that failed, or a command line that was refused. Its errors are
  // not part of the document: the runner writes them to standard error
  // (RenderErrors).
  virtual void AddFailure(const RunName &run) = 0;
  // Writes the document; nothing reaches the stream before.
  virtual void Close() = 0;
};

class KESTRIX_API Formatter {
 public:
  virtual ~Formatter() = default;
  // The document the runs share, written to out at its Close; null for a
  // format whose runs each write their own output through Render.
  virtual std::unique_ptr<DocumentWriter> OpenDocument(std::ostream &) const { return nullptr; }
  virtual void Render(const MetaObj::MetaObject &root, const RenderContext &context, std::ostream &out) const = 0;
  // A writer whose items, written in turn, read as Render of a list root
  // holding them; null where the text of one item depends on the others
  // (column widths, say), so the whole list is needed first.
  virtual std::unique_ptr<ItemWriter> WriteItems(const RenderContext &, std::ostream &) const { return nullptr; }
};

// The error document of a run as a result: the record "Errors" whose field
// "errors" lists one record "Error" (fields "message" and "kind") per error.
KESTRIX_API std::shared_ptr<MetaObj::MetaStruct> ErrorDocument(const std::vector<CallSpec::ErrorMessage> &errors);

// A format for programs to read. Its shape never depends on the terminal, and
// a run that fails writes its errors to standard error as one document of the
// format, and no result.
class KESTRIX_API MachineFormatter : public Formatter {
 public:
  // Writes the error document as Render writes any result.
  virtual void RenderErrors(const std::vector<CallSpec::ErrorMessage> &errors, std::ostream &err) const;
};

// The formatter of that name, or null.
KESTRIX_API const Formatter *FindFormatter(const std::string &name);
// Names of the formatters in alphabetical order.
KESTRIX_API std::vector<std::string> FormatterNames();

}  // namespace Kestrix::Format
