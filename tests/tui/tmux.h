// A program in a detached tmux window on a private server, with keys sent
// to it and its screen read back as text.
#pragma once

#include <string>
#include <vector>

namespace tui_test {

// One screen cell as tmux shows it.
struct ScreenCell {
    char ch = ' ';
    bool underline = false;
    bool reverse = false;
    bool bold = false;
    bool thick = false;  // a double line
    int fg = -1, bg = -1;  // the colours 0 to 7 (SGR 30-37, 40-47), -1: the terminal's own
};

struct Screen {
    std::vector<std::vector<ScreenCell>> cells;
    std::vector<std::string> lines;  // line-drawing characters, single or double, as + - |
    std::string raw;                 // as tmux gave it, with the escapes
    std::string Text() const;        // the lines, newline-separated
    // Row of the first line containing text, or -1.
    int Find(const std::string& text, int* col = nullptr) const;
};

class TmuxWindow {
public:
    // Runs command (a shell command line) in a cols x rows window.
    TmuxWindow(const std::string& command, int cols = 80, int rows = 25);
    ~TmuxWindow();
    TmuxWindow(const TmuxWindow&) = delete;
    TmuxWindow& operator=(const TmuxWindow&) = delete;

    bool ok() const { return ok_; }
    // tmux key names, e.g. "Tab", "M-m", "Escape"; one send-keys each.
    void Keys(const std::vector<std::string>& keys);
    // Raw bytes to the program, as a terminal would send them.
    void Bytes(const std::string& bytes);
    // A click of the first mouse button on a cell (xterm's X10 report).
    void Click(int col, int row);
    void Resize(int cols, int rows);
    Screen Capture();
    // Polls the screen until it contains text; false after seconds.
    bool WaitFor(const std::string& text, int seconds = 20);
    // Polls until one of the texts shows; its index, or -1 after seconds.
    int WaitForAny(const std::vector<std::string>& texts, int seconds = 20);
    bool WaitGone(const std::string& text, int seconds = 20);
    // A tmux format of the pane, e.g. "#{alternate_on}".
    std::string Format(const std::string& format);
    // The process running in the pane (the shell that runs command).
    int PanePid();

private:
    std::string Tmux(const std::string& args);
    std::string socket_, conf_, socketPath_;
    bool ok_ = false;
};

// Runs a shell command, returns its standard output.
std::string Shell(const std::string& command, int* status = nullptr);
std::string Quote(const std::string& s);

}  // namespace tui_test
