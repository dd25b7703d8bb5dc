// The terminal UI: the window tree painted with curses, and the keyboard and
// the mouse turned into the dialog manager's input. Curses starts when the
// screen is first needed and ends on every way out: Exit, the destructor,
// exit(); and signals.cpp puts the terminal back on any signal that ends
// the program.
//
// Keys: Tab, Shift+Tab, the arrows (among the buttons of a group, as in
// Windows), Enter, Space, Escape, a mnemonic letter with Alt (or alone while
// a button has the focus), Alt+Space for the system menu (Move: the arrow
// keys move the window, Enter drops it, Escape puts it back; Close), Alt+F4.
// A button held down with the first mouse button is drawn pressed, and is
// pressed when the mouse button comes up on it; a click on [-] opens the
// system menu. The pointer is its cell in reverse video, drawn once the
// mouse or the program has put it somewhere; while the program works with
// the hourglass up (and waits for no one), the active window's bottom edge
// says "Working...". After every change of the terminal's size the windows
// are centred again; while they do not fit, a line asks for the size they
// need.
//
// The terminal is standard input and output when both are one, else
// /dev/tty. What the terminal cannot show is shown another way, as its
// terminfo entry says: a disabled button without dim is greyed by colour,
// or has no frame; a mnemonic without underline has a colour of its own, or
// is bold. Modal frames are double lines where the locale is UTF-8.
#include "platform/host/ui/terminal_ui.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/base/signals.h"
#include "platform/host/ui/canvas.h"
#include "platform/host/ui/keys.h"
#include "platform/host/ui/paint.h"
#include "platform/host/user/cursor.h"
#include "platform/host/user/input.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace host {
namespace {

using tui::Canvas;
using tui::Cell;
using tui::Color;
using tui::Glyph;

const int kEscape = 27;
// How long a key may follow Escape to make it Alt+key (milliseconds).
const int kAltDelay = 40;
const mmask_t kClick = BUTTON1_RELEASED | BUTTON1_CLICKED;
// terminfo's ncv: the attributes that do not combine with colour.
const int kNcvUnderline = 2;
const int kNcvDim = 16;
// The colour pair of a mnemonic letter that cannot be underlined.
const short kMnemonicPair = 20;

bool cursesOn = false;

void Restore() {
    if (cursesOn) {
        cursesOn = false;
        ForgetTerminal();
        endwin();
    }
}

// Whether the terminal has the capability.
bool Has(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    return s && s != reinterpret_cast<char*>(-1) && *s;
}

// The capability's string, or nothing.
std::string Capability(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    return s && s != reinterpret_cast<char*>(-1) ? s : "";
}

// What endwin sends to end curses' screen modes: attributes off, the mouse
// report off, the cursor shown, the keypad and the screen back.
std::string EndSequence() {
    std::string s = Capability("sgr0");
    if (Has("kmous")) s += "\x1b[?1000l";
    return s + Capability("cnorm") + Capability("rmkx") + Capability("rmcup");
}

class TerminalUi : public Ui {
public:
    ~TerminalUi() override { Stop(); }

    void ScreenSize(int* cx, int* cy) override {
        if (!Start()) {
            *cx = kScriptScreenX;
            *cy = kScriptScreenY;
            return;
        }
        *cx = COLS * kCellX;
        *cy = LINES * kCellY;
    }

    void Refresh() override { Draw(); }

    Input Wait(Window* active) override {
        Input quit;
        quit.kind = Input::Quit;
        if (!Start()) return quit;
        // Whoever waits for the user is not busy, whatever the cursor is.
        struct Waiting {
            bool* flag;
            ~Waiting() { *flag = false; }
        } waiting{&waiting_};
        waiting_ = true;
        for (;;) {
            int key = NextKey();
            if (key == KEY_RESIZE) continue;
            if (key == ERR) return quit;  // the terminal is gone
            if (key == KEY_MOUSE) {
                win::POINT pt;
                int col, row;
                bool press = false;
                if (!MouseCell(&col, &row, &press) || !fits_) continue;
                bool inside = tui::ClickPoint(scene_, *active, col, row, &pt);
                if (press) {  // held down: a button is drawn pressed until the mouse button comes up
                    scene_.pressed = inside ? ButtonUnder(*active, pt) : nullptr;
                    continue;
                }
                const Window* held = scene_.pressed;
                scene_.pressed = nullptr;
                if (held && (!inside || ButtonUnder(*active, pt) != held)) continue;  // let go elsewhere
                if (inside) {
                    Input in;
                    in.kind = Input::Click;
                    in.x = pt.x;
                    in.y = pt.y;
                    return in;
                }
                if (SystemMenu(active)) return CloseInput();
                continue;
            }
            tui::KeyMeaning m = tui::MeaningOf(key, key == kEscape ? KeyAfterEscape() : -1);
            if (m.kind == tui::KeyMeaning::Ignore) continue;
            // While the windows cannot be seen, only the ways out work.
            if (!fits_ && !(m.kind == tui::KeyMeaning::Give &&
                            (m.input.kind == Input::Close || m.input.key == Key::Escape)))
                continue;
            if (m.kind == tui::KeyMeaning::SystemMenu) {
                if (SystemMenu(active)) return CloseInput();
                continue;
            }
            return m.input;
        }
    }

