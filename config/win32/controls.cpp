#include "controls.h"

namespace ostrabel::config::win32 {
namespace {

constexpr RECT Box(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

// The mode group's two items share the space below its caption in one column.
constexpr int kModeItemTop = 18;
constexpr int kModeItemHeight = 24;

const ControlEntry kControls[] = {
    {IdFindTerminal, ControlKind::Button, "btnFindTerminal", 0, Box(312, 24, 113, 25), L"广播查找设备"},
    {IdGroupBox1, ControlKind::GroupBox, "GroupBox1", 0, Box(8, 16, 297, 425), L"终端列表"},
    {IdCheckTerminal, ControlKind::CheckList, "checkTerminal", IdGroupBox1, Box(9, 17, 280, 401), L""},
    {IdGroupBox2, ControlKind::GroupBox, "GroupBox2", 0, Box(312, 56, 281, 225), L"IP参数"},
    {IdLabel1, ControlKind::Label, "Label1", IdGroupBox2, Box(24, 28, 60, 12), L"服务端IP："},
    {IdLabel2, ControlKind::Label, "Label2", IdGroupBox2, Box(24, 61, 72, 12), L"服务端端口："},
    {IdLabel3, ControlKind::Label, "Label3", IdGroupBox2, Box(24, 94, 60, 12), L"客户端IP："},
    {IdLabel4, ControlKind::Label, "Label4", IdGroupBox2, Box(24, 128, 72, 12), L"客户端端口："},
    {IdLabel5, ControlKind::Label, "Label5", IdGroupBox2, Box(24, 156, 36, 12), L"网关："},
    {IdLabel6, ControlKind::Label, "Label6", IdGroupBox2, Box(25, 193, 60, 12), L"子网掩码："},
    {IdClientPort, ControlKind::PortEdit, "edtClientPort", IdGroupBox2, Box(101, 120, 47, 27), L"5020"},
    {IdClientIP, ControlKind::AddressEdit, "edtClientIP", IdGroupBox2, Box(99, 88, 162, 27), L"192.168.1  .100"},
    {IdGateway, ControlKind::AddressEdit, "edtGateway", IdGroupBox2, Box(102, 152, 162, 27), L"192.168.1  .1  "},
    {IdSubNet, ControlKind::AddressEdit, "edtSubNet", IdGroupBox2, Box(101, 186, 163, 27), L"255.255.255.0  "},
    {IdServerIP, ControlKind::AddressEdit, "edtServerIP", IdGroupBox2, Box(100, 22, 162, 27), L"192.168.1  .100"},
    {IdServerPort, ControlKind::PortEdit, "edtServerPort", IdGroupBox2, Box(99, 56, 47, 27), L"5020"},
    {IdSetServerIP, ControlKind::Button, "btnSetServerIP", 0, Box(384, 288, 107, 25), L"设置服务端IP"},
    {IdSetClientIP, ControlKind::Button, "btnSetClientIP", 0, Box(496, 288, 99, 25), L"设置客户端IP"},
    {IdMode, ControlKind::RadioGroup, "raMode", 0, Box(314, 318, 287, 71), L"终端模式"},
    {IdModeClient, ControlKind::RadioItem, "raMode_item0", IdMode, Box(8, kModeItemTop, 120, kModeItemHeight),
     L"客户端"},
    {IdModeServer, ControlKind::RadioItem, "raMode_item1", IdMode,
     Box(8, kModeItemTop + kModeItemHeight, 120, kModeItemHeight), L"服务端"},
    // Last, so that it lies over the mode group's free right half.
    {IdSetMode, ControlKind::Button, "btnSetMode", 0, Box(520, 356, 74, 25), L"设置"},
};

}  // namespace

std::span<const ControlEntry> Controls() { return kControls; }

const ControlEntry* FindControl(int id) {
    for (const auto& c : kControls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

RECT ClientBounds(const ControlEntry& control) {
    RECT r = control.bounds;
    if (control.parent != 0) {
        if (const ControlEntry* group = FindControl(control.parent)) {
            const RECT g = ClientBounds(*group);
            OffsetRect(&r, g.left, g.top);
        }
    }
    return r;
}

}  // namespace ostrabel::config::win32
