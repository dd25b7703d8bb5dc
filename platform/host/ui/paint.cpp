/*
 * Draws the visible dialogs and message boxes into a Canvas of character cells, with an open
 * system menu and the pointer on top, and turns clicks back into window pixels. The terminal UI
 * runs FitView first, keeps its shift in the Scene, then calls Paint, or PaintTooSmall when the
 * windows need more room. Window and control rectangles reach the grid through CellsOf, which
 * applies the top-level window's GridShift before Cells picks the cells; ClickPoint undoes the
 * same two shifts, so what is drawn and what is hit agree. Nothing is remembered here between
 * calls.
 */
#include "platform/host/ui/paint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host {
namespace tui {
namespace {

// The low four bits of a control's style hold one number, not separate flags, so they are masked
// and compared as a whole; kBsTypeMask works the same way for buttons.
const uint32_t kSsTypeMask = 0x0F;
const uint32_t kSsRight = 0x02;
const uint32_t kBsTypeMask = 0x0F;
const win::UINT kMbIconMask = 0xF0;
const win::UINT kMbIconHand = 0x10;
const char kBusy[] = " Working... ";
const char kMoving[] = " Move: arrows, Enter, Esc ";
const int kMenuCols = 20;
// Two border rows and one row for each of the two items that SystemMenuItem places.
const int kMenuRows = 4;
// The stop sign and the gap after it.
const int kIconCols = 8;
const int kBoxMargin = 3;

// C++ division rounds toward zero, which would fold the cells on both sides of 0 into one for
// windows partly off the left or top edge. This rounds down instead: -1 over 8 gives -((1 + 7) /
// 8) = -1. The divisor must be positive.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int CeilDiv(int a, int b) { return -FloorDiv(-a, b); }

// Compares columns only, never rows: PaintStatics asks whether one control stands above or below
// another. The ends are exclusive, so rectangles that merely touch do not overlap.
bool Overlap(const CellRect& a, const CellRect& b) { return a.col < b.col + b.cols && b.col < a.col + a.cols; }

// The text without "&" marks, and where its mnemonic letter is (-1: none).
std::string Plain(const std::string& text, int* mnemonic) {
    std::string r;
    *mnemonic = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        // The character after a mark is copied unexamined, so "&&" yields one "&". "Save && E&xit"
        // becomes "Save & Exit" with mnemonic 8. Only the first marked letter counts, and a "&" at
        // the very end stays as text.
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '&' && *mnemonic < 0) *mnemonic = int(r.size());
        }
        r += text[i];
    }
    return r;
}

bool IsFramed(const Window& w) { return w.kind == WindowKind::Dialog || w.kind == WindowKind::Box; }