    int Exit(int code) override {
        Stop();
        return code;
    }

private:
    bool Start() {
        if (started_) return screen_ != nullptr;
        started_ = true;
        FILE* out = stdout;
        FILE* in = stdin;
        if (!(::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO))) {
            tty_ = std::fopen("/dev/tty", "r+e");
            if (!tty_) return false;
            out = in = tty_;
        }
        termios modes;
        bool haveModes = ::tcgetattr(fileno(out), &modes) == 0;
        static bool registered = false;
        if (!registered) {
            std::atexit(Restore);
            registered = true;
        }
        // Wide characters for the double lines, where the locale is UTF-8;
        // the C locale otherwise, as the rest of the program has it.
        if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
            std::setlocale(LC_CTYPE, "C");
        else
            doubleLines_ = true;
        set_escdelay(25);
        screen_ = newterm(nullptr, out, in);
        if (!screen_) return false;
        set_term(screen_);
        cursesOn = true;
        cbreak();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        curs_set(0);
        mousemask(BUTTON1_PRESSED | kClick, nullptr);
        mouseinterval(0);
        if (has_colors()) StartColours();
        int ncv = tigetnum(const_cast<char*>("ncv"));
        if (ncv < 0 || !colour_) ncv = 0;
        canDim_ = Has("dim") && !(ncv & kNcvDim);
        canUnderline_ = Has("smul") && !(ncv & kNcvUnderline);
        if (haveModes) SaveTerminal(fileno(out), modes, EndSequence());
        return true;
    }

    void Stop() {
        if (!screen_) return;
        Restore();
        delscreen(screen_);
        screen_ = nullptr;
        if (tty_) std::fclose(tty_);
        tty_ = nullptr;
    }

    void StartColours() {
        start_color();
        colour_ = true;
        bool rich = COLORS >= 16;
        short white = rich ? 15 : COLOR_WHITE, grey = rich ? 8 : COLOR_BLACK;
        const struct {
            Color color;
            short fg, bg;
        } pairs[] = {
            {Color::Desktop, COLOR_BLACK, COLOR_CYAN},
            {Color::Window, COLOR_BLACK, white},
            {Color::Caption, white, COLOR_BLUE},
            {Color::CaptionInactive, COLOR_BLACK, COLOR_WHITE},
            {Color::Button, COLOR_BLACK, COLOR_WHITE},
            // Without grey or dim: bright white on the light grey face.
            {Color::ButtonDisabled, rich ? grey : short(COLOR_WHITE), COLOR_WHITE},
            {Color::Stop, white, COLOR_RED},
            {Color::StopEdge, COLOR_RED, white},
            {Color::Notice, COLOR_BLACK, COLOR_CYAN},
        };
        for (auto& p : pairs) init_pair(short(int(p.color) + 1), p.fg, p.bg);
        init_pair(kMnemonicPair, COLOR_RED, COLOR_WHITE);
        rich_ = rich;
    }

    attr_t Attributes(const Cell& cell) const {
        attr_t a = A_NORMAL;
        bool disabled = cell.color == Color::ButtonDisabled;
        if (colour_) {
            a = COLOR_PAIR(int(cell.color) + 1);
            if (cell.color == Color::Caption || cell.color == Color::Stop) a |= A_BOLD;
            if (disabled && !rich_) a |= canDim_ ? A_DIM : A_BOLD;
        } else {
            switch (cell.color) {
                case Color::Caption:
                case Color::Stop: a = A_REVERSE; break;
                case Color::ButtonDisabled: a = canDim_ ? A_DIM : A_NORMAL; break;
                case Color::Notice: a = A_BOLD; break;
                default: break;
            }
        }
        if (cell.reverse) a ^= A_REVERSE;
        if (cell.underline && canUnderline_) a |= A_UNDERLINE;
        else if (cell.underline && colour_ && !disabled) a = (a & ~A_COLOR) | COLOR_PAIR(kMnemonicPair);
        else if (cell.underline && !disabled) a |= A_BOLD;
        if (cell.bold) a |= A_BOLD;
        if (cell.blink) a |= A_BLINK;
        return a;
    }

