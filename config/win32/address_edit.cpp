/*
 * Keeps the text of an edit control in the shape of the address mask. The window procedure catches
 * the messages that would change the text, reads text and selection into a MaskedText, lets the
 * mask's functions work out the next state and writes that back. The control itself holds all the
 * state, so nothing is remembered here between messages.
 */
#include "address_edit.h"

#include <string>

#include "address_mask.h"
#include "platform/win32/wide_text.h"
#include "subclass.h"

namespace ostrabel::config::win32 {
namespace {

MaskedText Read(HWND edit) {
    wchar_t text[kAddressMaskLength + 2] = {};
    ::GetWindowTextW(edit, text, static_cast<int>(std::size(text)));
    DWORD begin = 0, end = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&begin), reinterpret_cast<LPARAM>(&end));
    MaskedText field;
    field.text = NormalizeMaskedText(platform::Narrow(text));
    field.begin = begin;
    field.end = end;
    return field;
}

void Write(HWND edit, const MaskedText& field) {
    const std::wstring text = platform::Widen(field.text);
    // The text goes straight to the original procedure, past the WM_SETTEXT case that would shape
    // it a second time. The selection comes after it, because setting the text moves the caret.
    CallOriginal(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(edit, EM_SETSEL, field.begin, static_cast<LPARAM>(field.end));
}

// Gives an empty string when the clipboard cannot be opened or holds no text. The data stays the
// clipboard's own: it is copied while locked and not freed here.
std::string Clipboard(HWND owner) {
    std::string text;
    if (!::OpenClipboard(owner)) {
        return text;
    }
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data))) {
            text = platform::Narrow(wide);
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

LRESULT CALLBACK AddressEditProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CHAR: {
            const auto c = static_cast<wchar_t>(wParam);
            if (c == L'\b') {
                Write(edit, BackspaceInMask(Read(edit)));
                return 0;
            }
            if (c < L' ') {
                // Ctrl+C, Ctrl+V, Ctrl+X: the edit turns them into the
                // messages below.
                return CallOriginal(edit, message, wParam, lParam);
            }
            // Characters from 0x80 up do not fit the narrow char the mask takes, so they are
            // swallowed without touching the text.
            if (c < 0x80) {
                Write(edit, TypeIntoMask(Read(edit), static_cast<char>(c)));
            }
            return 0;
        }
        case WM_KEYDOWN:
            // Delete sends no WM_CHAR, so it is caught as a key; returning 0 keeps the edit from
            // removing characters itself.
            if (wParam == VK_DELETE) {
                Write(edit, DeleteInMask(Read(edit)));
                return 0;
            }
            break;
        case WM_CLEAR: Write(edit, DeleteInMask(Read(edit))); return 0;
        // The copy must come first, while the selected characters are still in the field.
        case WM_CUT:
            ::SendMessageW(edit, WM_COPY, 0, 0);
            Write(edit, DeleteInMask(Read(edit)));
            return 0;
        case WM_PASTE: Write(edit, PasteIntoMask(Read(edit), Clipboard(edit))); return 0;
        case WM_SETTEXT: {
            const auto* given = reinterpret_cast<const wchar_t*>(lParam);
            const std::wstring text =
                platform::Widen(NormalizeMaskedText(platform::Narrow(given != nullptr ? given : L"")));
            return CallOriginal(edit, WM_SETTEXT, wParam, reinterpret_cast<LPARAM>(text.c_str()));
        }
        case WM_UNDO:
        case EM_UNDO:
            // An undo could bring back a text of another shape.
            return 0;
        default: break;
    }
    return CallOriginal(edit, message, wParam, lParam);
}

}  // namespace

void MakeAddressEdit(HWND edit) {
    ::SendMessageW(edit, EM_SETLIMITTEXT, kAddressMaskLength, 0);
    // Must precede the SetWindowTextW below: only then does that text pass through the WM_SETTEXT
    // case and get normalized.
    Subclass(edit, &AddressEditProcedure);
    // The text the edit already holds takes the mask's shape.
    wchar_t text[64] = {};
    ::GetWindowTextW(edit, text, static_cast<int>(std::size(text)));
    ::SetWindowTextW(edit, text);
}

}  // namespace ostrabel::config::win32
