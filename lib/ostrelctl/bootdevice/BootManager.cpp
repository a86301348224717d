/*
 * Checks a requested boot manager change against the host's existing load options, then writes
 * BootOrder and BootNext in that order. The host lock is held throughout, so the checked option
 * list still holds when the writes happen. BootOrder's prior content is saved before it is
 * written, so a failed BootNext write can put it back.
 */
#include "ostrelctl/bootdevice/BootManager.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/bootdevice/EfiVariables.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Util::HostRoot;

// Upper-case and zero-padded, as the firmware names options: 10 becomes "000A".
std::string OptionId(std::uint16_t number) { return Halvo::Misc::StrPrintf("%04X", number); }

std::string OptionIds(const std::vector<std::uint16_t> &numbers) {
  std::string text;
  // Comma-separated list for messages, such as "0003, 000A".
  for (const std::uint16_t number : numbers) text += (text.empty() ? "" : ", ") + OptionId(number);
  return text;
}

[[noreturn]] void Refuse(const std::string &message) { throw HalvoException(message, Tarsel::ErrorKind::Invalid); }

bool IsHexDigit(char digit) {
  return (digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F') || (digit >= 'a' && digit <= 'f');
}

// existing must be sorted ascending for binary_search, as LoadOptionNumbers returns it.
void RequireOption(const std::vector<std::uint16_t> &existing, std::uint16_t number) {
  if (!std::binary_search(existing.begin(), existing.end(), number))
    Refuse("There is no boot option " + OptionId(number) + " (see: rivivodoz hardware bootdevice list)");
}

// For example, with existing {1,2,3} and order {2,1}, left is {3}, which is refused unless partial
// is set.
void CheckOrder(const std::vector<std::uint16_t> &existing, const std::vector<std::uint16_t> &order, bool partial) {
  std::set<std::uint16_t> named;
  for (const std::uint16_t number : order) {
    RequireOption(existing, number);
    if (!named.insert(number).second) Refuse("Boot option " + OptionId(number) + " is named twice in the order");
  }
  std::vector<std::uint16_t> left;
  std::copy_if(existing.begin(), existing.end(), std::back_inserter(left),
               [&](std::uint16_t number) { return !named.contains(number); });
  if (!left.empty() && !partial)
    Refuse("The order leaves out boot options " + OptionIds(left) +
           ", which firmware may delete when they are missing from the order; name them too, or pass --partial");
}

// A variable as it was before the change, to put back.
struct Saved {
  std::string path;
  std::optional<std::string> file;
};

// A file of nullopt means the variable did not exist before, so it is removed rather than written.
void PutBack(const HostRoot &host, const Saved &saved) {
  if (saved.file)
    Efi::WriteVariable(host, saved.path, *saved.file);
  else
    Efi::RemoveVariable(host, saved.path);
}

// The change's second variable after the first: the first is put back when
// the second fails, as far as the firmware lets (the first failure is what
// the caller needs).
void ChangeNext(const HostRoot &host, const BootManagerChange &change, const std::optional<Saved> &order) {
  const std::string path = Efi::GlobalVariablePath("BootNext");
  try {
    // If both next and clearNext are set, next wins; with neither set, BootNext is left alone.
    if (change.next)
      Efi::WriteVariable(host, path, Efi::EncodeNumbers({*change.next}));
    else if (change.clearNext)
      Efi::RemoveVariable(host, path);
  } catch (const HalvoException &) {
    if (order) {
      // A failed put-back is swallowed so that the rethrow carries the BootNext failure.
      try {
        PutBack(host, *order);
      } catch (const HalvoException &) {
      }
    }
    throw;
  }
}

}  // namespace

std::vector<std::uint16_t> ParseBootOptionIds(std::string_view text) {
  std::vector<std::uint16_t> numbers;
  std::size_t start = 0;
  for (;;) {
    // When there is no further comma, find gives npos, and min clamps it to the text's end, so the
    // last id runs to the end.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view id = text.substr(start, comma - start);
    // An empty text or a trailing comma yields an empty id, which is refused; the quoted value is
    // cut to 16 characters.
    if (id.size() != 4 || !std::all_of(id.begin(), id.end(), IsHexDigit))
      Refuse("Invalid boot option id \"" + std::string(id).substr(0, 16) +
             "\"; expected 4 hexadecimal digits, as 0003 (see: rivivodoz hardware bootdevice list)");
    // Four checked hex digits always parse, and FFFF fits in 16 bits.
    numbers.push_back(static_cast<std::uint16_t>(*Util::ParseUnsigned(id, 16)));
    if (comma == text.size()) return numbers;
    start = comma + 1;
  }
}

void ChangeBootManager(const BootManagerChange &change) {
  const HostRoot host = HostRoot::Current();
  const Util::HostLock lock(Util::kBootManagerLock, "Another boot order change");
  const std::vector<std::uint16_t> existing = Efi::LoadOptionNumbers(host);
  if (change.order) CheckOrder(existing, *change.order, change.partialOrder);
  if (change.next) RequireOption(existing, *change.next);

  std::optional<Saved> order;
  if (change.order) {
    const std::string path = Efi::GlobalVariablePath("BootOrder");
    order = Saved{path, host.ReadOptionalFile(path)};
    const std::string file = Efi::EncodeNumbers(*change.order);
    // Identical content is not rewritten, but it is still saved in case it has to be put back.
    if (order->file != file) Efi::WriteVariable(host, path, file);
  }
  ChangeNext(host, change, order);
}

}  // namespace OstrelCtl::Hardware