    // A double-line cell, or null where the terminal draws single lines.
    const cchar_t* DoubleLine(const Cell& cell) const {
        if (!cell.thick || !doubleLines_) return nullptr;
        switch (cell.glyph) {
            case Glyph::HLine: return WACS_D_HLINE;
            case Glyph::VLine: return WACS_D_VLINE;
            case Glyph::TopLeft: return WACS_D_ULCORNER;
            case Glyph::TopRight: return WACS_D_URCORNER;
            case Glyph::BottomLeft: return WACS_D_LLCORNER;
            case Glyph::BottomRight: return WACS_D_LRCORNER;
            default: return nullptr;
        }
    }

    static chtype GlyphChar(const Cell& cell) {
        switch (cell.glyph) {
            case Glyph::None: {
                unsigned char c = static_cast<unsigned char>(cell.ch);
                return c >= 0x20 && c < 0x7F ? chtype(c) : chtype('?');
            }
            case Glyph::HLine: return ACS_HLINE;
            case Glyph::VLine: return ACS_VLINE;
            case Glyph::TopLeft: return ACS_ULCORNER;
            case Glyph::TopRight: return ACS_URCORNER;
            case Glyph::BottomLeft: return ACS_LLCORNER;
            case Glyph::BottomRight: return ACS_LRCORNER;
        }
        return ' ';
    }

    void Draw() {
        if (!Start()) return;
        Canvas cv(COLS, LINES);
        const Window* pressed = scene_.pressed;
        scene_ = tui::Scene{};
        scene_.tops = TopWindows();
        if (PointerPlaced()) scene_.pointer = PointerPosition();
        scene_.busy = CursorIsWait() && !waiting_;
        scene_.menuOwner = menu_;
        scene_.menuItem = menuItem_;
        scene_.moving = moving_;
        scene_.pressed = waiting_ ? pressed : nullptr;
        scene_.disabledFramed = canDim_ || colour_;
        int needCols, needRows;
        fits_ = tui::FitView(scene_.tops, cv.cols(), cv.rows(), &scene_.shiftCol, &scene_.shiftRow, &needCols,
                             &needRows);
        if (fits_)
            tui::Paint(scene_, &cv);
        else
            tui::PaintTooSmall(needCols, needRows, &cv);
        for (int r = 0; r < cv.rows(); ++r)
            for (int c = 0; c < cv.cols(); ++c) {
                const Cell& cell = *cv.At(c, r);
                attr_t a = Attributes(cell);
                if (const cchar_t* line = DoubleLine(cell)) {  // with the window's attributes
                    attrset(a);
                    mvadd_wch(r, c, line);
                    attrset(A_NORMAL);
                } else {
                    mvaddch(r, c, GlyphChar(cell) | a);
                }
            }
        refresh();
    }

    // The next key, the screen drawn first; a signal is looked at, a change
    // of size followed (KEY_RESIZE), and ERR is a terminal that is gone.
    int NextKey() {
        for (;;) {
            Draw();
            errno = 0;
            int key = getch();
            if (key == ERR && errno == EINTR) {  // a signal: back from a stop, or one that ends us
                CheckInterrupt();
                continue;
            }
            if (key == KEY_RESIZE) ScreenResized();
            return key;
        }
    }

    int KeyAfterEscape() {
        timeout(kAltDelay);
        int k = getch();
        timeout(-1);
        return k == ERR ? -1 : k;
    }

    // The cell of the first mouse button's press (*press) or of its release
    // or click.
    bool MouseCell(int* col, int* row, bool* press) {
        MEVENT ev;
        if (getmouse(&ev) != OK || !(ev.bstate & (kClick | BUTTON1_PRESSED))) return false;
        *press = (ev.bstate & kClick) == 0;
        *col = ev.x;
        *row = ev.y;
        return true;
    }

    // The enabled button of the window at a pixel, or null.
    static const Window* ButtonUnder(const Window& top, win::POINT pt) {
        for (auto& c : top.children)
            if (c->kind == WindowKind::Button && c->visible && c->enabled && win::PtInRect(&c->rect, pt)) return c.get();
        return nullptr;
    }

