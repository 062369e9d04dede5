// Values that the tool repeats back to the user in its messages.  An argument,
// a plan or a file name may hold anything, terminal escape sequences among
// them; echoed raw, they would act on the user's terminal instead of being
// shown.
#pragma once

#include <string>
#include <string_view>

namespace ostrabel::ops {

// The text with every control character (C0, DEL, and the C1 range U+0080 to
// U+009F) and every byte that is not part of valid UTF-8 written as \xHH, and
// a backslash as \\, so that what is shown cannot be mistaken for an escape.
// Printable UTF-8, Chinese included, stays as it is.
std::string Escaped(std::string_view text);

// The length of the well-formed UTF-8 sequence of two to four bytes at the
// start of `text`, or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text);

// Escaped(text) in single quotes, the way messages show a value.
std::string Quoted(std::string_view text);

}  // namespace ostrabel::ops
