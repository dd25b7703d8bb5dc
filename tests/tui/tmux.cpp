#include "tests/tui/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tui_test {

std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int s = pclose(p);
    if (status) *status = s;
    return out;
}

std::string Quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

std::string Screen::Text() const {
    std::string t;
    for (auto& l : lines) t += l + "\n";
    return t;
}

int Screen::Find(const std::string& text, int* col) const {
    for (size_t r = 0; r < lines.size(); ++r) {
        size_t c = lines[r].find(text);
        if (c != std::string::npos) {
            if (col) *col = int(c);
            return int(r);
        }
    }
    return -1;
}

namespace {

int counter = 0;

// A box-drawing character (U+2500 to U+257F, UTF-8 E2 94 xx or E2 95 xx) as
// + - |; *thick for the double ones (U+2550 to U+256C). 0 for none.
char BoxChar(const std::string& raw, size_t i, bool* thick) {
    if (i + 2 >= raw.size() || uint8_t(raw[i]) != 0xE2 || (uint8_t(raw[i + 1]) & 0xFE) != 0x94) return 0;
    unsigned code = 0x2500 + (unsigned(uint8_t(raw[i + 1]) - 0x94) << 6) + (uint8_t(raw[i + 2]) & 0x3F);
    *thick = code >= 0x2550 && code <= 0x256C;
    if (code == 0x2500 || code == 0x2550) return '-';
    if (code == 0x2502 || code == 0x2551) return '|';
    return '+';
}

// capture-pane -e: SGR sequences for the attributes, SO and SI around
// line-drawing characters, or the characters themselves in UTF-8.
Screen Parse(const std::string& raw) {
    Screen s;
    bool acs = false, underline = false, reverse = false, bold = false;
    int fg = -1, bg = -1;
    std::vector<ScreenCell> row;
    std::string line;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\n') {
            s.cells.push_back(row);
            s.lines.push_back(line);
            row.clear();
            line.clear();
            continue;
        }
        if (c == 0x0e) { acs = true; continue; }
        if (c == 0x0f) { acs = false; continue; }
        if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
            size_t end = raw.find_first_of("ABCDEFGHJKLMSTfhlmnpsu", i + 2);
            if (end == std::string::npos) break;
            if (raw[end] == 'm') {
                std::string params = raw.substr(i + 2, end - i - 2);
                size_t start = 0;
                while (start <= params.size()) {
                    size_t semi = params.find(';', start);
                    if (semi == std::string::npos) semi = params.size();
                    std::string p = params.substr(start, semi - start);
                    int n = std::atoi(p.c_str());
                    if (p.empty() || p == "0") underline = reverse = bold = false, fg = bg = -1;
                    else if (p == "1") bold = true;
                    else if (p == "22") bold = false;
                    else if (n >= 30 && n <= 37) fg = n - 30;
                    else if (n == 39) fg = -1;
                    else if (n >= 40 && n <= 47) bg = n - 40;
                    else if (n == 49) bg = -1;
                    else if (p == "4") underline = true;
                    else if (p == "24") underline = false;
                    else if (p == "7") reverse = true;
                    else if (p == "27") reverse = false;
                    start = semi + 1;
                }
            }
            i = end;
            continue;
        }
        if (c == 0x1b && i + 2 < raw.size() && raw[i + 1] == '(') {
            acs = raw[i + 2] == '0';
            i += 2;
            continue;
        }
        char shown = c;
        bool thick = false;
        if (char box = BoxChar(raw, i, &thick)) {
            shown = box;
            i += 2;
        } else if (acs) {
            if (c == 'q') shown = '-';
            else if (c == 'x') shown = '|';
            else if (c == 'l' || c == 'k' || c == 'm' || c == 'j') shown = '+';
        }
        row.push_back(ScreenCell{shown, underline, reverse, bold, thick, fg, bg});
        line += shown;
    }
    if (!line.empty()) {
        s.cells.push_back(row);
        s.lines.push_back(line);
    }
    return s;
}

}  // namespace

TmuxWindow::TmuxWindow(const std::string& command, int cols, int rows) {
    socket_ = "kestrel-tui-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    conf_ = "/tmp/" + socket_ + ".conf";
    std::ofstream(conf_) << "set -g status off\nset -g default-terminal screen\n";
    int status = 0;
    Shell("tmux -L " + socket_ + " -f " + conf_ + " new-session -d -x " + std::to_string(cols) + " -y " +
              std::to_string(rows) + " -s t " + Quote(command) + " 2>&1",
          &status);
    ok_ = status == 0;
    if (ok_) socketPath_ = Format("#{socket_path}");
}

TmuxWindow::~TmuxWindow() {
    Shell("tmux -L " + socket_ + " kill-server >/dev/null 2>&1");
    std::remove(conf_.c_str());
    if (!socketPath_.empty()) std::remove(socketPath_.c_str());
}

std::string TmuxWindow::Tmux(const std::string& args) { return Shell("tmux -L " + socket_ + " " + args + " 2>/dev/null"); }

void TmuxWindow::Keys(const std::vector<std::string>& keys) {
    for (auto& k : keys) {
        Tmux("send-keys -t t " + Quote(k));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

void TmuxWindow::Bytes(const std::string& bytes) {
    std::string hex;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += std::string(" ") + b;
    }
    Tmux("send-keys -t t -H" + hex);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void TmuxWindow::Click(int col, int row) {
    std::string at = {char(32 + col + 1), char(32 + row + 1)};
    Bytes("\x1b[M " + at);
    Bytes("\x1b[M#" + at);
}

void TmuxWindow::Resize(int cols, int rows) {
    Tmux("resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

Screen TmuxWindow::Capture() {
    std::string raw = Tmux("capture-pane -p -e -t t");
    Screen s = Parse(raw);
    s.raw = raw;
    return s;
}

bool TmuxWindow::WaitFor(const std::string& text, int seconds) { return WaitForAny({text}, seconds) == 0; }

int TmuxWindow::WaitForAny(const std::vector<std::string>& texts, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        Screen s = Capture();
        for (size_t i = 0; i < texts.size(); ++i)
            if (s.Find(texts[i]) >= 0) return int(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

bool TmuxWindow::WaitGone(const std::string& text, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Capture().Find(text) < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string TmuxWindow::Format(const std::string& format) {
    std::string s = Tmux("display-message -p -t t " + Quote(format));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

int TmuxWindow::PanePid() { return std::atoi(Format("#{pane_pid}").c_str()); }

}  // namespace tui_test
