/*
 * Reads, changes and keeps the reset methods of a PCI function through its reset_method attribute
 * and a record file that holds the methods with the function's vendor:device ids. Set and Restore
 * both take the same host lock and route the write through Change. Change writes through the
 * injected writer, reads the list back with InForce and uses PutBack to put the earlier list back
 * on a mismatch. When the kernel refuses a list with EINVAL, ThrowUnsupported briefly writes
 * "default" to learn what the function supports, then puts the earlier list back before throwing.
 * Set removes the record for the default and otherwise rewrites it; Restore applies a record only
 * when the function still has the ids it was kept for.
 */
#include "ostrelctl/pci/ResetMethods.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/pci/PciAddress.h"
#include "ostrelctl/pci/PciDeviceImpl.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/SettingRecord.h"
#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {

namespace {

using Halvo::Lib::HalvoException;

const char kAttribute[] = "reset_method";
const char kDefault[] = "default";
// The kernel's names, in the order it tries them by default.
constexpr std::array<std::string_view, 7> kKnownMethods = {"device_specific", "acpi", "flr", "af_flr", "pm", "bus",
                                                           "cxl_bus"};

bool IsKnownMethod(std::string_view name) {
  return std::find(kKnownMethods.begin(), kKnownMethods.end(), name) != kKnownMethods.end();
}

// Keeps empty parts, so "" gives one empty string and "flr,,bus" gives "flr", "", "bus". The last
// part runs from after the final separator to the end, because substr treats npos minus start as
// the rest of the text.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// What the kernel lists, space-separated; nothing when it lists none.
std::vector<std::string> ListedMethods(std::string_view text) {
  // Drops the empty words Split yields for repeated or edge spaces, so "flr  bus " gives flr and
  // bus, and an empty attribute gives an empty list, meaning none in force.
  std::vector<std::string> methods;
  for (std::string &word : Split(text, ' '))
    if (!word.empty()) methods.push_back(std::move(word));
  return methods;
}

// Why a list is not one the tool writes, or nullopt when it is.
std::optional<std::string> ListProblem(const std::vector<std::string> &methods) {
  // Reports the first problem found, checking each name for emptiness, then whether it is known,
  // then whether it repeats an earlier name, searching only the names before it. For "flr,bus,flr"
  // the third name finds the first and gives "'flr' twice". An empty vector has no problem; both
  // parsers get their lists from Split, which returns at least one part.
  for (auto method = methods.begin(); method != methods.end(); ++method) {
    if (method->empty()) return std::string("an empty name");
    if (!IsKnownMethod(*method)) return "'" + Tarsel::Text::Abbreviated(*method) + "', which the kernel does not know";
    if (std::find(methods.begin(), method, *method) != method) return "'" + *method + "' twice";
  }
  return std::nullopt;
}

std::string FunctionShown(const std::string &address) { return "PCI function " + address; }

// The default writer passes TryWriteFile's result through unchanged, 0 or an errno value, so
// Change can tell EINVAL from other refusals.
int WriteAttributeFile(const Util::HostRoot &root, const std::string &path, const std::string &text) {
  return root.TryWriteFile(path, text);
}

}  // namespace

// An empty text splits into one empty name and is refused, which is how an empty list is rejected.
std::vector<std::string> ParseResetMethods(std::string_view text) {
  std::vector<std::string> methods = Split(text, ',');
  if (const std::optional<std::string> problem = ListProblem(methods))
    throw HalvoException("Reset methods " + Tarsel::Text::Quoted(std::string(text)) + " name " + *problem +
                             "; the kernel knows " + Tarsel::Join(kKnownMethods, ", ") + ", or default",
                         Tarsel::ErrorKind::Invalid);
  return methods;
}

