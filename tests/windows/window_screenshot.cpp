// Not a test: takes the picture of the Windows window for the documentation,
// with the terminals of the virtual LAN found and the second one ticked.
// Writes the window, frame included, as a 24-bit BMP to the path given.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "frm_main.h"
#include "window_layout.h"
#include "wine_lan.h"

namespace {

using namespace ostrabel;
using namespace std::chrono_literals;

// Copies what the screen shows inside the window's rectangle, not the window's own drawing, so the
// window must be visible and uncovered at this moment.
bool WriteBitmap(const wchar_t* path, HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    // The bitmap that was selected before is kept so that it can be put back: GetDIBits requires
    // that the bitmap it reads is not selected into a device context, and DeleteObject fails on
    // one that still is.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    // A positive height means rows from bottom to top; GetDIBits delivers them in that order and
    // they go to the file unchanged.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Rows of a DIB are padded to a multiple of four bytes: 101 pixels take 303 bytes, and (303 +
    // 3) & ~3 gives 304.
    const int stride = (width * 3 + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly: 14 + 40 bytes put them at offset 54.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = ::_wfopen(path, L"wb");
    if (out == nullptr) {
        return false;
    }
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    return std::fclose(out) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: win_window_screenshot OUT.bmp\n");
        return 2;
    }
    wintest::RequireTestHost();
    config::win32::TfrmMain::Options options;
    options.quitOnClose = false;
    config::win32::TfrmMain window(options);
    window.Show();
    ::SendMessageW(window.control(config::IdFindTerminal), BM_CLICK, 0, 0);
    HWND list = window.control(config::IdCheckTerminal);
    const auto terminals = static_cast<LRESULT>(wintest::TerminalCount());
    if (!wintest::RunUntil([&] { return ::SendMessageW(list, LB_GETCOUNT, 0, 0) >= terminals; }, 5s)) {
        std::fprintf(stderr, "win_window_screenshot: not every terminal answered\n");
        return 1;
    }
    ::SendMessageW(list, LB_SETITEMDATA, 1, 1);
    ::SendMessageW(list, LB_SETCURSEL, 1, 0);
    ::InvalidateRect(list, nullptr, TRUE);
    wintest::RunFor(500ms);
    return WriteBitmap(argv[1], window.handle()) ? 0 : 1;
}
