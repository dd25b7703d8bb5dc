// The terminal UI: the window tree painted with curses, and the keyboard and
// the mouse turned into the dialog manager's input. Curses starts when the
// screen is first needed and ends on every way out: Exit, the destructor,
// exit(); and signals.cpp puts the terminal back on any signal that ends
// the program.
//
// Keys: Tab, Shift+Tab, the arrows (among the buttons of a group, as in
// Windows), Enter, Space, Escape, a mnemonic letter with Alt (or alone while
// a button has the focus), Alt+Space for the system menu (C or Enter: Close),
// Alt+F4. A click of the first button presses a button; a click on [-] opens
// the system menu. The pointer is a diamond, drawn once the mouse or the
// program has put it somewhere; while the program works with the hourglass
// up (and waits for no one), the active window's bottom edge says
// "Working...". After every change of the terminal's size the windows are
// centred again; while they do not fit, a line asks for the size they need.
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>

#include "platform/host/signals.h"
#include "platform/host/tui/canvas.h"
#include "platform/host/tui/keys.h"
#include "platform/host/tui/paint.h"
#include "platform/host/ui.h"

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

bool cursesOn = false;

void Restore() {
    if (cursesOn) {
        cursesOn = false;
        ForgetTerminal();
        endwin();
    }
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
    if (!Capability("kmous").empty()) s += "\x1b[?1000l";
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
            Draw();
            errno = 0;
            int key = getch();
            if (key == ERR && errno == EINTR) {  // a signal: back from a stop, or one that ends us
                CheckInterrupt();
                continue;
            }
            if (key == ERR) return quit;                 // the terminal is gone
            if (key == KEY_RESIZE) {
                ScreenResized();
                continue;
            }
            if (key == KEY_MOUSE) {
                win::POINT pt;
                int col, row;
                if (!ClickedCell(&col, &row) || !fits_) continue;
                if (tui::ClickPoint(scene_, *active, col, row, &pt)) {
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
        termios modes;
        bool haveModes = ::tcgetattr(STDOUT_FILENO, &modes) == 0;
        static bool registered = false;
        if (!registered) {
            std::atexit(Restore);
            registered = true;
        }
        set_escdelay(25);
        screen_ = newterm(nullptr, stdout, stdin);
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
        if (haveModes) SaveTerminal(STDOUT_FILENO, modes, EndSequence());
        return true;
    }

    void Stop() {
        if (!screen_) return;
        Restore();
        delscreen(screen_);
        screen_ = nullptr;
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
            {Color::ButtonDisabled, grey, COLOR_WHITE},
            {Color::Stop, white, COLOR_RED},
            {Color::StopEdge, COLOR_RED, white},
            {Color::Notice, COLOR_BLACK, COLOR_CYAN},
        };
        for (auto& p : pairs) init_pair(short(int(p.color) + 1), p.fg, p.bg);
        dimGrey_ = !rich;
    }

    attr_t Attributes(const Cell& cell) const {
        attr_t a = A_NORMAL;
        if (colour_) {
            a = COLOR_PAIR(int(cell.color) + 1);
            if (cell.color == Color::Caption || cell.color == Color::Stop) a |= A_BOLD;
            if (cell.color == Color::ButtonDisabled && dimGrey_) a |= A_DIM;
        } else {
            switch (cell.color) {
                case Color::Caption:
                case Color::Stop: a = A_REVERSE; break;
                case Color::ButtonDisabled: a = A_DIM; break;
                case Color::Notice: a = A_BOLD; break;
                default: break;
            }
        }
        if (cell.reverse) a ^= A_REVERSE;
        if (cell.underline) a |= A_UNDERLINE;
        if (cell.bold) a |= A_BOLD;
        if (cell.blink) a |= A_BLINK;
        return a;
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
            case Glyph::Pointer: return ACS_DIAMOND;
        }
        return ' ';
    }

    void Draw() {
        if (!Start()) return;
        Canvas cv(COLS, LINES);
        scene_ = tui::Scene{};
        scene_.tops = TopWindows();
        if (PointerPlaced()) scene_.pointer = PointerPosition();
        scene_.busy = CursorIsWait() && !waiting_;
        scene_.menuOwner = menu_;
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
                mvaddch(r, c, GlyphChar(cell) | Attributes(cell));
            }
        refresh();
    }

    int KeyAfterEscape() {
        timeout(kAltDelay);
        int k = getch();
        timeout(-1);
        return k == ERR ? -1 : k;
    }

    // The cell of a finished click of the first button.
    bool ClickedCell(int* col, int* row) {
        MEVENT ev;
        if (getmouse(&ev) != OK || !(ev.bstate & kClick)) return false;
        *col = ev.x;
        *row = ev.y;
        return true;
    }

    static Input CloseInput() {
        Input in;
        in.kind = Input::Close;
        return in;
    }

    // The open system menu: C, Enter or a click on Close chooses Close (true);
    // Escape, Alt+Space or a click elsewhere closes the menu (false).
    bool SystemMenu(Window* active) {
        menu_ = active;
        bool chosen = false;
        for (;;) {
            Draw();
            errno = 0;
            int key = getch();
            if (key == ERR && errno == EINTR) {
                CheckInterrupt();
                continue;
            }
            if (key == KEY_RESIZE) {
                ScreenResized();
                continue;
            }
            if (key == ERR) break;
            if (key == 'c' || key == 'C' || key == '\r' || key == '\n' || key == KEY_ENTER) {
                chosen = true;
                break;
            }
            if (key == kEscape) {
                int after = KeyAfterEscape();
                if (after < 0 || after == ' ') break;
                continue;
            }
            if (key == KEY_MOUSE) {
                int col, row;
                if (!ClickedCell(&col, &row)) continue;
                int mc = col - scene_.shiftCol, mr = row - scene_.shiftRow;
                if (tui::SystemMenuClose(*active).Contains(mc, mr)) {
                    chosen = true;
                    break;
                }
                if (!tui::SystemMenuRect(*active).Contains(mc, mr)) break;
            }
        }
        menu_ = nullptr;
        Draw();
        return chosen;
    }

    bool started_ = false;
    SCREEN* screen_ = nullptr;
    bool colour_ = false;
    bool dimGrey_ = false;
    bool fits_ = true;
    bool waiting_ = false;
    tui::Scene scene_;
    const Window* menu_ = nullptr;
};

}  // namespace

std::unique_ptr<Ui> MakeTerminalUi(std::string* error) {
    int status = 0;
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
    bool addressable = !Capability("cup").empty();
    del_curterm(cur_term);
    if (!addressable) {
        *error = std::string("terminal type '") + term + "' cannot move its cursor (use --ui script)";
        return nullptr;
    }
    return std::unique_ptr<Ui>(new TerminalUi);
}

}  // namespace host
