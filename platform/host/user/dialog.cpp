// USER's dialog manager: the modal loop and the calls on dialogs and their
// controls, with the keyboard interface of Windows 3.1 dialogs.
#include <algorithm>
#include <cstring>

#include "platform/host/base/results.h"
#include "platform/host/base/signals.h"
#include "platform/host/base/transcript.h"
#include "platform/host/kernel/calls.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/user/buttons.h"
#include "platform/host/user/cursor.h"
#include "platform/host/user/dialog_template.h"
#include "platform/host/user/input.h"
#include "platform/host/user/window.h"

namespace host {
namespace {

using namespace win;

// The transcript's dialog event, when the dialog is first shown.
void TranscriptDialog(const Window& dialog) {
    std::string s = "{\"event\":\"dialog\",\"x\":" + std::to_string(dialog.rect.left) +
                    ",\"y\":" + std::to_string(dialog.rect.top) +
                    ",\"focus\":" + std::to_string(dialog.focus ? dialog.focus->id : 0) + ",\"buttons\":[";
    bool first = true;
    for (const auto& c : dialog.children) {
        if (c->kind != WindowKind::Button) continue;
        if (!first) s += ",";
        first = false;
        s += "{\"id\":" + std::to_string(c->id) + ",\"text\":" + JsonString(c->text) +
             ",\"enabled\":" + (c->enabled ? "true" : "false") + "}";
    }
    TranscriptLine(s + "]}");
}

void MoveFocus(Window* dlg, bool forward) {
    if (Window* next = NextTabStop(*dlg, forward)) dlg->focus = next;
}

// BN_CLICKED: WM_COMMAND with the button's id, for a button that can be
// pressed.
void PressButton(Window* dlg, Window* button, const Input& in) {
    const char* why = WhyNotPressed(button);
    NoteAction(in, why);
    if (why) return;
    dlg->focus = button;
    CurrentUi().Refresh();
    NoteCommand();
    SendMessage(ToHandle(dlg), WM_COMMAND, WPARAM(button->id), 0);
}

Window* DefaultButton(Window* dlg) {
    for (auto& c : dlg->children)
        if (c->kind == WindowKind::Button && (c->style & 0x0F) == kBsDefPushButton) return c.get();
    return nullptr;
}

Window* FocusedButton(Window* dlg) {
    return dlg->focus && dlg->focus->kind == WindowKind::Button ? dlg->focus : nullptr;
}

void DialogKey(Window* dlg, const Input& in) {
    Window* focus = FocusedButton(dlg);
    switch (in.key) {
        case Key::Tab:
        case Key::ShiftTab:
            NoteAction(in);
            MoveFocus(dlg, in.key == Key::Tab);
            break;
        case Key::Down:
        case Key::Right:
        case Key::Up:
        case Key::Left:
            NoteAction(in);
            if (Window* next = NextInGroup(*dlg, in.key == Key::Down || in.key == Key::Right)) dlg->focus = next;
            break;
        case Key::Space:
            if (focus)
                PressButton(dlg, focus, in);
            else
                NoteAction(in, "no button has the focus");
            break;
        case Key::Enter:
            if (focus) {
                PressButton(dlg, focus, in);
            } else if (Window* def = DefaultButton(dlg)) {
                PressButton(dlg, def, in);
            } else {
                NoteAction(in);
                SendMessage(ToHandle(dlg), WM_COMMAND, WPARAM(IDOK), 0);
            }
            break;
        case Key::Escape:
            NoteAction(in);
            SendMessage(ToHandle(dlg), WM_COMMAND, WPARAM(IDCANCEL), 0);
            break;
        case Key::Letter: {
            // Alt+letter, or the letter alone while a button has the focus.
            if (!in.alt && !focus) {
                NoteAction(in, "no button has the focus");
                break;
            }
            Window* target = nullptr;
            for (auto& c : dlg->children)
                if (c->kind == WindowKind::Button && Mnemonic(c->text) == in.letter) {
                    target = c.get();
                    break;
                }
            PressButton(dlg, target, in);
            break;
        }
        case Key::None: NoteAction(in, "no such key"); break;
    }
    CurrentUi().Refresh();
}

void DialogInput(Window* dlg, const Input& in) {
    switch (in.kind) {
        case Input::Keyboard: DialogKey(dlg, in); break;
        case Input::Click:
            // A script's click on a control the dialog does not have comes as x < 0.
            if (in.x < 0) {
                NoteAction(in, "no such control");
                break;
            }
            MovePointerByUser(in.x, in.y);
            PressButton(dlg, ButtonAt(*dlg, POINT{INT(in.x), INT(in.y)}), in);
            break;
        case Input::Press: PressButton(dlg, ControlById(*dlg, in.id), in); break;
        case Input::Answer: NoteAction(in, "no box is up"); break;
        case Input::Close:
        case Input::Quit:
            NoteAction(in);
            SendMessage(ToHandle(dlg), WM_CLOSE, 0, 0);
            break;
    }
}

}  // namespace

}  // namespace host