    static Input CloseInput() {
        Input in;
        in.kind = Input::Close;
        return in;
    }

    // The open system menu, Move highlighted as Windows opens it: Up and Down
    // move the highlight; M, Enter on Move or a click on it moves the window;
    // C, Enter on Close or a click on it chooses Close (true); Escape,
    // Alt+Space or a click elsewhere closes the menu (false).
    bool SystemMenu(Window* active) {
        menu_ = active;
        menuItem_ = 0;
        int chosen = -1;
        while (chosen < 0) {
            int key = NextKey();
            if (key == ERR) break;
            if (key == KEY_UP || key == KEY_DOWN) menuItem_ = 1 - menuItem_;
            if (key == 'm' || key == 'M') chosen = 0;
            if (key == 'c' || key == 'C') chosen = 1;
            if (key == '\r' || key == '\n' || key == KEY_ENTER) chosen = menuItem_;
            if (key == kEscape) {
                int after = KeyAfterEscape();
                if (after < 0 || after == ' ') break;
            }
            int col, row;
            bool press;
            if (key == KEY_MOUSE && MouseCell(&col, &row, &press) && !press) {
                int mc = col - scene_.shiftCol, mr = row - scene_.shiftRow;
                for (int item : {0, 1})
                    if (tui::SystemMenuItem(*active, item).Contains(mc, mr)) chosen = item;
                if (chosen < 0 && !tui::SystemMenuRect(*active).Contains(mc, mr)) break;
            }
        }
        menu_ = nullptr;
        if (chosen == 0) Move(active);
        Draw();
        return chosen == 1;
    }

    // Move: the arrow keys move the window a cell at a time, kept on the
    // screen; Enter drops it there, Escape puts it back where it was.
    void Move(Window* w) {
        moving_ = w;
        win::RECT start = w->rect;
        for (;;) {
            int key = NextKey();
            if (key == KEY_RESIZE) start = w->rect;  // centred again: the move starts there
            if (key == ERR || key == '\r' || key == '\n' || key == KEY_ENTER) break;
            if (key == kEscape && KeyAfterEscape() < 0) {
                win::SetWindowPos(ToHandle(w), nullptr, start.left, start.top, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
                break;
            }
            int dc = key == KEY_LEFT ? -1 : key == KEY_RIGHT ? 1 : 0, dr = key == KEY_UP ? -1 : key == KEY_DOWN ? 1 : 0;
            tui::CellRect c = tui::CellsOf(*w, w->rect);
            c.col += dc + scene_.shiftCol;
            c.row += dr + scene_.shiftRow;
            if ((dc || dr) && c.col >= 0 && c.row >= 0 && c.col + c.cols <= COLS && c.row + c.rows <= LINES)
                win::SetWindowPos(ToHandle(w), nullptr, win::INT(w->rect.left + dc * kCellX),
                                  win::INT(w->rect.top + dr * kCellY), 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
        }
        moving_ = nullptr;
    }

    bool started_ = false;
    SCREEN* screen_ = nullptr;
    FILE* tty_ = nullptr;  // /dev/tty, when standard input and output are not the terminal
    bool colour_ = false;
    bool rich_ = false;  // 16 colours: a grey of its own
    bool canDim_ = false, canUnderline_ = false, doubleLines_ = false;
    bool fits_ = true;
    bool waiting_ = false;
    tui::Scene scene_;
    const Window* menu_ = nullptr;
    int menuItem_ = 0;
    const Window* moving_ = nullptr;
};

}  // namespace

bool HaveTerminal(std::string* why) {
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) return true;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    *why = std::string("no terminal (/dev/tty: ") + std::strerror(errno) + ")";
    return false;
}

std::unique_ptr<Ui> MakeTerminalUi(std::string* error) {
    int status = 0;
    if (!HaveTerminal(error)) {
        *error += " (use --ui script)";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        *error = "no terminal type: TERM is not set (use --ui script)";
        return nullptr;
    }
    if (setupterm(nullptr, 1, &status) != OK) {
        *error = std::string("unknown terminal type '") + term + "' (use --ui script)";
        return nullptr;
    }
    // A terminal that cannot put its cursor anywhere (dumb, a printer) cannot show a dialog.
    bool addressable = Has("cup");
    del_curterm(cur_term);
    if (!addressable) {
        *error = std::string("terminal type '") + term + "' cannot move its cursor (use --ui script)";
        return nullptr;
    }
    return std::unique_ptr<Ui>(new TerminalUi);
}

}  // namespace host