// Splits at the first space only: the part before it is a comma list checked like user input, and
// the rest must be device ids as a whole. "flr,bus 8086:10fb" gives methods flr and bus with ids
// 8086:10fb; "flr" alone, with no space, gives nullopt.
std::optional<ResetMethodRecord> ParseResetMethodRecord(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::vector<std::string> methods = Split(text.substr(0, space), ',');
  const std::string_view ids = text.substr(space + 1);
  if (ListProblem(methods) || !IsDeviceIdsText(ids)) return std::nullopt;
  return ResetMethodRecord{std::move(methods), std::string(ids)};
}

// Mirrors ParseResetMethodRecord: methods joined by commas, one space, then the ids.
std::string ResetMethodRecordText(const ResetMethodRecord &record) {
  return Tarsel::Join(record.methods, ",") + " " + record.deviceIds;
}

ResetMethods::ResetMethods() : ResetMethods(WriteAttributeFile) {}
ResetMethods::ResetMethods(ResetMethodWriter write) : root_(Util::HostRoot::Current()), write_(std::move(write)) {}

std::string ResetMethods::RecordPath(const std::string &address) {
  return Util::PciRecordPath(Util::kResetMethodRecords, address);
}

std::string ResetMethods::Path(const std::string &address) { return PciHost::FunctionPath(address, kAttribute); }

// The function's directory is checked first, so a missing function is reported as absent rather
// than as one lacking reset_method.
std::vector<std::string> ResetMethods::InForce(const std::string &address) const {
  if (!root_.Exists(PciHost::FunctionPath(address)))
    throw HalvoException("No PCI function " + address + " on this host", Tarsel::ErrorKind::Absent);
  const std::optional<std::string> text = Util::ReadOptionalAttribute(root_, Path(address));
  if (!text)
    throw HalvoException(
        FunctionShown(address) + " has no reset method to choose: the kernel cannot reset it, or is older than 5.15",
        Tarsel::ErrorKind::Invalid);
  return ListedMethods(*text);
}

// The writer's result is discarded: PutBack runs on paths that are already throwing or are about
// to.
void ResetMethods::PutBack(const std::string &address, const std::vector<std::string> &before) const {
  // None in force is written as an empty line, as the kernel takes it.
  write_(root_, Path(address), before.empty() ? "\n" : Tarsel::Join(before, " "));
}

void ResetMethods::ThrowUnsupported(const std::string &address, const std::vector<std::string> &methods) const {
  // The kernel refuses a method the function lacks without naming it; its
  // default lists every method the function supports.
  const std::vector<std::string> before = InForce(address);
  const int error = write_(root_, Path(address), kDefault);
  // If even "default" is refused, nothing is known to be supported, and the message then has no
  // supported list.
  const std::vector<std::string> supported = error ? std::vector<std::string>() : InForce(address);
  // Runs before the throw, so probing through the default does not change what stays in force.
  PutBack(address, before);
  // Picks the first requested method missing from the supported list. With requests flr,bus and
  // support flr,pm it names bus; if every request appears supported, all of them are named.
  const auto lacking = std::find_if(methods.begin(), methods.end(), [&](const std::string &method) {
    return std::find(supported.begin(), supported.end(), method) == supported.end();
  });
  throw HalvoException(FunctionShown(address) + " cannot be reset by " +
                           (lacking == methods.end() ? Tarsel::Join(methods, ", ") : *lacking) +
                           (supported.empty() ? std::string() : "; it supports " + Tarsel::Join(supported, ", ")),
                       Tarsel::ErrorKind::Invalid);
}