// A modal window's frame is thick, as Windows 3.1 draws it.
void PaintFrame(const Window& w, bool active, const char* label, Canvas* cv) {
    CellRect c = CellsOf(w, w.rect);
    // With fewer than two columns or rows the corners would fall on each other and the inner
    // widths below would go negative.
    if (c.cols < 2 || c.rows < 2) return;
    int right = c.col + c.cols - 1, bottom = c.row + c.rows - 1;
    // Wipes whatever the windows beneath left in these cells; this is why Paint must go from
    // bottom to top.
    cv->Fill(c.col, c.row, c.cols, c.rows, Color::Window);
    Color bar = active ? Color::Caption : Color::CaptionInactive;
    const bool thick = true;
    cv->Line(c.col, c.row, Glyph::TopLeft, Color::Window, thick);
    cv->Line(right, c.row, Glyph::TopRight, Color::Window, thick);
    cv->Fill(c.col + 1, c.row, c.cols - 2, 1, bar);
    CellRect box = SystemMenuBox(w);
    cv->Text(box.col, box.row, "[-]", Color::Button, std::min(box.cols, c.cols - 2));
    // The caption may use the cells from one past the "[-]" box up to the right corner. It is
    // centred on the whole window and pushed right only when it would touch the box: at 30
    // columns, a caption of 10 starts at column 10, while one of 22 would start at 4 and is moved
    // to 5.
    int first = box.col + box.cols + 1, width = right - first;
    int len = std::min(int(w.caption.size()), std::max(width, 0));
    int start = std::max(first, c.col + (c.cols - len) / 2);
    cv->Text(start, c.row, w.caption, bar, len, true);
    for (int r = c.row + 1; r < bottom; ++r) {
        cv->Line(c.col, r, Glyph::VLine, Color::Window, thick);
        cv->Line(right, r, Glyph::VLine, Color::Window, thick);
    }
    cv->Line(c.col, bottom, Glyph::BottomLeft, Color::Window, thick);
    for (int col = c.col + 1; col < right; ++col) cv->Line(col, bottom, Glyph::HLine, Color::Window, thick);
    cv->Line(right, bottom, Glyph::BottomRight, Color::Window, thick);
    // The hourglass or the move, said in words on the bottom edge.
    int words = label ? int(std::strlen(label)) : 0;
    // The words are left out altogether rather than cut when they do not fit between the corners;
    // the 26 characters of kMoving need a window of 28 columns.
    if (label && c.cols - 2 >= words)
        cv->Text(c.col + (c.cols - words) / 2, bottom, label, Color::Caption, words, true);
}

// The face in its rect, "[" and "]" at its ends ("[[" "]]" heavy), the
// label centred between them and cut where it would reach them, as Windows
// clips a button's text. Held down, the face is dark and its label a cell
// to the right, as Windows pushes it in.
void PaintButton(const Window& b, bool heavy, bool focus, bool pressed, bool framed, Canvas* cv) {
    CellRect f = ButtonFace(b);
    int mnemonic;
    std::string label = Plain(b.text, &mnemonic);
    Color color = b.enabled ? Color::Button : Color::ButtonDisabled;
    cv->Fill(f.col, f.row, f.cols, 1, color);
    int edge = heavy ? 2 : 1;
    if (framed) {
        cv->Text(f.col, f.row, heavy ? "[[" : "[", color, edge);
        cv->Text(f.col + f.cols - edge, f.row, heavy ? "]]" : "]", color, edge);
    }
    // Keeps a blank cell on each side of the label inside the brackets, for the focus bar and for
    // the step right when pressed. A heavy face of 12 columns leaves 12 - 4 - 2 = 6, so "Cancel"
    // takes cells 3 to 8, or 4 to 9 when held down, and the brackets at 10 and 11 stay whole.
    int room = std::max(0, f.cols - 2 * edge - 2);
    if (int(label.size()) > room) label.resize(size_t(room));
    // The marked letter may have been cut off with the end of the label; underlining its old place
    // would mark a blank or a bracket.
    if (mnemonic >= int(label.size())) mnemonic = -1;
    int start = f.col + (f.cols - int(label.size())) / 2 + (pressed ? 1 : 0);
    cv->Text(start, f.row, label, color);
    if (mnemonic >= 0)
        if (Cell* m = cv->Draw(start + mnemonic, f.row)) m->underline = true;
    // Focus alone reverses the label and one cell on either side; a pressed button reverses
    // everything between its brackets. Both ends are inclusive.
    int from = pressed ? f.col + edge : start - 1, to = pressed ? f.col + f.cols - edge - 1 : start + int(label.size());
    if (focus || pressed)
        for (int col = from; col <= to; ++col)
            if (Cell* cell = cv->Draw(col, f.row)) cell->reverse = true;
}

void PaintButtons(const Window& top, bool active, const Scene& scene, Canvas* cv) {
    // EnterTarget may return a disabled button, so the heavy frame also asks for enabled below.
    // The focus bar is shown in the active window only.
    const Window* heavy = EnterTarget(top);
    for (auto& c : top.children)
        if (c->kind == WindowKind::Button && c->visible)
            PaintButton(*c, c.get() == heavy && c->enabled, active && c.get() == top.focus && c->enabled,
                        c.get() == scene.pressed, c->enabled || scene.disabledFramed, cv);
}

