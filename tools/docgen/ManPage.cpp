// The manual page rivivodoz(1), in the man macros of roff.

#include <string>
#include <utility>
#include <vector>

#include "Documentation.h"
#include "kestrix/Formatter.h"
#include "tarselbase/ErrorKind.h"
#include "tarselbase/Format.h"
#include "tarselbase/Settings.h"

namespace Rivivodoz::Docgen {
namespace {

using Kestrix::AutoCli::CommandSpec;
using Kestrix::AutoCli::NamespaceNode;
using Kestrix::AutoCli::NodeType;
using Kestrix::CallSpec::ParameterSpec;
using Kestrix::CallSpec::ParameterType;

// A term and its text, each set as one tagged paragraph (.TP). Used by the examples and the files
// tables.
struct Entry {
  const char *term;
  const char *text;
};

// Each example is written with its command in bold and its explanation below, in this order.
const Entry kExamples[] = {
    {"rivivodoz hardware cpu list", "List the CPUs of this host."},
    {"rivivodoz --formatter json hardware pci list", "List the PCI functions as JSON."},
    {"rivivodoz --sysroot /srv/captured hardware memory get", "Report the memory of a host captured beneath a folder."},
    {"rivivodoz hardware clock set --hour 7 --min 30",
     "Set the hardware clock to 7:30; the fields not given take the current time's."},
    {"rivivodoz hardware tpm tag set --data 0a1b", "Store the tag 0a1b in the TPM."},
    {"rivivodoz hardware cpu --help", "Show what the cpu namespace holds."},
};

// Terms are set in italics. The macro entries are installed paths chosen at build time.
const Entry kFiles[] = {
    {RIVIVODOZ_INSTALLED_PLUGIN_FOLDER, "The plug-ins loaded at start."},
    {"/etc/rivivodoz/",
     "What the host keeps across reboots, one small file per setting, written once a change "
     "succeeded and put back by rivivodoz-restore; delete a file to stop a setting being put back. "
     "hardware kept list shows each record beside the value in force and whether they differ."},
    {"/etc/rivivodoz/passthrough/pci-ADDRESS",
     "A PCI function kept passed through: vfio-pci and its vendor and "
     "device ids."},
    {"/etc/rivivodoz/sriov/pci-ADDRESS",
     "A physical function's kept count of virtual functions, its ids and "
     "autoprobe."},
    {"/etc/rivivodoz/reset-method/pci-ADDRESS", "A PCI function's kept reset methods and its ids."},
    {"/etc/rivivodoz/usb-passthrough/", "The USB devices kept passed through, one file per device."},
    {"/etc/rivivodoz/power-policy", "The kept power policy."},
    {"/etc/rivivodoz/hyperthreading", "Hyperthreading kept on or off."},
    {"/etc/rivivodoz/hugepages/", "The kept counts of huge pages, one file per size and NUMA node."},
    {RIVIVODOZ_INSTALLED_RESTORE_PROGRAM,
     "Puts the kept settings back: with no argument at boot (rivivodoz-restore.service: the power policy, "
     "hyperthreading, huge pages), with pci, sriov, resetmethod or usb and a device when the device appears (the "
     "udev rules 90-rivivodoz-passthrough.rules and 91-rivivodoz-usb-passthrough.rules). With --dry-run first, "
     "it says what the same run would set and changes nothing."},
    {"/run/rivivodoz/",
     "The locks that let one change of each kind run at a time: tpm.lock, power.lock, "
     "passthrough.lock, hyperthreading.lock, usb-passthrough.lock, hugepages.lock, sriov.lock, "
     "reset-method.lock."},
    {"/var/lib/rivivodoz/tpm-tag.journal", "The record of a TPM tag change under way."},
    {RIVIVODOZ_INSTALLED_DOC_FOLDER,
     "The guides, in Markdown: README.md (installing, what the host keeps), docs/usage.md (output formats, "
     "batches, settings, errors for programs), docs/commands/ (one page per area of commands, with their host "
     "files), docs/monitoring.md (the metrics service and its alerts) and docs/ansible.md."},
};

// What each kind of error in an error document means.
const std::pair<Tarsel::ErrorKind, const char *> kErrorKindMeanings[] = {
    {Tarsel::ErrorKind::Absent,
     "What the command needs or names is not on this host: no EFI, TPM or RTC, no such CPU or device, a driver "
     "that is not loaded, a host file that is not there."},
    {Tarsel::ErrorKind::Permission, "The host refused access (EACCES, EPERM, EROFS): most changes need root."},
    {Tarsel::ErrorKind::Invalid,
     "Bad input (a refused command line, exit status 2), or host data that cannot be read as what it should be."},
    {Tarsel::ErrorKind::Busy,
     "In use elsewhere: a device a virtual machine holds, another change of the same kind "
     "holding its lock, EBUSY."},
    {Tarsel::ErrorKind::Error, "Anything else."},
};

// The field's tools that show or change the same hardware, one at a time.
const std::pair<const char *, int> kSeeAlso[] = {
    {"lscpu", 1},       {"lspci", 8},     {"lsusb", 8},    {"efibootmgr", 8},  {"hwclock", 8},
    {"tpm2_nvread", 1}, {"dmidecode", 8}, {"cpupower", 1}, {"pkcs11-tool", 1},
};

// Text as roff reads it literally: backslashes and hyphens escaped (a hyphen
// in an option is a minus sign), and each line that would start with a
// control character ('.' or '\'') guarded. A blank line starts a paragraph.
std::string Roff(const std::string &text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    // A '.' or '\'' is guarded with the zero-width \& only at the start of a line, where roff
    // would read it as a request.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // .PP is emitted before the newline itself is copied, so a blank line becomes a line reading
    // .PP. For example, "a\n\nb" gives "a\n.PP\nb", and a text that begins with a newline gives
    // .PP as well.
    if (lineStart && c == '\n') out += ".PP";
    // lineStart is updated after both guards, so it describes the character that comes next.
    lineStart = c == '\n';
    // A backslash becomes \e, which roff prints as a backslash, and each hyphen becomes \-. So
    // "--help" is written as \-\-help.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// An argument of a macro line, in double quotes.
std::string RoffArgument(const std::string &text) {
  std::string out;
  // Roff escaping runs first, and then each double quote becomes \(dq, because a bare quote would
  // end the argument. The surrounding quotes keep a path such as "hardware cpu" together as one
  // argument despite its space.
  for (const char c : Roff(text)) out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return "\"" + out + "\"";
}

// \fB and \fI switch the font and \fR returns to roman. The text inside is Roff-escaped.
std::string Bold(const std::string &text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(const std::string &text) { return "\\fI" + Roff(text) + "\\fR"; }

// A Markdown text of the reference tables as a sentence of the manual.
// capitalized: starting with a capital letter.
std::string Sentence(const std::string &markdown, bool capitalized = true) {
  // Example: "`x` set" loses its backticks to become "x set", the leading lowercase letter is
  // raised by the fixed 'a'-'A' distance to give "X set", and a period is appended to give "X
  // set.". An empty text stays empty and gets no period.
  std::string text = Unmarked(markdown);
  if (capitalized && !text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() -= 'a' - 'A';
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

void WriteEntry(const std::string &term, const std::string &text, std::ostream &out) {
  // The term goes in bold on the tag line, with the escaped text on the line below.
  out << ".TP\n" << Bold(term) << '\n' << Roff(text) << '\n';
}

void WriteFiles(std::ostream &out) {
  // Same layout as WriteEntry but with an italic term, for file paths.
  for (const Entry &file : kFiles) out << ".TP\n" << Italic(file.term) << '\n' << Roff(file.text) << '\n';
}

void WriteGlobalOptions(const Documented &documented, std::ostream &out) {
  out << ".SH GLOBAL OPTIONS\n"
         "Global options are taken before, among or after the namespace and command words.\n";
  // Each option's names are set in bold and joined by ", ". An option that takes a value adds =
  // and the value's name in italics after the last name.
  for (const auto &option : documented.globalOptions) {
    std::string names;
    for (const std::string &name : OptionNames(option)) names += (names.empty() ? "" : ", ") + Bold(name);
    out << ".TP\n"
        << names << (option.value.empty() ? "" : "=" + Italic(option.value)) << '\n'
        << Roff(option.description) << '\n';
  }
}

// "Required. An integer from 0 to 255. The whole value must match ...", or "".
std::string Conditions(const ParameterSpec &parameter) {
  // Each piece begins with a space so that the pieces concatenate directly. A parameter with no
  // condition gives an empty string.
  std::string text;
  if (parameter.IsRequired()) text += " Required.";
  if (const auto &range = parameter.GetIntegerRange())
    text += " An integer from " + std::to_string(range->lowest) + " to " + std::to_string(range->highest) + ".";
  if (const auto &constraint = parameter.GetConstraint()) {
    // Example: the pattern "^(on|off|auto)$" adds " One of: on, off, auto."; a pattern that is not
    // a plain alternation is quoted as written.
    if (const auto values = ListedValues(constraint->GetStringRegex())) {
      std::string listed;
      for (const std::string &value : *values) listed += (listed.empty() ? "" : ", ") + value;
      text += " One of: " + listed + ".";
    } else {
      text += " The whole value must match the pattern " + constraint->GetStringRegex() + ".";
    }
  }
  return text;
}

void WriteParameter(const ParameterSpec &parameter, std::ostream &out) {
  out << ".TP\n";
  // A short name, when present, comes first, as in -s, --name. A non-flag parameter then gets
  // =TYPE in italics.
  if (!parameter.GetShortName().empty()) out << Bold("-" + parameter.GetShortName()) << ", ";
  out << Bold("--" + parameter.GetName());
  if (parameter.GetType() != ParameterType::Flag)
    out << "=" << Italic(Kestrix::CallSpec::ParameterTypeName(parameter.GetType()));
  out << '\n' << Roff(Kestrix::AutoCli::ParameterDescription(parameter)) << '\n';
  // substr(1) drops the space that Conditions puts before its first piece. .br starts the
  // conditions on a new line under the description.
  if (const std::string conditions = Conditions(parameter); !conditions.empty())
    out << ".br\n" << Roff(conditions.substr(1)) << '\n';
}

// The fields of the command's records, as its help lists them.
void WriteFields(CommandSpec &command, std::ostream &out) {
  // Each record gets a .PP heading ending in a colon, followed by one tagged paragraph per field.
  for (const Kestrix::AutoCli::RecordFieldsHelp &record : Kestrix::AutoCli::ResultFieldsHelp(command)) {
    out << ".PP\n" << Roff(record.Heading()) << ":\n";
    for (const Kestrix::AutoCli::FieldHelp &field : record.fields)
      out << ".TP\n" << Bold(field.name) << '\n' << Roff(field.description) << '\n';
  }
}

void WriteNode(const NamespaceNode &node, std::ostream &out) {
  // The root has an empty path, so it gets no subsection. ForEachNode still reaches its children.
  if (node.GetPath().empty()) return;
  out << ".SS " << RoffArgument(node.GetPathString(' ')) << '\n';
  if (!node.GetDescription().empty()) out << Roff(node.GetDescription()) << '\n';
  // A namespace stops after its description; only a command goes on to add its help note,
  // parameters and result fields.
  if (node.GetType() != NodeType::Command) return;
  // GetOutputSpec builds the shape afresh, which a const node cannot.
  auto &command = const_cast<CommandSpec &>(static_cast<const CommandSpec &>(node));
  if (!command.GetHelpNote().empty()) out << ".PP\n" << Roff(command.GetHelpNote()) << '\n';
  const auto parameters = ParametersOf(node);
  if (!parameters.empty()) {
    out << ".PP\nParameters:\n";
    for (const auto &parameter : parameters) WriteParameter(*parameter, out);
  }
  WriteFields(command, out);
}

// The title, NAME, SYNOPSIS and DESCRIPTION.
void WriteIntroduction(const Documented &documented, std::ostream &out) {
  // The output starts with a roff comment (.\"), then .TH with an empty date and the version as
  // the source. .nh turns hyphenation off and .ad l sets left adjustment. The description also
  // lists the names of the available formatters, joined with ", ".
  out << ".\\\" Made by rivivodoz-docgen from the command tree; changes belong there.\n"
      << ".TH RIVIVODOZ 1 \"\" " << RoffArgument("rivivodoz " + documented.version) << " \"User Commands\"\n"
      << ".nh\n.ad l\n"
      << ".SH NAME\nrivivodoz \\- report and change the hardware of a virtualization host\n"
      << ".SH SYNOPSIS\n"
      << Bold("rivivodoz") << " [" << Italic("global options") << "] " << Italic("namespace") << "... "
      << Italic("command") << " [" << Bold("--") << Italic("parameter") << " " << Italic("value") << "]...\n.br\n"
      << Bold("rivivodoz") << " [" << Italic("namespace") << "...] [" << Italic("command") << "] " << Bold("--help")
      << "\n.br\n"
      << Bold("rivivodoz --version") << '\n'
      << ".SH DESCRIPTION\n"
      << Roff(
             "rivivodoz reports and changes the hardware of a virtualization host: processors, CPUID, memory, "
             "platform identity, PCI and USB passthrough, device components, DPUs, the hardware clock, boot order, "
             "power policy, the TPM tag, trusted boot, smart cards and SMI counters. Its commands come from "
             "plug-ins, loaded at start, which arrange them in a tree of namespaces.")
      << "\n.PP\n"
      << Roff(
             "A parameter is given as --name value, --name=value or -s value; flags take no value. Integers are "
             "decimal or hexadecimal with 0x, 64 bits; booleans are true/false, yes/no or 1/0 in any case. A value "
             "is at most 4096 bytes. The result goes to standard output, rendered by the command's formatter "
             "unless --formatter names another (" +
             Tarsel::Join(Kestrix::Format::FormatterNames(), ", ") +
             "); each error message goes to standard error on a line of its own.")
      << '\n';
}

}  // namespace

// Writes the sections in a fixed order. COMMANDS walks the tree parents-first, so each namespace's
// subsection precedes those of the commands below it.
void WriteManPage(const Documented &documented, std::ostream &out) {
  WriteIntroduction(documented, out);
  WriteGlobalOptions(documented, out);
  out << ".SH COMMANDS\n";
  ForEachNode(documented.root, [&out](const NamespaceNode &node) { WriteNode(node, out); });
  out << ".SH SETTINGS\nThe program reads these environment variables:\n";
  // Settings come from the same table that docs/usage.md is made from. The effect is passed
  // through Sentence capitalized; the default is left uncapitalized, and each gets a closing
  // period if it lacks one.
  for (const Tarsel::Settings::Setting &setting : Tarsel::Settings::kSettings)
    WriteEntry(setting.name, Sentence(setting.effect) + " Default: " + Sentence(setting.byDefault, false), out);
  out << ".SH EXIT STATUS\n";
  for (const Kestrix::AutoCli::ExitStatusMeaning &exit : Kestrix::AutoCli::kExitStatusMeanings)
    WriteEntry(std::to_string(exit.status), Sentence(exit.meaning), out);
  out << ".SH ERRORS\n"
      << Roff(
             "With a machine format (json, xml, keyvalue, csv), a run that fails writes nothing on standard "
             "output and all its errors on standard error as one document of that format, in json "
             "{\"errors\":[{\"message\":\"...\",\"kind\":\"absent\"}]}: each error's message, as simple would print "
             "it, and its kind, which a program can act on without reading the message:")
      << '\n';
  // Kinds appear in the order of kErrorKindMeanings, each named by ErrorKindName, the way the kind
  // field spells it.
  for (const auto &[kind, meaning] : kErrorKindMeanings)
    WriteEntry(std::string(Tarsel::ErrorKindName(kind)), meaning, out);
  out << ".SH BATCHES\n"
      << Roff(
             "--batch FILE runs the command lines of FILE (- for standard input) one after another in one process, "
             "the plug-in loaded and the host root opened once. Each line is a command line without the rivivodoz "
             "before it, split into words as a shell splits it and nothing more; blank lines and lines starting "
             "with # are passed over. The global options given beside --batch hold for every line; a line may add "
             "its own (--sysroot, --format-param, -o) for itself alone, but not --formatter, which belongs to the "
             "batch. A line that fails does not stop the others unless --stop-on-error is given; the exit status "
             "is the worst of the lines' (2 over 1 over 0). With --formatter json each line's result or errors are one "
             "JSON line "
             "{\"line\":N,\"command\":[...],\"status\":S,\"result\":...}; other formats print each line's output "
             "under a header # rivivodoz WORDS.")
      << '\n';
  out << ".SH EXAMPLES\n";
  for (const Entry &example : kExamples) out << ".TP\n" << Bold(example.term) << '\n' << Roff(example.text) << '\n';
  out << ".SH FILES\n";
  WriteFiles(out);
  out << ".SH SEE ALSO\n";
  // The separator starts empty, so no comma precedes the first entry; each later entry is preceded
  // by ", ".
  const char *separator = "";
  for (const auto &[page, section] : kSeeAlso) {
    out << separator << Bold(page) << '(' << section << ')';
    separator = ", ";
  }
  out << '\n';
}

}  // namespace Rivivodoz::Docgen
