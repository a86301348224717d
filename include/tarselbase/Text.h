#pragma once
// Outside text made safe to show: on a terminal, in a message.

#include <cstddef>
#include <string>
#include <string_view>

#include "tarselbase/Export.h"

namespace Tarsel::Text {

// One UTF-8 sequence starting at text[at]: its bytes, or for bad UTF-8 the
// bytes to skip as one fault (a cut-short sequence, or one stray byte).
// Overlong forms, surrogates and code points past U+10FFFF are bad.
struct TARSEL_API Utf8Sequence {
  std::size_t length;
  bool valid;
};
TARSEL_API Utf8Sequence Utf8SequenceAt(std::string_view text, std::size_t at);

// Whether one UTF-8 sequence, as Utf8SequenceAt gives it, is a control
// character as EscapeControls means it.
TARSEL_API bool IsControl(std::string_view sequence);

// The text with every control character (C0, DEL, C1, and the bidirectional
// embeddings, overrides and isolates U+202A..U+202E and U+2066..U+2069) and
// every byte of bad UTF-8 written as "\xNN", so that it cannot move the
// cursor, retitle or clear a terminal, nor reorder what it shows; the
// characters in keep (say "\n") pass unchanged. A backslash is written "\\",
// so that every escape shown stands for what was escaped.
TARSEL_API std::string EscapeControls(std::string_view text, std::string_view keep = {});

// Text for a message: controls escaped, and cut after limit bytes (at a
// character boundary) with a note of the full length.
TARSEL_API std::string Abbreviated(std::string_view text, std::size_t limit = 64);

// A value a message quotes: 'TEXT', abbreviated and escaped.
TARSEL_API std::string Quoted(std::string_view text);

}  // namespace Tarsel::Text
