// The window's layout table against the window's figures, written out once
// here: both views make their controls from the table, and their own tests
// check the real controls against it.
#include <gtest/gtest.h>

#include <string>

#include "window_layout.h"

namespace ostrabel::config {
namespace {

// Compares the shared layout table, entry by entry, with literal values, then checks the lookups
// and the placement computed from it, and last the sizes, fonts and colours. Controls are found by
// id through FindControl, a parent is itself such an id, and ClientBounds turns a place inside a
// group into a place in the window. A deliberate change to the layout therefore has to be made in
// the table and in these figures.
TEST(WindowLayout, HoldsEveryControlInCreationOrder) {
    using K = ControlKind;
    // Order counts, since entries are compared by index. The tab order expected in window_test.cpp
    // names the focusable controls in this same sequence.
    const struct {
        ControlId id;
        ControlKind kind;
        const char* name;
        const char* parent;  // null: the window
        Bounds bounds;
        const char* caption;
    } expected[] = {
        {IdFindTerminal, K::Button, "btnFindTerminal", nullptr, {312, 24, 113, 25}, "广播查找设备"},
        {IdGroupBox1, K::GroupBox, "GroupBox1", nullptr, {8, 16, 297, 425}, "终端列表"},
        {IdCheckTerminal, K::CheckList, "checkTerminal", "GroupBox1", {9, 17, 280, 401}, ""},
        {IdGroupBox2, K::GroupBox, "GroupBox2", nullptr, {312, 56, 281, 225}, "IP参数"},
        {IdLabel1, K::Label, "Label1", "GroupBox2", {24, 28, 60, 12}, "服务端IP："},
        {IdLabel2, K::Label, "Label2", "GroupBox2", {24, 61, 72, 12}, "服务端端口："},
        {IdLabel3, K::Label, "Label3", "GroupBox2", {24, 94, 60, 12}, "客户端IP："},
        {IdLabel4, K::Label, "Label4", "GroupBox2", {24, 128, 72, 12}, "客户端端口："},
        {IdLabel5, K::Label, "Label5", "GroupBox2", {24, 156, 36, 12}, "网关："},
        {IdLabel6, K::Label, "Label6", "GroupBox2", {25, 193, 60, 12}, "子网掩码："},
        {IdClientPort, K::PortEdit, "edtClientPort", "GroupBox2", {101, 120, 47, 27}, "5020"},
        {IdClientIP, K::AddressEdit, "edtClientIP", "GroupBox2", {99, 88, 162, 27}, "192.168.1  .100"},
        {IdGateway, K::AddressEdit, "edtGateway", "GroupBox2", {102, 152, 162, 27}, "192.168.1  .1  "},
        {IdSubNet, K::AddressEdit, "edtSubNet", "GroupBox2", {101, 186, 163, 27}, "255.255.255.0  "},
        {IdServerIP, K::AddressEdit, "edtServerIP", "GroupBox2", {100, 22, 162, 27}, "192.168.1  .100"},
        {IdServerPort, K::PortEdit, "edtServerPort", "GroupBox2", {99, 56, 47, 27}, "5020"},
        {IdSetServerIP, K::Button, "btnSetServerIP", nullptr, {384, 288, 107, 25}, "设置服务端IP"},
        {IdSetClientIP, K::Button, "btnSetClientIP", nullptr, {496, 288, 99, 25}, "设置客户端IP"},
        {IdMode, K::RadioGroup, "raMode", nullptr, {314, 318, 287, 71}, "终端模式"},
        {IdModeClient, K::RadioItem, "raMode_item0", "raMode", {8, 18, 120, 24}, "客户端"},
        {IdModeServer, K::RadioItem, "raMode_item1", "raMode", {8, 42, 120, 24}, "服务端"},
        {IdSetMode, K::Button, "btnSetMode", nullptr, {520, 356, 74, 25}, "设置"},
    };
    const auto table = WindowControls();
    // Stops the test on a difference in length, because the loop indexes both tables with the same
    // i.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& want = expected[i];
        const ControlLayout& got = table[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(std::string(got.name), want.name);
        // A control placed directly in the window has no parent entry, so the lookup gives null
        // and both sides become an empty string.
        const ControlLayout* parent = FindControl(got.parent);
        EXPECT_EQ(parent != nullptr ? std::string(parent->name) : std::string(), want.parent ? want.parent : "");
        EXPECT_EQ(got.bounds, want.bounds);
        EXPECT_EQ(std::string(got.caption), want.caption);
        // Compares addresses, not contents: the lookup must return the table's own entry, not a
        // copy or another entry with equal values.
        EXPECT_EQ(FindControl(want.id), &got);
    }
    EXPECT_EQ(FindControl(0), nullptr);
    // IdSetMode is taken as the highest id. A control added after it needs this line moved on to
    // the new last id.
    EXPECT_EQ(FindControl(IdSetMode + 1), nullptr);
}

TEST(WindowLayout, PlacesAGroupsControlsAtTheGroupsPlacePlusTheirOwn) {
    // Label1 lies at 24, 28 inside GroupBox2, which lies at 312, 56, so its place in the window is
    // 336, 84. Width and height do not change, and btnFindTerminal, which has no group, keeps its
    // own figures.
    const struct {
        ControlId id;
        Bounds client;
    } cases[] = {
        {IdFindTerminal, {312, 24, 113, 25}}, {IdCheckTerminal, {17, 33, 280, 401}}, {IdLabel1, {336, 84, 60, 12}},
        {IdLabel6, {337, 249, 60, 12}},       {IdServerIP, {412, 78, 162, 27}},      {IdClientPort, {413, 176, 47, 27}},
        {IdModeClient, {322, 336, 120, 24}},  {IdModeServer, {322, 360, 120, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const ControlLayout* control = FindControl(c.id);
        // The next line dereferences the pointer, so an unknown id has to end the test here.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ClientBounds(*control), c.client);
    }
}

TEST(WindowLayout, GivesTheWindowsSizeFontsAndColours) {
    EXPECT_EQ(std::string(kWindowCaption), "配置IP");
    EXPECT_EQ(kOuterWidth, 621);
    EXPECT_EQ(kOuterHeight, 486);
    EXPECT_EQ(std::string(kFontFace), "宋体");
    EXPECT_EQ(kWindowFontPixels, 12);
    EXPECT_EQ(kEditFontPixels, 19);
    // Four parts of three digits and three dots make 15.
    EXPECT_EQ(kAddressMaxLength, 15);
    // Four characters limit a typed port to 9999.
    EXPECT_EQ(kPortMaxLength, 4);
    EXPECT_EQ(kCheckListItemHeight, 18);
    // As the window's figures give them: 2203937, 8409372, 7617536 and
    // 15791348 are blue, green and red from the high byte down.
    EXPECT_EQ(kCheckListHighlight, (Rgb{33, 161, 33}));
    // 8409372 is 0x80511C: blue 0x80 = 128, green 0x51 = 81 and red 0x1C = 28. Rgb lists red
    // first, so the bytes appear in reverse.
    EXPECT_EQ(kCheckListItemFrame, (Rgb{28, 81, 128}));
    EXPECT_EQ(kButtonFrame, (Rgb{0, 60, 116}));
    EXPECT_EQ(kButtonFace, (Rgb{244, 244, 240}));
    EXPECT_EQ(kButtonHotFace, (Rgb{255, 255, 255}));
    EXPECT_EQ(kButtonPressedFace, (Rgb{220, 228, 236}));
    EXPECT_EQ(kEditText, (Rgb{128, 0, 128}));
}

}  // namespace
}  // namespace ostrabel::config
