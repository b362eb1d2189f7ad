// The "Edit" class, single line: typing with a length limit, digits only (ES_NUMBER), read-only, and the
// password style, whose text lives only in the control (never in the window title that other threads and
// processes can read) and is wiped when it changes or the control goes.
#include "platform/ControlsInternal.h"

namespace {

using namespace kv::platform::detail;

// Each edit window owns one of these: EditProc allocates it at WM_NCCREATE and deletes it at
// WM_NCDESTROY. A message that finds no state goes to DefWindowProcW.
struct EditState {
    TextEditing edit;
    bool modified = false;
    WCHAR passwordChar = 0;
};

bool IsPassword(HWND window) { return (Style(window) & ES_PASSWORD) != 0; }

// A password's buffer is allocated once for its whole length, so typing never leaves a copy behind in memory
// given back by a reallocation.
constexpr size_t kPasswordReserve = 4096;
// With a limit of 100 this asks for 101 units. It has to run before text is put in, as making room
// afterwards would move the text to a new buffer.
void ReserveForPassword(HWND window, EditState& s) {
    if (IsPassword(window)) s.edit.text.reserve(std::min(s.edit.limit, kPasswordReserve) + 1);
}

// The text is held in the state; an ordinary edit also mirrors it into its title for readers on other threads.
void Store(HWND window, EditState& s) {
    // Going straight to DefWindowProcW changes the title without sending WM_SETTEXT to EditProc,
    // whose handler calls Store and would recurse.
    if (!IsPassword(window)) DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.edit.text.c_str()));
}

void Changed(HWND window, EditState& s) {
    s.modified = true;
    Store(window, s);
    // The flag, the state and the title are up to date before the parent hears of the change, so a
    // handler that reads the text gets the new one.
    NotifyCommand(window, EN_UPDATE);
    NotifyCommand(window, EN_CHANGE);
}

// Limit 4 and text "1234": a refused fifth character sends EN_MAXTEXT. With "12" there is still
// room, so the refusal had another cause and passes silently.
void Apply(HWND window, EditState& s, EditResult result) {
    if (result == EditResult::Changed) {
        Changed(window, s);
    } else if (result == EditResult::Refused && s.edit.text.size() >= s.edit.limit) {
        NotifyCommand(window, EN_MAXTEXT);
    }
}

}  // namespace

namespace kv::platform::detail {

LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = StateOf<EditState>(window);
    if (message == WM_NCCREATE) {
        s = new EditState;
        AttachState(window, s);
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (cs->style & ES_PASSWORD) {
            s->passwordChar = kDefaultPasswordChar;
            // Room is made before the initial text goes in, so a password of up to 4096 units is
            // written straight into the lasting buffer.
            s->edit.text.reserve(kPasswordReserve + 1);
        }
        if (cs->lpszName != nullptr) s->edit.text = cs->lpszName;
        // The title only ever holds an ordinary edit's text.
        if (cs->style & ES_PASSWORD) DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
        return TRUE;
    }
    if (s == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_NCDESTROY:
            // Wiping comes first, since DeleteState frees the state and the text could not be
            // reached afterwards.
            s->edit.Wipe();
            DeleteState<EditState>(window);
            return 0;
        case WM_SETTEXT: {
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            s->edit.Wipe();
            ReserveForPassword(window, *s);
            // A null text leaves the edit empty. The limit is not applied here, so the text may
            // end up longer than it, which the >= in Apply allows for.
            if (text != nullptr) s->edit.text = text;
            s->modified = false;
            Store(window, *s);
            NotifyCommand(window, EN_UPDATE);
            NotifyCommand(window, EN_CHANGE);
            return TRUE;
        }
        case WM_GETTEXT: return CopyText(s->edit.text, reinterpret_cast<LPWSTR>(lParam), wParam);
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(s->edit.text.size());
        case EM_LIMITTEXT:
            s->edit.limit = wParam == 0 ? 0x7FFFFFFE : wParam;
            ReserveForPassword(window, *s);
            return 0;
        case EM_GETLIMITTEXT: return static_cast<LRESULT>(s->edit.limit);
        case EM_SETSEL: {
            const auto start = static_cast<LONG>(wParam), end = static_cast<LONG>(lParam);
            // A negative start drops the selection: 2 to 5 becomes a caret at 5. Otherwise a
            // negative end means the end of the text, so 0 and -1 select everything, and positions
            // past the text are cut to its length.
            if (start < 0) {
                s->edit.selStart = s->edit.selEnd = s->edit.Hi();
            } else {
                const size_t n = s->edit.text.size();
                s->edit.selStart = std::min(static_cast<size_t>(start), n);
                s->edit.selEnd = end < 0 ? n : std::min(static_cast<size_t>(end), n);
            }
            return 0;
        }
        case EM_GETSEL:
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s->edit.Lo());
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(s->edit.Hi());
            // The packed result has 16 bits for each end, so position 70000 comes back as 4464;
            // the two pointers above get the full values.
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(s->edit.Lo()), static_cast<WORD>(s->edit.Hi())));
        case EM_REPLACESEL:
            if (lParam != 0 && s->edit.Replace(reinterpret_cast<LPCWSTR>(lParam))) Changed(window, *s);
            return 0;
        case EM_SCROLLCARET: return TRUE;
        case EM_GETMODIFY: return s->modified ? TRUE : FALSE;
        case EM_SETMODIFY: s->modified = wParam != 0; return 0;
        case EM_SETPASSWORDCHAR: s->passwordChar = static_cast<WCHAR>(wParam); return 0;
        case EM_GETPASSWORDCHAR: return s->passwordChar;
        case EM_SETREADONLY: {
            const DWORD style = wParam ? (Style(window) | ES_READONLY) : (Style(window) & ~ES_READONLY);
            // The style bit is the only record of read-only; WM_CHAR and WM_KEYDOWN look it up on
            // each message, so the change takes effect at once.
            SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(style));
            return TRUE;
        }
        case WM_CHAR:
            if (Style(window) & ES_READONLY) {
                // Character 1 is Ctrl+A, which selects without changing the text and so stays
                // allowed when read-only.
                if (wParam == 1) s->edit.SelectAll();
                return 0;
            }
            Apply(window, *s, EditByChar(s->edit, static_cast<WCHAR>(wParam), (Style(window) & ES_NUMBER) != 0));
            return 0;
        case WM_KEYDOWN: {
            const bool readOnly = (Style(window) & ES_READONLY) != 0;
            if (readOnly && wParam == VK_DELETE) return 0;
            Apply(window, *s, EditByKey(s->edit, static_cast<WORD>(wParam)));
            return 0;
        }
        case WM_LBUTTONDOWN:
            SetFocus(window);
            s->edit.Caret(s->edit.PositionAt(PointOf(lParam).x, s->passwordChar), false);
            return 0;
        case WM_LBUTTONDBLCLK: s->edit.SelectAll(); return 0;
        case WM_SETFOCUS: NotifyCommand(window, EN_SETFOCUS); return 0;
        case WM_KILLFOCUS: NotifyCommand(window, EN_KILLFOCUS); return 0;
        // Claims characters and arrow keys from the dialog, which would otherwise use arrows to
        // move between controls; Tab is not claimed and still leaves the edit.
        case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace kv::platform::detail
