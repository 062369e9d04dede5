#include "ops/echo_text.h"

#include <gtest/gtest.h>

namespace ostrabel::ops {
namespace {

TEST(EchoText, ControlCharactersAndStrayBytesAreShownAsEscapes) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"192.168.1.100", "192.168.1.100"},
        {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
        {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x7f", "\\x7F"},
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J"},  // U+009B, the one-character ESC [
        {"\x9b"
         "2J",
         "\\x9B2J"},                          // the same as a bare byte
        {"\xc0\xaf", "\\xC0\\xAF"},           // an overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xe5\xae", "\\xE5\\xAE"},           // a cut sequence
        {"a\\x1B", "a\\\\x1B"},               // a backslash cannot fake an escape
        {"客户端 über", "客户端 über"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Escaped(c.text), c.shown) << c.shown;
    }
    EXPECT_EQ(Quoted("x\x1b"), "'x\\x1B'");
}

}  // namespace
}  // namespace ostrabel::ops
