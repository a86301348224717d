#include "tarselbase/Text.h"

#include <optional>

#include "tarselbase/Format.h"

namespace Tarsel::Text {
namespace {

// A UTF-8 lead byte: the length of its sequence and the range its second
// byte must fall in (later bytes are always 80..BF). This excludes overlong
// forms, surrogates and code points past U+10FFFF.
struct Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

std::optional<Lead> LeadOf(unsigned char byte) {
  if (byte < 0x80) return Lead{1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return Lead{2, 0x80, 0xBF};
  if (byte == 0xE0) return Lead{3, 0xA0, 0xBF};
  if (byte == 0xED) return Lead{3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return Lead{3, 0x80, 0xBF};
  if (byte == 0xF0) return Lead{4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return Lead{4, 0x80, 0xBF};
  if (byte == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

void AppendHexBytes(std::string_view bytes, std::string &to) {
  for (char byte : bytes) to += Tarsel::StrPrintf("\\x%02x", static_cast<unsigned char>(byte));
}

}  // namespace

bool IsControl(std::string_view sequence) {
  const auto first = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return first < 0x20 || first == 0x7F;
  const auto second = static_cast<unsigned char>(sequence[1]);
  // U+0080..U+009F, which some terminals obey as 8-bit escape sequences.
  if (sequence.size() == 2) return first == 0xC2 && second < 0xA0;
  // The bidirectional embeddings, overrides and isolates, U+202A..U+202E and
  // U+2066..U+2069: they reorder what a terminal shows after them.
  const auto third = static_cast<unsigned char>(sequence[2]);
  return sequence.size() == 3 && first == 0xE2 &&
         ((second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9));
}

Utf8Sequence Utf8SequenceAt(std::string_view text, std::size_t at) {
  const std::optional<Lead> lead = LeadOf(static_cast<unsigned char>(text[at]));
  if (!lead) return {1, false};
  std::size_t length = 1;
  while (length < lead->length && at + length < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + length]);
    const unsigned char low = length == 1 ? lead->low : 0x80;
    const unsigned char high = length == 1 ? lead->high : 0xBF;
    if (next < low || next > high) break;
    ++length;
  }
  return {length, length == lead->length};
}

std::string EscapeControls(std::string_view text, std::string_view keep) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Sequence sequence = Utf8SequenceAt(text, at);
    const std::string_view bytes = text.substr(at, sequence.length);
    const bool kept = bytes.size() == 1 && keep.find(bytes[0]) != std::string_view::npos;
    if (bytes == "\\")
      escaped += "\\\\";  // so that the text "\x1b" cannot pass for an escaped ESC
    else if (!sequence.valid || (IsControl(bytes) && !kept))
      AppendHexBytes(bytes, escaped);
    else
      escaped += bytes;
    at += sequence.length;
  }
  return escaped;
}

std::string Abbreviated(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return EscapeControls(text);
  std::size_t cut = 0;
  while (cut < limit) {
    const std::size_t next = cut + Utf8SequenceAt(text, cut).length;
    if (next > limit) break;
    cut = next;
  }
  return EscapeControls(text.substr(0, cut)) + Tarsel::StrPrintf("... (%zu bytes)", text.size());
}

std::string Quoted(std::string_view text) { return "'" + Abbreviated(text) + "'"; }

}  // namespace Tarsel::Text