// Static texts wrapped to their width. A text that needs more lines than its
// rectangle holds takes the rows that the text above it left free, then those
// below it, up to the next control.
void PaintStatics(const Window& dlg, Canvas* cv) {
    CellRect client = CellsOf(dlg, ClientRect(dlg));
    std::vector<const Window*> statics;
    for (auto& c : dlg.children)
        if (c->kind == WindowKind::Static && c->visible) statics.push_back(c.get());
    // Texts are placed from the top down, because each one's floor depends on the rows already
    // taken above it. The stable sort keeps the order of the children where tops are equal.
    std::stable_sort(statics.begin(), statics.end(),
                     [](const Window* a, const Window* b) { return a->rect.top < b->rect.top; });
    std::vector<CellRect> placed;
    for (const Window* s : statics) {
        CellRect c = CellsOf(dlg, s->rect);
        if (c.cols <= 0) continue;
        std::vector<std::string> lines = WrapText(StripMnemonic(s->text), size_t(c.cols));
        // The ceiling is the first row the text may not use: the end of the client area, or the
        // nearest visible control that starts lower and shares a column with it.
        int ceiling = client.row + client.rows;
        for (auto& o : dlg.children) {
            CellRect oc = CellsOf(dlg, o->rect);
            if (o.get() != s && o->visible && o->rect.top > s->rect.top && Overlap(oc, c))
                ceiling = std::min(ceiling, oc.row);
        }
        // The floor comes from the rows that earlier texts really took, not from their rectangles,
        // so space they left unused can be taken.
        int floor = client.row;
        for (auto& p : placed)
            if (Overlap(p, c)) floor = std::max(floor, p.row + p.rows);
        int n = int(lines.size());
        int start = std::max(c.row, floor);
        // Slides the text up just far enough, but not past the floor. Three lines at row 5 under a
        // ceiling of 7 start at row 4 if the floor allows; with a floor of 5 they stay there and
        // the last line is dropped.
        if (start + n > ceiling) start = std::max(floor, ceiling - n);
        int shown = std::max(0, std::min(n, ceiling - start));
        for (int i = 0; i < shown; ++i) {
            const std::string& l = lines[size_t(i)];
            int col = c.col;
            uint32_t align = s->style & kSsTypeMask;
            if (align == kSsCenter) col += (c.cols - int(l.size())) / 2;
            if (align == kSsRight) col += c.cols - int(l.size());
            cv->Text(col, start + i, l, Color::Window);
        }
        // Recorded with the rows as drawn, even when none were, for the floor of the texts that
        // follow.
        placed.push_back(CellRect{c.col, start, c.cols, shown});
    }
}

// Takes 6 columns and 3 rows from col, row; kIconCols and the centring in PaintBox rely on that
// size.
void PaintStopSign(int col, int row, Canvas* cv) {
    cv->Text(col, row, " ____ ", Color::StopEdge);
    cv->Put(col, row + 1, '/', Color::StopEdge);
    cv->Text(col + 1, row + 1, "STOP", Color::Stop, -1, true);
    cv->Put(col + 5, row + 1, '\\', Color::StopEdge);
    cv->Put(col, row + 2, '\\', Color::StopEdge);
    cv->Text(col + 1, row + 2, "____", Color::Stop);
    cv->Put(col + 5, row + 2, '/', Color::StopEdge);
}

