// The text rules of an address field: four groups of three optional digits
// with fixed dots between them, always 15 characters, an unfilled position
// reading as a blank ("192.168.1  .100").  Pure functions over the text and
// its caret and selection, so that any edit control can follow them and
// tests can check them without a window.
#pragma once

#include <cstddef>
#include <string>

namespace ostrabel::config {

inline constexpr std::size_t kAddressMaskLength = 15;

// The field's text with its caret and selection [begin, end); without a
// selection begin == end is the caret.
struct MaskedText {
    std::string text = "   .   .   .   ";
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Whether position `i` holds a fixed dot.
bool IsMaskLiteral(std::size_t i);

// A text given to the field whole (its default, a program's set text).  One
// of the mask's shape (15 characters, the dots in their places) is kept,
// anything but a digit at a digit position becoming a blank; any other text
// is taken as if typed into an empty field.
std::string NormalizeMaskedText(const std::string& text);

// One typed character.  A digit clears the selection and fills the next
// digit position from the caret on, past any dot; a dot moves the caret to
// the start of the next group; anything else changes nothing.  At the end of
// the field a digit changes nothing.
MaskedText TypeIntoMask(MaskedText field, char c);

// Backspace: blanks the selection, or else the digit position before the
// caret, and moves the caret there.
MaskedText BackspaceInMask(MaskedText field);

// Delete: blanks the selection, or else the digit position at the caret; the
// caret stays.
MaskedText DeleteInMask(MaskedText field);

// A pasted text, typed character by character.
MaskedText PasteIntoMask(MaskedText field, const std::string& pasted);

}  // namespace ostrabel::config
