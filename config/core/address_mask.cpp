/*
 * Edits an address in a text of fixed length whose dots stay in place: edits overwrite or blank
 * cells and never shift the rest. Each edit takes the field by value and returns the changed copy,
 * with begin equal to end when nothing is selected. Pasting replays typing, character by
 * character.
 */
#include "address_mask.h"

namespace ostrabel::config {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

MaskedText BlankSelection(MaskedText field) {
    for (std::size_t i = field.begin; i < field.end && i < kAddressMaskLength; ++i) {
        if (!IsMaskLiteral(i)) {
            field.text[i] = ' ';
        }
    }
    field.end = field.begin;
    return field;
}

}  // namespace

// The dots sit at 3, 7, 11 and so on, which leaves three cells to a group.
bool IsMaskLiteral(std::size_t i) { return i % 4 == 3; }

std::string NormalizeMaskedText(const std::string& text) {
    bool shaped = text.size() == kAddressMaskLength;
    for (std::size_t i = 0; shaped && i < kAddressMaskLength; ++i) {
        shaped = !IsMaskLiteral(i) || text[i] == '.';
    }
    if (!shaped) {
        return PasteIntoMask(MaskedText{}, text).text;
    }
    std::string result = text;
    for (std::size_t i = 0; i < kAddressMaskLength; ++i) {
        if (!IsMaskLiteral(i) && !IsDigit(result[i])) {
            result[i] = ' ';
        }
    }
    return result;
}

MaskedText TypeIntoMask(MaskedText field, char c) {
    if (IsDigit(c)) {
        std::size_t at = field.begin;
        while (at < kAddressMaskLength && IsMaskLiteral(at)) {
            ++at;
        }
        // With no cell left, the digit is dropped and the selection stays unblanked.
        if (at >= kAddressMaskLength) {
            return field;
        }
        field = BlankSelection(field);
        field.text[at] = c;
        field.begin = field.end = at + 1;
        return field;
    }
    if (c == '.') {
        // To the start of the next group, as one types an address.
        std::size_t at = field.begin;
        // After "10" the cursor is at 2: the search stops at the dot at 3, and the cursor goes to
        // 4.
        while (at < kAddressMaskLength && !IsMaskLiteral(at)) {
            ++at;
        }
        if (at >= kAddressMaskLength) {
            return field;
        }
        field.begin = field.end = at + 1;
    }
    return field;
}

MaskedText BackspaceInMask(MaskedText field) {
    if (field.begin != field.end) {
        return BlankSelection(field);
    }
    std::size_t at = field.begin;
    // From 4 this passes the dot at 3 and blanks cell 2, where the cursor stays.
    while (at > 0) {
        --at;
        if (!IsMaskLiteral(at)) {
            field.text[at] = ' ';
            break;
        }
    }
    field.begin = field.end = at;
    return field;
}

MaskedText DeleteInMask(MaskedText field) {
    if (field.begin != field.end) {
        return BlankSelection(field);
    }
    if (field.begin < kAddressMaskLength && !IsMaskLiteral(field.begin)) {
        field.text[field.begin] = ' ';
    }
    return field;
}

MaskedText PasteIntoMask(MaskedText field, const std::string& pasted) {
    for (const char c : pasted) {
        field = TypeIntoMask(field, c);
    }
    return field;
}

}  // namespace ostrabel::config