void PaintBox(const Window& box, Canvas* cv) {
    CellRect c = CellsOf(box, box.rect);
    // The icon bits are one number too; any value other than the hand gets no picture, and its
    // text is centred instead of starting beside the sign.
    bool icon = (box.flags & kMbIconMask) == kMbIconHand;
    if (icon) PaintStopSign(c.col + kBoxMargin, c.row + 2, cv);
    int area = c.cols - 2 * kBoxMargin;
    // A short text stands level with the middle of the sign.
    int first = c.row + 2 + (icon && box.lines.size() < 3 ? (3 - int(box.lines.size())) / 2 : 0);
    for (size_t i = 0; i < box.lines.size(); ++i) {
        const std::string& l = box.lines[i];
        int col = icon ? c.col + kBoxMargin + kIconCols : c.col + kBoxMargin + (area - int(l.size())) / 2;
        cv->Text(col, first + int(i), l, Color::Window);
    }
}

void PaintSystemMenu(const Window& top, int item, Canvas* cv) {
    CellRect m = SystemMenuRect(top);
    int right = m.col + m.cols - 1, bottom = m.row + m.rows - 1;
    cv->Fill(m.col, m.row, m.cols, m.rows, Color::Button);
    cv->Line(m.col, m.row, Glyph::TopLeft, Color::Button);
    cv->Line(right, m.row, Glyph::TopRight, Color::Button);
    cv->Line(m.col, bottom, Glyph::BottomLeft, Color::Button);
    cv->Line(right, bottom, Glyph::BottomRight, Color::Button);
    for (int col = m.col + 1; col < right; ++col) {
        cv->Line(col, m.row, Glyph::HLine, Color::Button);
        cv->Line(col, bottom, Glyph::HLine, Color::Button);
    }
    for (int r = m.row + 1; r < bottom; ++r) {
        cv->Line(m.col, r, Glyph::VLine, Color::Button);
        cv->Line(right, r, Glyph::VLine, Color::Button);
    }
    CellRect move = SystemMenuItem(top, 0), close = SystemMenuItem(top, 1);
    cv->Text(move.col + 1, move.row, "Move", Color::Button);
    cv->Text(close.col + 1, close.row, "Close", Color::Button);
    // Six characters and one blank before the right border.
    cv->Text(close.col + close.cols - 7, close.row, "Alt+F4", Color::Button);
    for (const CellRect& i : {move, close}) {
        if (Cell* u = cv->Draw(i.col + 1, i.row)) u->underline = true;
        // Rows are compared rather than item numbers, so any nonzero item highlights Close, just
        // as SystemMenuItem places it.
        if (i.row == SystemMenuItem(top, item).row)
            for (int col = i.col; col < i.col + i.cols; ++col)
                if (Cell* cell = cv->Draw(col, i.row)) cell->reverse = true;
    }
}

}  // namespace

// Cell k has its centre at k * kCellX + kCellX / 2, so the first cell inside is found by rounding
// up, and the first one past the right edge likewise. With cells 8 wide, 3 to 21 gives columns 0
// to 2 (centres 4, 12, 20). Edges are half-open: rectangles that share an edge never share a cell.
// One too thin to hold a centre gets a size of 0.
CellRect Cells(const win::RECT& rect) {
    int col = CeilDiv(rect.left - kCellX / 2, kCellX), colEnd = CeilDiv(rect.right - kCellX / 2, kCellX);
    int row = CeilDiv(rect.top - kCellY / 2, kCellY), rowEnd = CeilDiv(rect.bottom - kCellY / 2, kCellY);
    return CellRect{col, row, std::max(0, colEnd - col), std::max(0, rowEnd - row)};
}

win::POINT CellCentre(int col, int row) {
    return win::POINT{win::INT(col * kCellX + kCellX / 2), win::INT(row * kCellY + kCellY / 2)};
}

win::RECT ClientRect(const Window& top) {
    return win::RECT{win::INT(top.rect.left + kFrameX), win::INT(top.rect.top + kCaptionY),
                     win::INT(top.rect.right - kFrameX), win::INT(top.rect.bottom - kFrameBottom)};
}

