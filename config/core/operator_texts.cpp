/*
 * Builds the operator messages as complete UTF-8 strings, splicing in the file name, path, port or
 * limit that the caller passes; nothing is kept between calls.
 */
#include "operator_texts.h"

namespace ostrabel::config {

// `why` gets a line break on both sides here, so a trailing one of its own would leave a blank
// line in the box.
std::string TextCannotLoad(const std::string& fileName, const std::string& why) {
    return "无法加载通信库 " + fileName + "，无法查找和设置终端。\n" + why + "\n请将 " + fileName +
           " 安装在本程序所在的文件夹或其旁边的 lib 文件夹中，然后重新启动本程序。";
}

std::string TextMissingExport(const std::string& path, const std::string& missing) {
    return "通信库 " + path + " 缺少函数“" + missing +
           "”，它不是与本程序配套的版本，无法查找和设置终端。\n请安装与本程序配套的通信库，然后重新启动本程序。";
}

std::string TextCannotOpen() { return "无法打开通信链路，无法查找和设置终端。请重新启动本程序。"; }

std::string TextPortTaken(int port) {
    const std::string p = std::to_string(port);
    return "无法在 UDP 端口 " + p +
           " 上接收终端的应答：该端口可能已被另一个程序占用。\n"
           "请关闭占用该端口的程序（或本程序的另一个实例），然后重新启动本程序。";
}

std::string TextRepliesCannotArrive() {
    return "本程序的事件循环不是 GLib 主循环（可能设置了环境变量 QT_NO_GLIB），"
           "终端对设置命令的应答将无法处理，设置按钮已停用。\n"
           "请取消该设置，然后重新启动本程序。";
}

// `limit` is printed twice, as the number exceeded and as the number listed.
std::string TextTooManyAnswers(std::size_t limit) {
    return "本次查找应答的设备超过" + std::to_string(limit) + "台，列表只列出前" + std::to_string(limit) +
           "台。请缩小网络范围后再查找。";
}

}  // namespace ostrabel::config