void ResetMethods::Change(const std::string &address, const std::vector<std::string> &before,
                          const std::vector<std::string> &methods) const {
  // An empty request writes the keyword default. Any other list is joined by spaces, so flr and
  // bus become "flr bus".
  const std::string text = methods.empty() ? kDefault : Tarsel::Join(methods, " ");
  const int error = write_(root_, Path(address), text);
  // Only EINVAL on an explicit list is taken to mean an unsupported method; ThrowUnsupported does
  // not return.
  if (error == EINVAL && !methods.empty()) ThrowUnsupported(address, methods);
  if (error)
    throw HalvoException(
        "Cannot set the reset methods of " + FunctionShown(address) + " to " + text + ": " + std::strerror(error),
        error == EPERM || error == EACCES ? Tarsel::ErrorKind::Permission : Tarsel::ErrorKind::Error);
  // Reading back catches a kernel that took the write but keeps another list. The default is not
  // compared, since what it puts in force depends on the function.
  const std::vector<std::string> after = InForce(address);
  if (!methods.empty() && after != methods) {
    PutBack(address, before);
    throw HalvoException("The kernel put " + Tarsel::Join(after, ", ") + " in force for " + FunctionShown(address) +
                             ", not " + Tarsel::Join(methods, ", "),
                         Tarsel::ErrorKind::Error);
  }
}

// Reads vendor and device ids through a new PciHost rather than root_; the result is the text
// stored in and compared against records.
std::string ResetMethods::IdsOf(const std::string &address) const {
  const PciDeviceImpl device(std::make_shared<PciHost>(), address);
  return DeviceIdsText(device.GetVendorId(), device.GetDeviceId());
}

void ResetMethods::Set(const std::string &address, const std::vector<std::string> &methods) {
  // Held for the whole call, so another holder of this lock cannot interleave between reading the
  // old list, writing it and recording it.
  const Util::HostLock lock(Util::kResetMethodLock, "Another reset method change");
  const std::vector<std::string> before = InForce(address);
  // Read before Change, so a failure reading the ids leaves the methods untouched.
  const std::string ids = IdsOf(address);
  Change(address, before, methods);
  // The methods and their record are one change: without the record, the
  // function would lose them when it next appears.
  try {
    // Choosing the default drops the record, so a later Restore reports nothing kept.
    if (methods.empty())
      root_.RemoveFile(RecordPath(address));
    else
      Util::WriteRecord(root_, RecordPath(address), ResetMethodRecordText({methods, ids}));
  } catch (const HalvoException &) {
    // The list in force before Change comes back, so methods never stay in force without a
    // matching record.
    PutBack(address, before);
    throw;
  }
}

std::optional<ResetMethodRecord> ResetMethods::Kept(const std::string &address) const {
  const std::string path = RecordPath(address);
  const std::optional<std::string> text = Util::ReadOptionalAttribute(root_, path);
  if (!text) return std::nullopt;
  std::optional<ResetMethodRecord> kept = ParseResetMethodRecord(*text);
  // A record that is present but unparsable throws rather than counting as absent, so Restore does
  // not silently skip it.
  if (!kept) Util::ThrowBadContent(path, "holds " + Tarsel::Text::Quoted(*text) + ", not reset methods");
  return kept;
}

ResetMethods::Restored ResetMethods::Restore(const std::string &address) {
  // A malformed address throws before the lock is taken or any path is built from it.
  if (!PciAddress::Parse(address, 4, PciAddress::kMaxSegmentDigits))
    throw HalvoException("Not the address of a PCI function: " + Tarsel::Text::Quoted(address),
                         Tarsel::ErrorKind::Invalid);
  const Util::HostLock lock(Util::kResetMethodLock, "Another reset method change");
  const std::optional<ResetMethodRecord> kept = Kept(address);
  if (!kept) return Restored::NothingKept;
  // A record kept for other ids, such as 8086:10fb at an address that now shows different ids,
  // changes nothing.
  if (const std::string ids = IdsOf(address); ids != kept->deviceIds)
    throw HalvoException(FunctionShown(address) + " is " + ids + ", not the " + kept->deviceIds +
                             " its reset methods were kept for: left as it is (pci resetmethod set renews or "
                             "removes the record)",
                         Tarsel::ErrorKind::Invalid);
  const std::vector<std::string> before = InForce(address);
  // A match needs no write. Restore never rewrites the record.
  if (before == kept->methods) return Restored::Already;
  Change(address, before, kept->methods);
  return Restored::Now;
}

}  // namespace OstrelCtl::Hardware