// Looks one parent up, so w must be a top-level window or its direct child. With cells 8 wide, a
// left edge at 3 moves by -3 to 0, and one at 5 by +3 to 8.
win::POINT GridShift(const Window& w) {
    const Window& top = w.parent ? *w.parent : w;
    // The first cells whose centres lie inside it.
    int col = CeilDiv(top.rect.left - kCellX / 2, kCellX), row = CeilDiv(top.rect.top - kCellY / 2, kCellY);
    return win::POINT{win::INT(col * kCellX - top.rect.left), win::INT(row * kCellY - top.rect.top)};
}

CellRect CellsOf(const Window& w, const win::RECT& r) {
    win::POINT d = GridShift(w);
    return Cells(win::RECT{win::INT(r.left + d.x), win::INT(r.top + d.y), win::INT(r.right + d.x),
                           win::INT(r.bottom + d.y)});
}

CellRect ButtonFace(const Window& button) {
    CellRect c = CellsOf(button, button.rect);
    // Taken from the middle pixel, so a button gets exactly one row even when its rectangle covers
    // several cell centres or none.
    int row = FloorDiv((button.rect.top + button.rect.bottom) / 2 + GridShift(button).y, kCellY);
    return CellRect{c.col, row, c.cols, 1};
}

// A focused button wins over the default one; focus on any other control falls through to the
// first child with the default style. Neither visibility nor enabled state is checked here.
const Window* EnterTarget(const Window& top) {
    if (top.focus && top.focus->kind == WindowKind::Button) return top.focus;
    for (auto& c : top.children)
        if (c->kind == WindowKind::Button && (c->style & kBsTypeMask) == kBsDefPushButton) return c.get();
    return nullptr;
}

CellRect SystemMenuBox(const Window& top) {
    CellRect c = CellsOf(top, top.rect);
    return CellRect{c.col + 1, c.row, 3, 1};
}

// Hangs from the row under the caption. The terminal UI tests clicks against this same rectangle
// and its items, so drawing and clicking change together.
CellRect SystemMenuRect(const Window& top) {
    CellRect c = CellsOf(top, top.rect);
    return CellRect{c.col + 1, c.row + 1, kMenuCols, kMenuRows};
}

CellRect SystemMenuItem(const Window& top, int item) {
    CellRect m = SystemMenuRect(top);
    return CellRect{m.col + 1, m.row + 1 + (item ? 1 : 0), m.cols - 2, 1};
}

bool FitView(const std::vector<Window*>& tops, int cols, int rows, int* shiftCol, int* shiftRow, int* needCols,
             int* needRows) {
    *shiftCol = *shiftRow = *needCols = *needRows = 0;
    // The first visible window sets the bounds; starting from zeros would always count the
    // screen's top left corner as covered.
    bool any = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const Window* w : tops) {
        if (!w->visible) continue;
        *needCols = std::max(*needCols, (w->rect.right - w->rect.left) / kCellX);
        *needRows = std::max(*needRows, (w->rect.bottom - w->rect.top) / kCellY);
        CellRect c = CellsOf(*w, w->rect);
        if (!any) {
            left = c.col, top = c.row, right = c.col + c.cols, bottom = c.row + c.rows;
            any = true;
        }
        left = std::min(left, c.col), top = std::min(top, c.row);
        right = std::max(right, c.col + c.cols), bottom = std::max(bottom, c.row + c.rows);
    }
    if (*needCols > cols || *needRows > rows) return false;
    // An axis is shifted only when all windows fit on it together; otherwise it stays at 0, even
    // though each window alone would fit. On 80 columns, a left end at -2 shifts by 2 and a right
    // end at 85 by -5.
    if (right - left <= cols) {
        if (left < 0) *shiftCol = -left;
        else if (right > cols) *shiftCol = cols - right;
    }
    if (bottom - top <= rows) {
        if (top < 0) *shiftRow = -top;
        else if (bottom > rows) *shiftRow = rows - bottom;
    }
    return true;
}

