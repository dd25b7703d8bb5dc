// platform/host/user/: USER: windows (window), dialogs (dialog) and their
// templates (dialog_template), buttons, message boxes (boxes), the cursor
// and the pointer (cursor), and the input a dialog waits for from the
// current user interface (input). It may include kernel/resources.h and
// kernel/calls.h, base/, platform/win16.h and formats/.
//
// USER's MessageBox.
#include "platform/host/user/boxes.h"

#include <algorithm>

#include "platform/host/base/results.h"
#include "platform/host/base/signals.h"
#include "platform/host/base/transcript.h"
#include "platform/host/user/buttons.h"
#include "platform/host/user/cursor.h"
#include "platform/host/user/input.h"
#include "platform/host/user/window.h"

namespace host {
namespace {

using namespace win;

const UINT kMbTypeMask = 0x000F;
const UINT kMbRetryCancel = 0x0005;
const INT kIdRetry = 4;
const size_t kBoxTextColumns = 50;

// The transcript's box event, when the box has closed.
void TranscriptBox(const Window& box, bool owned) {
    TranscriptLine(std::string("{\"event\":\"box\",\"owner\":") + (owned ? "\"dialog\"" : "\"none\"") +
                   ",\"caption\":" + JsonString(box.caption) + ",\"text\":" + JsonString(box.text) +
                   ",\"flags\":" + std::to_string(box.flags) + ",\"result\":" + std::to_string(box.boxResult) + "}");
}

void AddButton(Window* box, int id, const char* text) {
    std::unique_ptr<Window> b(new Window);
    b->kind = WindowKind::Button;
    b->id = id;
    b->text = text;
    b->style = kWsVisible | kWsTabStop;
    b->parent = box;
    box->children.push_back(std::move(b));
}

}  // namespace

// Cells: the caption row, a blank, the text (beside the stop sign, which is
// three rows and eight columns with its gap), a blank, the buttons, a blank,
// the frame; three columns each side.
void LayoutBox(Window* box) {
    int cx, cy;
    CurrentUi().ScreenSize(&cx, &cy);
    bool icon = (box->flags & MB_ICONHAND) != 0;
    box->lines = WrapText(box->text, kBoxTextColumns);
    size_t textw = 0;
    for (auto& l : box->lines) textw = std::max(textw, l.size());
    int textRows = std::max(int(box->lines.size()), icon ? 3 : 0);
    int nb = int(box->children.size());
    const int bcols = 12, gcols = 2;
    int cols = std::max({int(textw) + (icon ? 8 : 0), nb * bcols + (nb - 1) * gcols, int(box->caption.size()) + 6}) + 6;
    int rows = 1 + 1 + textRows + 1 + 1 + 1 + 1;
    int w = cols * kCellX, h = rows * kCellY;
    RECT area = box->owner ? box->owner->rect : RECT{0, 0, INT(cx), INT(cy)};
    int x = area.left + ((area.right - area.left) - w) / 2;
    int y = area.top + ((area.bottom - area.top) - h) / 2;
    x = std::max(0, std::min(x, cx - w)) / kCellX * kCellX;
    y = std::max(0, std::min(y, cy - h)) / kCellY * kCellY;
    box->rect = RECT{INT(x), INT(y), INT(x + w), INT(y + h)};
    int bw = bcols * kCellX, gap = gcols * kCellX;
    int total = nb * bw + (nb - 1) * gap;
    int bx = x + (w - total) / 2 / kCellX * kCellX;
    int by = y + (rows - 3) * kCellY;
    for (auto& b : box->children) {
        b->rect = RECT{INT(bx), INT(by), INT(bx + bw), INT(by + kCellY)};
        bx += bw + gap;
    }
}

namespace {

// Escape and Close: Cancel where there is one, else OK.
int EscapeResult(Window* box) {
    if (ControlById(*box, IDCANCEL)) return IDCANCEL;
    return box->children.front()->id;
}

// A box takes keys, its own buttons and answers; an action meant for the
// dialog under it is ignored.
const char kBoxIsUp[] = "a box is up";

void BoxInput(Window* box, const Input& in) {
    switch (in.kind) {
        case Input::Keyboard:
            switch (in.key) {
                case Key::Enter:
                case Key::Space:
                    NoteAction(in);
                    box->boxResult = box->focus ? box->focus->id : box->children.front()->id;
                    break;
                case Key::Escape:
                    NoteAction(in);
                    box->boxResult = EscapeResult(box);
                    break;
                case Key::Tab:
                case Key::ShiftTab:
                case Key::Down:
                case Key::Right:
                case Key::Up:
                case Key::Left: {
                    NoteAction(in);
                    bool forward = in.key == Key::Tab || in.key == Key::Down || in.key == Key::Right;
                    Window* next = in.key == Key::Tab || in.key == Key::ShiftTab ? NextTabStop(*box, forward)
                                                                                  : NextInGroup(*box, forward);
                    if (next) box->focus = next;
                    CurrentUi().Refresh();
                    break;
                }
                case Key::Letter: NoteAction(in, kBoxIsUp); break;
                case Key::None: NoteAction(in, "no such key"); break;
            }
            break;
        case Input::Click: {
            // A script's click comes as x < 0 here: it names a button of the dialog.
            if (in.x < 0) {
                NoteAction(in, kBoxIsUp);
                break;
            }
            MovePointerByUser(in.x, in.y);
            Window* b = ButtonAt(*box, POINT{INT(in.x), INT(in.y)});
            NoteAction(in, b ? nullptr : "no such control");
            if (b) box->boxResult = b->id;
            break;
        }
        case Input::Press: NoteAction(in, kBoxIsUp); break;
        case Input::Answer:
            // OK is the box's first button, Cancel its escape.
            NoteAction(in);
            box->boxResult = in.id == IDCANCEL ? EscapeResult(box) : box->children.front()->id;
            break;
        case Input::Close:
        case Input::Quit:
            NoteAction(in);
            box->boxResult = EscapeResult(box);
            break;
    }
}

}  // namespace

}  // namespace host

namespace win {

INT MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
    std::unique_ptr<host::Window> box(new host::Window);
    box->kind = host::WindowKind::Box;
    box->text = text ? text : "";
    box->caption = caption ? caption : "Error";
    box->flags = flags;
    box->owner = host::FromHandle(owner);
    switch (flags & host::kMbTypeMask) {
        case MB_OKCANCEL:
            host::AddButton(box.get(), IDOK, "OK");
            host::AddButton(box.get(), IDCANCEL, "Cancel");
            break;
        case host::kMbRetryCancel:
            host::AddButton(box.get(), host::kIdRetry, "Retry");
            host::AddButton(box.get(), IDCANCEL, "Cancel");
            break;
        default: host::AddButton(box.get(), IDOK, "OK"); break;
    }
    box->focus = box->children.front().get();
    host::LayoutBox(box.get());
    host::AddTopWindow(box.get());
    host::CurrentUi().Refresh();
    while (box->boxResult == 0) {
        host::CheckInterrupt();
        host::BoxInput(box.get(), host::CurrentUi().Wait(box.get()));
    }
    host::RemoveTopWindow(box.get());
    host::NoteBox(box->text.c_str(), flags);
    host::TranscriptBox(*box, box->owner != nullptr);
    host::CurrentUi().Refresh();
    return INT(box->boxResult);
}

}  // namespace win
