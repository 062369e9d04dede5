/*
 * Holds the window's controls in one constant table and answers lookups on it. Rows store
 * positions relative to their parent, and ClientBounds turns these into window coordinates by
 * looking up each parent through FindControl.
 */
#include "window_layout.h"

namespace ostrabel::config {
namespace {

// The mode group's two items share the space below its caption in one column.
constexpr int kModeItemTop = 18;
// Also the step between the items: the second starts at 18 + 24 = 42 and ends at 66, inside the
// group's height of 71.
constexpr int kModeItemHeight = 24;

// Each group's row comes before the rows that name it as parent, so a view creating controls in
// this order has the parent ready. Address texts pad every part to three characters with blanks,
// which makes 15 in all and keeps the dots in fixed places.
const ControlLayout kControls[] = {
    {IdFindTerminal, ControlKind::Button, "btnFindTerminal", 0, {312, 24, 113, 25}, "广播查找设备"},
    {IdGroupBox1, ControlKind::GroupBox, "GroupBox1", 0, {8, 16, 297, 425}, "终端列表"},
    {IdCheckTerminal, ControlKind::CheckList, "checkTerminal", IdGroupBox1, {9, 17, 280, 401}, ""},
    {IdGroupBox2, ControlKind::GroupBox, "GroupBox2", 0, {312, 56, 281, 225}, "IP参数"},
    {IdLabel1, ControlKind::Label, "Label1", IdGroupBox2, {24, 28, 60, 12}, "服务端IP："},
    {IdLabel2, ControlKind::Label, "Label2", IdGroupBox2, {24, 61, 72, 12}, "服务端端口："},
    {IdLabel3, ControlKind::Label, "Label3", IdGroupBox2, {24, 94, 60, 12}, "客户端IP："},
    {IdLabel4, ControlKind::Label, "Label4", IdGroupBox2, {24, 128, 72, 12}, "客户端端口："},
    {IdLabel5, ControlKind::Label, "Label5", IdGroupBox2, {24, 156, 36, 12}, "网关："},
    {IdLabel6, ControlKind::Label, "Label6", IdGroupBox2, {25, 193, 60, 12}, "子网掩码："},
    {IdClientPort, ControlKind::PortEdit, "edtClientPort", IdGroupBox2, {101, 120, 47, 27}, "5020"},
    {IdClientIP, ControlKind::AddressEdit, "edtClientIP", IdGroupBox2, {99, 88, 162, 27}, "192.168.1  .100"},
    {IdGateway, ControlKind::AddressEdit, "edtGateway", IdGroupBox2, {102, 152, 162, 27}, "192.168.1  .1  "},
    {IdSubNet, ControlKind::AddressEdit, "edtSubNet", IdGroupBox2, {101, 186, 163, 27}, "255.255.255.0  "},
    {IdServerIP, ControlKind::AddressEdit, "edtServerIP", IdGroupBox2, {100, 22, 162, 27}, "192.168.1  .100"},
    {IdServerPort, ControlKind::PortEdit, "edtServerPort", IdGroupBox2, {99, 56, 47, 27}, "5020"},
    {IdSetServerIP, ControlKind::Button, "btnSetServerIP", 0, {384, 288, 107, 25}, "设置服务端IP"},
    {IdSetClientIP, ControlKind::Button, "btnSetClientIP", 0, {496, 288, 99, 25}, "设置客户端IP"},
    {IdMode, ControlKind::RadioGroup, "raMode", 0, {314, 318, 287, 71}, "终端模式"},
    {IdModeClient, ControlKind::RadioItem, "raMode_item0", IdMode, {8, kModeItemTop, 120, kModeItemHeight}, "客户端"},
    {IdModeServer,
     ControlKind::RadioItem,
     "raMode_item1",
     IdMode,
     {8, kModeItemTop + kModeItemHeight, 120, kModeItemHeight},
     "服务端"},
    // Last, so that it lies over the mode group's free right half.
    {IdSetMode, ControlKind::Button, "btnSetMode", 0, {520, 356, 74, 25}, "设置"},
};

}  // namespace

// The span refers to the static table, so it stays valid after the call.
std::span<const ControlLayout> WindowControls() { return kControls; }

// Ids start at 100, so the parent value 0 matches no row and gives null.
const ControlLayout* FindControl(int id) {
    for (const auto& c : kControls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

// Recurses up to the window, adding each group's offset; size is unchanged. For checkTerminal, {9,
// 17} within GroupBox1 at {8, 16} gives {17, 33}. Parent links must not form a loop, or the
// recursion would not end.
Bounds ClientBounds(const ControlLayout& control) {
    Bounds b = control.bounds;
    if (control.parent != 0) {
        if (const ControlLayout* group = FindControl(control.parent)) {
            const Bounds g = ClientBounds(*group);
            b.left += g.left;
            b.top += g.top;
        }
    }
    return b;
}

}  // namespace ostrabel::config