void Paint(const Scene& scene, Canvas* cv) {
    cv->NoClip();
    cv->SetOrigin(0, 0);
    // The desktop is filled before the view's shift is set, so it covers the whole terminal.
    cv->Fill(0, 0, cv->cols(), cv->rows(), Color::Desktop);
    cv->SetOrigin(scene.shiftCol, scene.shiftRow);
    // The last visible framed window in the list is the topmost, and so the active one.
    const Window* active = nullptr;
    for (const Window* w : scene.tops)
        if (w->visible && IsFramed(*w)) active = w;
    for (const Window* w : scene.tops) {
        if (!w->visible || !IsFramed(*w)) continue;
        cv->NoClip();
        const char* label = w == scene.moving ? kMoving : scene.busy && w == active ? kBusy : nullptr;
        PaintFrame(*w, w == active, label, cv);
        // Contents are clipped to the client area so that they cannot overwrite the frame; the
        // next window's frame needs the clip lifted again.
        cv->SetClip(CellsOf(*w, ClientRect(*w)));
        if (w->kind == WindowKind::Dialog) PaintStatics(*w, cv);
        else PaintBox(*w, cv);
        PaintButtons(*w, w == active, scene, cv);
    }
    cv->NoClip();
    if (scene.menuOwner) PaintSystemMenu(*scene.menuOwner, scene.menuItem, cv);
    // The pointer: its cell in reverse video, on the grid of the window that
    // takes the clicks.
    win::POINT d = active ? GridShift(*active) : win::POINT{0, 0};
    // Drawn last and toggled rather than set, so the pointer still shows on cells already
    // reversed, such as a pressed button or the highlighted menu item.
    if (scene.pointer.x >= 0 && scene.pointer.y >= 0)
        if (Cell* p = cv->Draw(FloorDiv(scene.pointer.x + d.x, kCellX), FloorDiv(scene.pointer.y + d.y, kCellY)))
            p->reverse = !p->reverse;
    cv->SetOrigin(0, 0);
}

void PaintTooSmall(int needCols, int needRows, Canvas* cv) {
    cv->NoClip();
    cv->SetOrigin(0, 0);
    cv->Fill(0, 0, cv->cols(), cv->rows(), Color::Desktop);
    // Where the terminal is narrower, the size on a line of its own, and the
    // words on two.
    char text[64];
    // please is the index where the size begins, and the offsets 27, 28 and 29 below are counted
    // from this wording too: change them together.
    int please = 40, len = std::snprintf(text, sizeof text, "Please enlarge the terminal to at least %d x %d",
                                         needCols, needRows);
    // Where the terminal is narrower, the size on a line of its own, and
    // the words on one or two: {start, length} of each line.
    int lines[3][2] = {{0, len}}, n = 1, width = cv->cols();
    if (len > width) {
        n = width >= please - 1 ? 2 : 3;
        lines[0][1] = n == 2 ? please - 1 : 27;
        lines[1][0] = 28, lines[1][1] = please - 29;
        // On two lines this overwrites the middle entry just set; on three it fills the last.
        lines[n - 1][0] = please, lines[n - 1][1] = len - please;
    }
    for (int i = 0; i < n; ++i)
        cv->Text((width - lines[i][1]) / 2, (cv->rows() - n) / 2 + i, text + lines[i][0], Color::Notice,
                 std::min(lines[i][1], width));
}

bool ClickPoint(const Scene& scene, const Window& active, int col, int row, win::POINT* point) {
    // Takes back the view's shift that Paint set as the origin; the window's own grid shift comes
    // off below, after the cell has become pixels. On false, *point is left untouched.
    int mc = col - scene.shiftCol, mr = row - scene.shiftRow;
    if (IsFramed(active) && SystemMenuBox(active).Contains(mc, mr)) return false;
    win::POINT centre = CellCentre(mc, mr), d = GridShift(active);
    *point = win::POINT{win::INT(centre.x - d.x), win::INT(centre.y - d.y)};
    return true;
}

}  // namespace tui
}  // namespace host
