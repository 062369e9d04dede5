// The value of one hexadecimal digit, for whatever reads bytes or MAC
// addresses written as hex text: the tool's arguments, the simulated
// terminal's knobs, the program's command field and the inventory's MACs.
#pragma once

namespace ostrabel::wire {

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace ostrabel::wire