namespace win {

INT DialogBox(HINSTANCE, LPCSTR templateName, HWND owner, DLGPROC procedure) {
    const res::Entry* e = host::FindResEntry(res::kTypeDialog, templateName);
    if (!e) return -1;
    std::string error;
    std::unique_ptr<host::Window> dlg = host::CreateFromTemplate(e->data, e->size, &error);
    if (!dlg) return -1;
    dlg->proc = procedure;
    dlg->owner = host::FromHandle(owner);
    host::AddTopWindow(dlg.get());

    if (procedure(host::ToHandle(dlg.get()), WM_INITDIALOG, 0, 0)) host::MoveFocus(dlg.get(), true);
    if (!dlg->ended) {
        dlg->visible = true;
        host::StartCrashCount();
        host::TranscriptDialog(*dlg);
        host::CurrentUi().Refresh();
    }
    int quits = 0;
    while (!dlg->ended) {
        host::CheckInterrupt();
        host::Input in = host::CurrentUi().Wait(dlg.get());
        // A user who is gone gets the dialog closed; one that will not close is ended.
        if (in.kind == host::Input::Quit && ++quits > 3) break;
        host::DialogInput(dlg.get(), in);
    }
    host::RemoveTopWindow(dlg.get());
    host::CurrentUi().Refresh();
    return INT(dlg->result);
}

void EndDialog(HWND dialog, INT result) {
    host::Window* w = host::FromHandle(dialog);
    if (!w || w->kind != host::WindowKind::Dialog) return;
    w->ended = true;
    w->result = result;
}

LONG SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    host::Window* w = host::FromHandle(window);
    if (!w || w->kind != host::WindowKind::Dialog || !w->proc) return 0;
    BOOL handled = w->proc(window, message, wParam, lParam);
    // The default dialog procedure turns an unhandled close into Cancel.
    if (!handled && message == WM_CLOSE) w->proc(window, WM_COMMAND, WPARAM(IDCANCEL), 0);
    return handled;
}

HWND GetDlgItem(HWND dialog, INT id) {
    host::Window* w = host::FromHandle(dialog);
    return w ? host::ToHandle(host::ControlById(*w, id)) : nullptr;
}

HWND SetFocus(HWND window) {
    host::Window* w = host::FromHandle(window);
    if (!w || !w->parent) return nullptr;
    host::Window* previous = w->parent->focus;
    w->parent->focus = w;
    host::CurrentUi().Refresh();
    return host::ToHandle(previous);
}

BOOL EnableWindow(HWND window, BOOL enable) {
    host::Window* w = host::FromHandle(window);
    if (!w) return FALSE;
    BOOL wasDisabled = !w->enabled;
    w->enabled = enable != 0;
    if (enable)
        w->style &= ~host::kWsDisabled;
    else
        w->style |= host::kWsDisabled;
    host::CurrentUi().Refresh();
    return wasDisabled;
}

INT GetDlgItemText(HWND dialog, INT id, LPSTR buffer, INT capacity) {
    host::Window* c = host::FromHandle(GetDlgItem(dialog, id));
    if (capacity <= 0) return 0;
    buffer[0] = 0;
    if (!c) return 0;
    size_t n = std::min(c->text.size(), size_t(capacity - 1));
    std::memcpy(buffer, c->text.data(), n);
    buffer[n] = 0;
    return INT(n);
}

void SetDlgItemText(HWND dialog, INT id, LPCSTR text) {
    host::Window* c = host::FromHandle(GetDlgItem(dialog, id));
    if (!c) return;
    c->text = text ? text : "";
    host::CurrentUi().Refresh();
}

void GetWindowRect(HWND window, RECT* rect) {
    host::Window* w = host::FromHandle(window);
    *rect = w ? w->rect : RECT{0, 0, 0, 0};
}

INT GetSystemMetrics(INT index) {
    int cx, cy;
    host::CurrentUi().ScreenSize(&cx, &cy);
    if (index == SM_CXSCREEN) return INT(cx);
    if (index == SM_CYSCREEN) return INT(cy);
    return 0;
}

BOOL SetWindowPos(HWND window, HWND, INT x, INT y, INT cx, INT cy, UINT flags) {
    host::Window* w = host::FromHandle(window);
    if (!w) return FALSE;
    int dx = x - w->rect.left, dy = y - w->rect.top;
    int width = (flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : cx;
    int height = (flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : cy;
    w->rect = RECT{x, y, INT(x + width), INT(y + height)};
    for (auto& c : w->children) {
        c->rect.left = INT(c->rect.left + dx);
        c->rect.right = INT(c->rect.right + dx);
        c->rect.top = INT(c->rect.top + dy);
        c->rect.bottom = INT(c->rect.bottom + dy);
    }
    host::CurrentUi().Refresh();
    return TRUE;
}

}  // namespace win
