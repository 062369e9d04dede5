// The text rules of the address fields' mask, as the Win32 window's edit
// follows them.
#include <gtest/gtest.h>

#include <string>

#include "address_mask.h"

namespace ostrabel::config {
namespace {

MaskedText At(const std::string& text, std::size_t begin, std::size_t end) { return {text, begin, end}; }
MaskedText At(const std::string& text, std::size_t caret) { return {text, caret, caret}; }

TEST(AddressMask, TextsGivenWholeKeepTheDotsAndFifteenCharacters) {
    const struct {
        std::string given, held;
    } cases[] = {
        {"192.168.1  .100", "192.168.1  .100"},
        {"255.255.255.0  ", "255.255.255.0  "},
        {"", "   .   .   .   "},
        {"19 .1  .   .255", "19 .1  .   .255"},
        {"1x2.168.1  .100", "1 2.168.1  .100"},
        // A text of another shape is taken as typed.
        {"192.168.1.100", "192.168.1  .100"},
        {"ab1.2x3.456.7890123", "1  .23 .456.789"},
        {"1234567890123456789", "123.456.789.012"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeMaskedText(c.given), c.held) << '"' << c.given << '"';
    }
}

TEST(AddressMask, TypingFillsDigitPositionsPastTheDots) {
    // Typed into an empty field from its start, one key after the other.
    const struct {
        std::string keys, held;
        std::size_t caret;
    } cases[] = {
        {"10x0200300400500", "100.200.300.400", 15},  // a letter changes nothing; the end takes no more
        {"10.1.20.3", "10 .1  .20 .3  ", 13},         // a dot moves to the next group
        {"192.168.1.100", "192.168.1  .100", 15},
        {"...", "   .   .   .   ", 12},
        {"....", "   .   .   .   ", 12},  // no group after the last
        {" -+", "   .   .   .   ", 0},
    };
    for (const auto& c : cases) {
        MaskedText field;
        for (const char k : c.keys) {
            field = TypeIntoMask(field, k);
        }
        EXPECT_EQ(field.text, c.held) << c.keys;
        EXPECT_EQ(field.begin, c.caret) << c.keys;
        EXPECT_EQ(field.end, c.caret) << c.keys;
        EXPECT_EQ(PasteIntoMask(MaskedText{}, c.keys).text, c.held) << c.keys;
    }
}

TEST(AddressMask, EditsBlankDigitsAndNeverTheDots) {
    const struct {
        const char* what;
        MaskedText before;
        MaskedText (*edit)(MaskedText);
        MaskedText after;
    } cases[] = {
        {"backspace after a digit", At("192.168.1  .100", 2), BackspaceInMask, At("1 2.168.1  .100", 1)},
        {"backspace after a dot", At("192.168.1  .100", 4), BackspaceInMask, At("19 .168.1  .100", 2)},
        {"backspace at the start", At("192.168.1  .100", 0), BackspaceInMask, At("192.168.1  .100", 0)},
        {"backspace over a selection", At("192.168.1  .100", 1, 6), BackspaceInMask, At("1  .  8.1  .100", 1)},
        {"delete at a digit", At("192.168.1  .100", 0), DeleteInMask, At(" 92.168.1  .100", 0)},
        {"delete at a dot", At("192.168.1  .100", 3), DeleteInMask, At("192.168.1  .100", 3)},
        {"delete of everything", At("192.168.1  .100", 0, 15), DeleteInMask, At("   .   .   .   ", 0)},
    };
    for (const auto& c : cases) {
        const MaskedText after = c.edit(c.before);
        EXPECT_EQ(after.text, c.after.text) << c.what;
        EXPECT_EQ(after.begin, c.after.begin) << c.what;
        EXPECT_EQ(after.end, c.after.end) << c.what;
    }
    // A digit typed over a selection replaces it.
    const MaskedText typed = TypeIntoMask(At("192.168.1  .100", 4, 11), '7');
    EXPECT_EQ(typed.text, "192.7  .   .100");
    EXPECT_EQ(typed.begin, 5u);
}

}  // namespace
}  // namespace ostrabel::config
