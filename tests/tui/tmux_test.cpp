// The updater in a terminal: tmux runs the built program on a demo machine,
// types at it and reads its screen. Each test saves the screens it saw as
// text in the build folder for people to look at: tui-*.txt plain, and
// tui-*.ansi with the colours (cat it in a terminal).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/support/demo_machine.h"
#include "tests/support/machine_dir.h"
#include "tests/support/process.h"
#include "tests/tui/tmux.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFile;
using tui_test::Quote;
using tui_test::Screen;
using tui_test::Shell;
using tui_test::TmuxWindow;

const char kCaption[] = "Kestrel 1.03 for Windows Updater";
const char kNotice[] = "Keep your master diskette in a safe place";
const char* const kTexts[] = {
    "This program updates any previous version of Kestrel for Windows to version 1.03.  The original version "
    "will be renamed, but otherwise unchanged.",
    "You can update the master diskette or the copy of Kestrel installed on your hard drive.  Run this program "
    "twice if you wish to update both.",
    "If you update only the master diskette, please remember to run the Setup program from that diskette to "
    "update the installed version.",
};

std::string Squeeze(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ' || (!r.empty() && r.back() != ' ')) r += c;
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

bool TmuxAvailable() { return Shell("command -v tmux").size() > 0; }

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        MakeMachine(dir_.path() + "/machine");
    }

    // A fresh demo machine, the one Start runs the updater on.
    void MakeMachine(const std::string& dir) {
        machine_ = dir;
        int status = 0;
        std::string out = Shell(Quote(std::string(KESTREL_SOURCE_DIR) + "/tools/demo/make-machine") + " " +
                                    Quote(KESTREL_BUILD_DIR) + " " + Quote(machine_) + " 2>&1",
                                &status);
        ASSERT_EQ(status, 0) << out;
    }

    // The updater in a window; its exit code, `stty -a` afterwards, and
    // `stty -g` before and after go to files. No core file is written.
    // ui_ is the --ui option given ("--ui tui" unless a test clears it).
    std::unique_ptr<TmuxWindow> Start(const std::string& options = "", int cols = 80, int rows = 25,
                                      const std::string& env = "") {
        std::string d = dir_.path();
        std::string command = "cd " + Quote(d) + "; ulimit -c 0; stty -g >" + Quote(d + "/stty.before") + "; " + env +
                              " " + Quote(testing_support::UpdaterPath()) + " --machine " + Quote(machine_) + " " +
                              ui_ + " " + options + " 2>" + Quote(d + "/stderr") + "; echo $? >" +
                              Quote(d + "/code.tmp") + "; stty -a >" + Quote(d + "/stty") + " 2>&1; stty -g >" +
                              Quote(d + "/stty.after") + "; mv " + Quote(d + "/code.tmp") + " " + Quote(d + "/code") +
                              "; exec sleep 600";
        std::remove((d + "/code").c_str());
        std::unique_ptr<TmuxWindow> w(new TmuxWindow(command, cols, rows));
        EXPECT_TRUE(w->ok()) << "tmux would not start";
        return w;
    }

    // The updater's exit code, or -1 when it is still running after seconds.
    int ExitCode(int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (FileExists(dir_.path() + "/code")) return std::atoi(ReadFile(dir_.path() + "/code").c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

    // The terminal's modes after the updater are those it had before.
    void ExpectTerminalAsBefore(TmuxWindow& w) {
        std::string before = ReadFile(dir_.path() + "/stty.before");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(ReadFile(dir_.path() + "/stty.after"), before);
        EXPECT_EQ(w.Format("#{alternate_on}"), "0");
        EXPECT_EQ(w.Format("#{cursor_flag}"), "1");
    }

    // The terminal as the shell finds it after the updater: normal modes,
    // the main screen, the cursor shown.
    void ExpectSaneTerminal(TmuxWindow& w) {
        std::string stty = ReadFile(dir_.path() + "/stty");
        EXPECT_NE(stty.find("icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-icrnl"), std::string::npos) << stty;
        EXPECT_EQ(w.Format("#{alternate_on}"), "0");
        EXPECT_EQ(w.Format("#{cursor_flag}"), "1");
        EXPECT_EQ(ReadFile(dir_.path() + "/stderr"), "");
    }

    static void Save(const Screen& s, const std::string& name) {
        std::string base = std::string(KESTREL_BUILD_DIR) + "/tui-" + name;
        std::ofstream(base + ".txt") << s.Text();
        std::ofstream(base + ".ansi") << "\x1b)0\x1b(B\x1b[0m" << s.raw << "\x1b(B\x1b[0m";
    }

    // The dialog's rows, its frame's top-left corner at *col, *row.
    static std::vector<std::string> DialogRows(const Screen& s, int* col = nullptr, int* row = nullptr) {
        int c = -1, top = s.Find("+[-]", &c);
        std::vector<std::string> rows;
        if (top < 0) return rows;
        for (size_t r = size_t(top); r < s.lines.size() && s.lines[r].size() > size_t(c); ++r) {
            rows.push_back(s.lines[r].substr(size_t(c), 62));
            if (rows.back()[0] == '+' && r > size_t(top)) break;
        }
        if (col) *col = c;
        if (row) *row = top;
        return rows;
    }

    testing_support::TempDir dir_;
    std::string machine_;
    std::string ui_ = "--ui tui";
};

TEST_F(TerminalTest, DrawsTheDialogAsItsTemplatePlacesIt) {
    auto w = Start();
    ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
    Screen s = w->Capture();
    Save(s, "dialog");
    ASSERT_EQ(s.lines.size(), 25u) << s.Text();

    // 186 x 194 dialog units with the frame, three units a column and eight a
    // row: 62 x 24 whole cells, centred on 80 x 25.
    EXPECT_EQ(s.lines[0].substr(9, 4), "+[-]") << s.Text();
    EXPECT_EQ(s.lines[0][70], '+');
    EXPECT_EQ(s.lines[23][9], '+');
    EXPECT_EQ(s.lines[23][70], '+');
    EXPECT_EQ(s.lines[12][9], '|');
    int col = -1;
    EXPECT_EQ(s.Find(kCaption, &col), 0);
    EXPECT_NEAR(col + int(sizeof kCaption - 1) / 2, 9 + 62 / 2, 1);
    for (int r = 1; r < 15; ++r)
        for (int c = 10; c < 70; ++c)
            EXPECT_FALSE(s.cells[size_t(r)][size_t(c)].reverse)
                << "no pointer until the mouse or the program puts it somewhere: " << c << "," << r;

    // The three texts whole and in order, wrapped at 54 columns from column 13.
    int first = s.Find("This program updates any previous version", &col);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(col, 13);
    int notice = s.Find(kNotice, &col);
    EXPECT_EQ(notice, 21);
    EXPECT_NEAR(col - 13, 66 - (col + int(sizeof kNotice - 1) - 1), 1) << "the notice is centred";
    int button101 = s.Find("Update Installed Version (1.01)");
    int button102 = s.Find("Update Master Diskette");
    int button2 = s.Find("Exit");
    EXPECT_LT(first, button101);
    EXPECT_LT(button101, button102);
    EXPECT_LT(button102, button2);
    EXPECT_LT(button2, notice);
    std::string texts;
    for (int r = first; r < button101; ++r) texts += " " + s.lines[size_t(r)].substr(10, 60);
    EXPECT_EQ(Squeeze(texts), Squeeze(std::string(kTexts[0]) + " " + kTexts[1] + " " + kTexts[2]));
    for (int r = first; r < button101; ++r)
        EXPECT_EQ(s.lines[size_t(r)].substr(67, 2), "  ") << "row " << r << " stays in its 54 columns";

    // The buttons, each its template's 120 units wide (40 columns), the text
    // whole: the focused default with the heavier frame, mnemonics underlined.
    EXPECT_EQ(s.lines[size_t(button101)].substr(20, 40), "[   Update Installed Version (1.01)    ]");
    EXPECT_EQ(s.lines[size_t(button102)].substr(20, 40), "[[       Update Master Diskette       ]]");
    EXPECT_EQ(s.lines[size_t(button2)].substr(20, 40), "[                 Exit                 ]");
    const struct {
        int row;
        std::string word;
        int letter;
    } mnemonics[] = {{button101, "Installed", 0}, {button102, "Master", 0}, {button2, "Exit", 1}};
    for (auto& m : mnemonics) {
        int c = int(s.lines[size_t(m.row)].find(m.word));
        ASSERT_GE(c, 0) << m.word;
        for (int i = 0; i < int(m.word.size()); ++i)
            EXPECT_EQ(s.cells[size_t(m.row)][size_t(c + i)].underline, i == m.letter) << m.word << " " << i;
    }
    int focus = int(s.lines[size_t(button102)].find("Update Master"));
    EXPECT_TRUE(s.cells[size_t(button102)][size_t(focus)].reverse) << "the focus is shown";
    EXPECT_FALSE(s.cells[size_t(button2)][size_t(s.lines[size_t(button2)].find("Exit"))].reverse);

    w->Keys({"Escape"});
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(TerminalTest, TabSkipsTheDisabledButton) {
    std::remove((machine_ + "/c/WINDOWS/SYSTEM/KESTRELV.386").c_str());
    auto w = Start();
    ASSERT_TRUE(w->WaitFor("[[       Update Master Diskette       ]]")) << w->Capture().Text();
    Screen s = w->Capture();
    int row = s.Find("Update Installed Version (0.00)");
    ASSERT_GE(row, 0) << s.Text();
    // From the master-diskette button: Tab to Exit, Tab past the disabled one back,
    // Shift+Tab to Exit again.
    const std::string exitHeavy = "[[                Exit                ]]",
                      masterHeavy = "[[       Update Master Diskette       ]]";
    const struct {
        const char* key;
        std::string heavy;
    } steps[] = {{"Tab", exitHeavy}, {"Tab", masterHeavy}, {"BTab", exitHeavy}, {"BTab", masterHeavy}};
    for (auto& step : steps) {
        w->Keys({step.key});
        ASSERT_TRUE(w->WaitFor(step.heavy)) << step.key << "\n" << w->Capture().Text();
        s = w->Capture();
        EXPECT_EQ(s.lines[size_t(row)].find("[["), std::string::npos) << "the disabled button got the focus";
        EXPECT_EQ(s.Text().find("[["), s.Text().rfind("[[")) << "one heavy frame";
    }
    w->Keys({"M-i"});  // a disabled button's mnemonic does nothing
    w->Keys({"Escape"});
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(TerminalTest, EveryWayOutEndsWithCodeZeroAndASaneTerminal) {
    // Cells of the dialog on 80 x 25: the system-menu box at 10,0; its menu's
    // Close item on row 3; the Exit button on row 19.
    const struct {
        const char* name;
        std::vector<std::string> keys;
        std::vector<std::pair<int, int>> clicks;
    } ways[] = {
        {"Escape", {"Escape"}, {}},
        {"Alt+X", {"M-x"}, {}},
        {"Exit by Tab and Enter", {"Tab", "Enter"}, {}},
        {"system menu, C", {"M-Space", "c"}, {}},
        {"system menu, Down to Close, Enter", {"M-Space", "Down", "Enter"}, {}},
        {"click on Exit", {}, {{38, 19}}},
        {"click on the system-menu box, then Close", {}, {{11, 0}, {22, 3}}},
    };
    for (auto& way : ways) {
        SCOPED_TRACE(way.name);
        auto w = Start();
        ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
        w->Keys(way.keys);
        for (auto& c : way.clicks) {
            w->Click(c.first, c.second);
            if (&c != &way.clicks.back()) {
                EXPECT_TRUE(w->WaitFor("Alt+F4")) << w->Capture().Text();
                Save(w->Capture(), "system-menu");
            }
        }
        EXPECT_EQ(ExitCode(), 0) << w->Capture().Text();
        ExpectSaneTerminal(*w);
    }
}

TEST_F(TerminalTest, SystemMenuClosesOnEscapeAndTheDialogGoesOn) {
    auto w = Start();
    ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
    w->Keys({"M-Space"});
    ASSERT_TRUE(w->WaitFor("Alt+F4")) << w->Capture().Text();
    w->Keys({"Escape"});
    ASSERT_TRUE(w->WaitGone("Alt+F4")) << w->Capture().Text();
    EXPECT_EQ(ExitCode(1), -1) << "Escape closed the menu, not the dialog";
    w->Keys({"Escape"});
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(TerminalTest, StartUpFailureBoxHasTheStopSignAndEndsWithCodeOne) {
    auto w = Start("--windows-version 3.0");
    ASSERT_TRUE(w->WaitFor("must be 3.1 or 3.11")) << w->Capture().Text();
    Screen s = w->Capture();
    Save(s, "box-version");
    EXPECT_GE(s.Find("Update failed"), 0);
    int col = -1;
    int row = s.Find("/STOP\\", &col);
    EXPECT_GE(row, 0) << s.Text();
    EXPECT_EQ(s.Find("\\____/"), row + 1);
    EXPECT_GE(s.Find("Windows version is 3. 0, must be 3.1 or 3.11"), 0);
    EXPECT_GE(s.Find("[[   OK   ]]"), 0);
    EXPECT_LT(s.Find(kCaption), 0) << "no dialog yet";
    // The box is centred on the screen.
    int left = int(s.lines[size_t(row)].find('|')), right = int(s.lines[size_t(row)].rfind('|'));
    EXPECT_NEAR(left, 79 - right, 1) << s.Text();
    w->Keys({"Enter"});
    EXPECT_EQ(ExitCode(), 1);
    ExpectSaneTerminal(*w);
}

TEST_F(TerminalTest, ConfirmationBoxOverTheDialogTakesTheKeys) {
    auto w = Start();
    ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
    w->Keys({"M-m"});
    ASSERT_TRUE(w->WaitFor("Please insert the master diskette.")) << w->Capture().Text();
    Screen s = w->Capture();
    Save(s, "box-confirm");
    EXPECT_GE(s.Find("Update Master Diskette"), 0);
    EXPECT_GE(s.Find("write protect slider is in the closed position."), 0) << s.Text();
    EXPECT_GE(s.Find("[[   OK   ]]  [  Cancel  ]"), 0) << s.Text();
    EXPECT_EQ(s.Find(kCaption), 0) << "the dialog stays underneath";
    EXPECT_LT(s.Find("/STOP\\"), 0);
    // Tab moves within the box; the dialog's mnemonics do not reach the dialog.
    w->Keys({"Tab"});
    EXPECT_TRUE(w->WaitFor("[    OK    ]  [[ Cancel ]]")) << w->Capture().Text();
    w->Keys({"M-x"});
    EXPECT_EQ(ExitCode(1), -1);
    w->Keys({"Escape"});
    ASSERT_TRUE(w->WaitGone("Please insert the master diskette.")) << w->Capture().Text();
    EXPECT_GE(w->Capture().Find(kNotice), 0) << "Cancel leaves the dialog open";

    // Again, and the mouse on Cancel.
    w->Keys({"M-m"});
    ASSERT_TRUE(w->WaitFor("Please insert the master diskette.")) << w->Capture().Text();
    int col = -1;
    int row = w->Capture().Find("Cancel", &col);
    ASSERT_GE(row, 0);
    w->Click(col + 2, row);
    ASSERT_TRUE(w->WaitGone("Please insert the master diskette.")) << w->Capture().Text();
    EXPECT_FALSE(FileExists(machine_ + "/a/KESTRELV.001"));
    w->Keys({"Escape"});
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(TerminalTest, WithoutColoursTheDialogStaysReadable) {
    auto w = Start("", 80, 25, "TERM=vt100");
    ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
    Screen s = w->Capture();
    Save(s, "dialog-mono");
    EXPECT_EQ(s.Find(kCaption), 0);
    EXPECT_EQ(s.lines[0].substr(9, 4), "+[-]") << s.Text();
    int col = -1;
    int row = s.Find("[[       Update Master Diskette       ]]", &col);
    ASSERT_GE(row, 0) << s.Text();
    EXPECT_TRUE(s.cells[size_t(row)][size_t(col + 9)].reverse) << "the focus";
    EXPECT_TRUE(s.cells[size_t(row)][size_t(col + 16)].underline) << "the mnemonic";
    EXPECT_TRUE(s.cells[0][30].reverse) << "the caption bar";
    w->Keys({"M-x"});
    EXPECT_EQ(ExitCode(), 0);
    ExpectSaneTerminal(*w);
}

TEST_F(TerminalTest, MasterUpdateShowsTheSuccessBoxAndWhereThePointerWent) {
    auto w = Start();
    ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
    w->Keys({"M-m"});
    ASSERT_TRUE(w->WaitFor("Please insert the master diskette.")) << w->Capture().Text();
    w->Keys({"Enter"});
    ASSERT_EQ(w->WaitForAny({"Old KESTRELV.386 saved as A:\\KESTRELV.001", "Update failed"}, 60), 0)
        << w->Capture().Text();
    Screen s = w->Capture();
    Save(s, "box-success");
    ASSERT_GE(s.Find("Update Successful"), 0) << s.Text();
    // The hourglass is still the program's cursor, but the program waits for
    // the user: not busy. The pointer went to the centre of the pressed button.
    EXPECT_EQ(s.Text().find("Working"), std::string::npos) << s.Text();
    // The pointer: the cell at the button's centre in reverse video, its letter kept.
    int inButton = s.Find("Update Master Diskette");
    ASSERT_GE(inButton, 0) << s.Text();
    EXPECT_EQ(s.lines[size_t(inButton)][40], 'e');
    for (int c = 10; c < 70; ++c)
        EXPECT_EQ(s.cells[size_t(inButton)][size_t(c)].reverse, c == 40) << "the pointer at the button's centre: " << c;
    w->Keys({"Enter"});
    EXPECT_EQ(ExitCode(60), 0) << "the dialog closes after a success";
    EXPECT_TRUE(FileExists(machine_ + "/a/KESTRELV.001"));
    ExpectSaneTerminal(*w);
}

// Down and Right go to the next button of the group, Up and Left to the one
// before, round the end, in the dialog and in a box, as Windows does.
TEST_F(TerminalTest, ArrowKeysMoveAmongTheButtons) {
    auto w = Start();
    const std::string installed = "[[  Update Installed Version (1.01)   ]]",
                      master = "[[       Update Master Diskette       ]]",
                      exit = "[[                Exit                ]]";
    ASSERT_TRUE(w->WaitFor(master)) << w->Capture().Text();
    const struct {
        const char* key;
        std::string heavy;
    } steps[] = {{"Down", exit}, {"Down", installed}, {"Right", master}, {"Up", installed},
                 {"Up", exit},   {"Left", master},    {"Left", installed}};
    for (auto& step : steps) {
        w->Keys({step.key});
        ASSERT_TRUE(w->WaitFor(step.heavy)) << step.key << "\n" << w->Capture().Text();
        std::string text = w->Capture().Text();
        EXPECT_EQ(text.find("[["), text.rfind("[[")) << "one heavy frame";
    }
    w->Keys({"Right", "Enter"});  // the master diskette: its box, OK and Cancel
    ASSERT_TRUE(w->WaitFor("[[   OK   ]]  [  Cancel  ]")) << w->Capture().Text();
    w->Keys({"Right"});
    ASSERT_TRUE(w->WaitFor("[    OK    ]  [[ Cancel ]]")) << w->Capture().Text();
    w->Keys({"Left"});
    ASSERT_TRUE(w->WaitFor("[[   OK   ]]  [  Cancel  ]")) << w->Capture().Text();
    w->Keys({"Left", "Enter"});  // round to Cancel, which Enter presses
    ASSERT_TRUE(w->WaitGone("Please insert the master diskette.")) << w->Capture().Text();
    EXPECT_FALSE(FileExists(machine_ + "/a/KESTRELV.001"));
    w->Keys({"Escape"});
    EXPECT_EQ(ExitCode(), 0);
}

// A terminal that cannot place its cursor is refused as an unknown one is.
TEST_F(TerminalTest, DumbTerminalIsRefused) {
    for (const std::string term : {"dumb", "no-such-terminal"}) {
        SCOPED_TRACE(term);
        auto w = Start("", 80, 25, "TERM=" + term);
        EXPECT_EQ(ExitCode(), 2);
        EXPECT_EQ(ReadFile(dir_.path() + "/stderr"),
                  std::string("kestrel-updater: ") +
                      (term == "dumb" ? "terminal type 'dumb' cannot move its cursor"
                                      : "unknown terminal type 'no-such-terminal'") +
                      " (use --ui script)\n");
        EXPECT_EQ(w->Capture().Text().find("Kestrel"), std::string::npos) << "nothing drawn";
    }
}

// One rule for the room the dialog needs, at start and after a resize; the
// dialog centred again after every resize.
TEST_F(TerminalTest, TooSmallTerminalAsksForMoreUntilResized) {
    const std::string tooSmall = "Please enlarge the terminal to at least 62 x 24";
    auto w = Start("", 60, 20);
    ASSERT_TRUE(w->WaitFor(tooSmall)) << w->Capture().Text();
    EXPECT_LT(w->Capture().Find(kCaption), 0);
    w->Keys({"M-m", "Enter"});  // nothing happens unseen
    const struct {
        int cols, rows;
        int left, top;  // the dialog's top-left corner; -1: too small
    } sizes[] = {{80, 25, 9, 0},   {100, 30, 19, 3}, {62, 24, 0, 0}, {61, 24, -1, -1}, {62, 23, -1, -1},
                 {80, 24, 9, 0},   {81, 27, 9, 1},   {40, 20, -1, -1}, {12, 10, -1, -1}, {60, 20, -1, -1}};
    for (auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
        w->Resize(size.cols, size.rows);
        if (size.left < 0 && size.cols < int(tooSmall.size())) {
            // Wrapped, the size on a line of its own.
            ASSERT_TRUE(w->WaitFor("62 x 24")) << w->Capture().Text();
            Screen s = w->Capture();
            Save(s, "too-small-" + std::to_string(size.cols));
            int row = s.Find("62 x 24");
            EXPECT_EQ(Squeeze(s.lines[size_t(row)]), "62 x 24") << s.Text();
            std::string words;
            for (int r = 0; r < row; ++r) words += " " + s.lines[size_t(r)];
            if (size.cols >= 27) EXPECT_EQ(Squeeze(words), "Please enlarge the terminal to at least") << s.Text();
            continue;
        }
        if (size.left < 0) {
            ASSERT_TRUE(w->WaitFor(tooSmall)) << w->Capture().Text();
            continue;
        }
        // The whole dialog, its corner where centring puts it, once the screen is drawn anew.
        const std::string bottomEdge = "+" + std::string(60, '-') + "+";
        Screen s;
        int col = -1, row = -1, bottom = -1;
        for (int tries = 0; tries < 200; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s = w->Capture();
            row = s.Find("+[-]", &col);
            bottom = s.Find(bottomEdge);
            if (row == size.top && col == size.left && bottom >= 0 && s.Find(kNotice) >= 0) break;
        }
        EXPECT_EQ(row, size.top) << s.Text();
        EXPECT_EQ(col, size.left);
        EXPECT_GE(bottom - row + 1, 24) << s.Text();
        EXPECT_EQ(s.lines[size_t(bottom)].find(bottomEdge), size_t(size.left));
    }
    w->Keys({"Escape"});
    EXPECT_EQ(ExitCode(), 0);
    ExpectSaneTerminal(*w);
}

// Started on a terminal of the least size, the dialog fits; a column or a
// row less, it asks for the same size as after a resize.
TEST_F(TerminalTest, TheLeastSizeAtStartIsTheLeastAfterAResize) {
    const struct {
        int cols, rows;
        bool fits;
    } sizes[] = {{62, 24, true}, {61, 24, false}, {62, 23, false}};
    for (auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
        auto w = Start("", size.cols, size.rows);
        if (size.fits) {
            ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
            Screen s = w->Capture();
            int col = -1;
            EXPECT_EQ(s.Find("+[-]", &col), 0) << s.Text();
            EXPECT_EQ(col, 0);
        } else {
            ASSERT_TRUE(w->WaitFor("Please enlarge the terminal to at least 62 x 24")) << w->Capture().Text();
            EXPECT_LT(w->Capture().Find(kCaption), 0);
        }
        if (!size.fits) {
            w->Resize(80, 25);
            ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
        }
        w->Keys({"Escape"});
        EXPECT_EQ(ExitCode(), 0);
    }
}

// The dialog's rows come from its template alone: the same at every height,
// centred (half a row up where it cannot be exactly), never stretched.
TEST_F(TerminalTest, TheSameDialogRowsAtEveryHeight) {
    std::vector<std::string> first;
    for (int rows = 24; rows <= 31; ++rows) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        auto w = Start("", 80, rows);
        ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
        Screen s = w->Capture();
        int col = -1, row = -1;
        std::vector<std::string> dialog = DialogRows(s, &col, &row);
        EXPECT_EQ(dialog.size(), 24u) << s.Text();
        EXPECT_EQ(row, (rows - 24) / 2);
        EXPECT_EQ(col, 9);
        if (first.empty()) {
            first = dialog;
            Save(s, "dialog-24");
            // Each text a paragraph of its own, a blank row between them.
            EXPECT_EQ(Squeeze(first[5]), "| |");
            EXPECT_EQ(Squeeze(first[9]), "| |");
        }
        EXPECT_EQ(dialog, first) << s.Text();
        w->Keys({"Escape"});
        EXPECT_EQ(ExitCode(), 0);
    }
}

// Where the terminal cannot dim or underline, the disabled button and the
// mnemonics are shown another way: TERM=linux has colours but neither with
// them (ncv): the disabled text is bright white on the grey face, the
// mnemonics red; TERM=vt100 has no colours and no dim: the disabled button
// has no frame, the mnemonics are underlined.
TEST_F(TerminalTest, WithoutDimOrUnderlineTheMeaningStays) {
    std::remove((machine_ + "/c/WINDOWS/SYSTEM/KESTRELV.386").c_str());
    for (const std::string term : {"linux", "vt100"}) {
        SCOPED_TRACE(term);
        // Under linux, curses would try the console's mouse server (gpm), whose
        // library leaks a few bytes under the sanitizers; tmux is no console.
        auto w = Start("", 80, 25, "TERM=" + term + " LC_ALL=C NCURSES_GPM_TERMS=");
        ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
        Screen s = w->Capture();
        Save(s, "dialog-" + term);
        int disabled = s.Find("Update Installed Version (0.00)"), master = s.Find("Update Master Diskette"),
            exit = s.Find("Exit");
        ASSERT_GE(disabled, 0) << s.Text();
        const std::string& d = s.lines[size_t(disabled)];
        int text = int(d.find("Update")), masterText = int(s.lines[size_t(master)].find("Update"));
        const auto& dc = s.cells[size_t(disabled)][size_t(text + 1)];
        const auto& ec = s.cells[size_t(exit)][size_t(s.lines[size_t(exit)].find("Exit") + 2)];
        for (auto* c : {&dc, &ec}) EXPECT_FALSE(c->underline) << "underline is for mnemonics";
        if (term == "linux") {
            EXPECT_EQ(d.substr(20, 40), "[   Update Installed Version (0.00)    ]");
            EXPECT_EQ(dc.fg, 7);
            EXPECT_TRUE(dc.bold) << "bright white: greyed";
            EXPECT_EQ(ec.fg, 0);
            EXPECT_FALSE(ec.bold);
        } else {
            EXPECT_EQ(d.substr(20, 40), "    Update Installed Version (0.00)     ") << "no frame: not to be pressed";
            EXPECT_EQ(s.lines[size_t(exit)].substr(20, 40), "[                 Exit                 ]");
        }
        // I, M and x stand out from the letters around them, and only they.
        const struct {
            int row, col;
        } letters[] = {{disabled, text + 7}, {master, masterText + 7}, {exit, int(s.lines[size_t(exit)].find("Exit")) + 1}};
        for (auto& l : letters) {
            const auto& m = s.cells[size_t(l.row)][size_t(l.col)];
            const auto& next = s.cells[size_t(l.row)][size_t(l.col + 1)];
            if (term == "linux" && l.row != disabled) {
                EXPECT_EQ(m.fg, 1) << "red: " << s.lines[size_t(l.row)][size_t(l.col)];
                EXPECT_NE(next.fg, 1);
            } else if (term == "vt100") {
                EXPECT_TRUE(m.underline) << s.lines[size_t(l.row)][size_t(l.col)];
                EXPECT_FALSE(next.underline);
            }
        }
        w->Keys({"Escape"});
        EXPECT_EQ(ExitCode(), 0) << ReadFile(dir_.path() + "/stderr");
    }
}

// A modal window's frame is a double line where the locale is UTF-8, and
// the terminal's single line drawing otherwise.
TEST_F(TerminalTest, ModalFramesAreThickWhereTheTerminalHasTheLines) {
    for (const std::string locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        auto w = Start("", 80, 25, "LC_ALL=" + locale);
        ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
        w->Keys({"M-m"});
        ASSERT_TRUE(w->WaitFor("Please insert the master diskette.")) << w->Capture().Text();
        Screen s = w->Capture();
        Save(s, "frames-" + locale);
        int col = -1, box = s.Find("Update Master Diskette", &col);
        ASSERT_GT(box, 0);
        int left = int(s.lines[size_t(box)].rfind('+', size_t(col)));
        bool thick = locale != "C";
        for (auto& at : {std::make_pair(0, 9), std::make_pair(12, 9), std::make_pair(23, 40), std::make_pair(box, left),
                         std::make_pair(box + 1, left)}) {
            EXPECT_NE(std::string("+-|").find(s.lines[size_t(at.first)][size_t(at.second)]), std::string::npos)
                << at.first << "," << at.second << "\n" << s.Text();
            EXPECT_EQ(s.cells[size_t(at.first)][size_t(at.second)].thick, thick) << at.first << "," << at.second;
        }
        w->Keys({"Escape"});
        ASSERT_TRUE(w->WaitGone("Please insert the master diskette."));
        w->Keys({"Escape"});
        EXPECT_EQ(ExitCode(), 0);
    }
}

// A button held down with the mouse is drawn pressed (dark, its label a
// column to the right); let go elsewhere, nothing happens; let go on it, it
// is pressed.
TEST_F(TerminalTest, AButtonHeldDownIsDrawnPressed) {
    auto w = Start();
    ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
    const std::string up = "[                 Exit                 ]", down = "[                  Exit                ]";
    auto press = [&](int col, int row) { w->Bytes("\x1b[M " + std::string{char(33 + col), char(33 + row)}); };
    auto release = [&](int col, int row) { w->Bytes("\x1b[M#" + std::string{char(33 + col), char(33 + row)}); };
    press(25, 19);
    ASSERT_TRUE(w->WaitFor(down)) << w->Capture().Text();
    Screen s = w->Capture();
    Save(s, "pressed");
    for (int c = 21; c < 59; ++c) EXPECT_TRUE(s.cells[19][size_t(c)].reverse) << c;
    EXPECT_GE(s.Find("[[       Update Master Diskette       ]]"), 0) << "the focus stays until it is pressed";
    release(25, 17);  // on another button: let go, nothing pressed
    ASSERT_TRUE(w->WaitFor(up)) << w->Capture().Text();
    EXPECT_EQ(ExitCode(1), -1);
    EXPECT_GE(w->Capture().Find("[[       Update Master Diskette       ]]"), 0);
    press(50, 19);
    ASSERT_TRUE(w->WaitFor(down)) << w->Capture().Text();
    release(51, 19);
    EXPECT_EQ(ExitCode(), 0);
    ExpectSaneTerminal(*w);
}

// Move in the system menu: the arrow keys move the dialog a cell at a time,
// Enter drops it there, Escape puts it back; it stays on the screen.
TEST_F(TerminalTest, MoveFromTheSystemMenu) {
    auto w = Start();
    ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
    auto corner = [&](int col, int row) {
        for (int tries = 0; tries < 50; ++tries) {
            int c = -1, r = w->Capture().Find("+[-]", &c);
            if (c == col && r == row) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    w->Keys({"M-Space"});
    ASSERT_TRUE(w->WaitFor("Alt+F4")) << w->Capture().Text();
    Screen menu = w->Capture();
    int moveRow = menu.Find("Move"), col = -1;
    ASSERT_GE(moveRow, 0);
    menu.Find("Move", &col);
    EXPECT_TRUE(menu.cells[size_t(moveRow)][size_t(col)].reverse) << "Move highlighted, as Windows opens the menu";
    w->Keys({"Enter"});
    ASSERT_TRUE(w->WaitFor("Move: arrows, Enter, Esc")) << w->Capture().Text();
    w->Keys({"Right", "Right", "Right", "Down"});
    EXPECT_TRUE(corner(12, 1)) << w->Capture().Text();
    w->Keys({"Enter"});
    ASSERT_TRUE(w->WaitGone("Move: arrows")) << w->Capture().Text();
    EXPECT_TRUE(corner(12, 1));
    EXPECT_EQ(DialogRows(w->Capture()).size(), 24u);

    // Again with M, past the bottom edge (kept on the screen), then Escape.
    w->Keys({"M-Space", "m", "Down", "Down", "Left"});
    EXPECT_TRUE(corner(11, 1)) << w->Capture().Text();
    Save(w->Capture(), "moving");
    w->Keys({"Escape"});
    ASSERT_TRUE(w->WaitGone("Move: arrows")) << w->Capture().Text();
    EXPECT_TRUE(corner(12, 1)) << w->Capture().Text();
    EXPECT_EQ(ExitCode(1), -1) << "Escape ended the move, not the dialog";

    // The moved dialog takes clicks where it is drawn: Exit is 3 columns right, a row down.
    w->Click(41, 20);
    EXPECT_EQ(ExitCode(), 0);
    ExpectSaneTerminal(*w);
}

// With standard output redirected, the dialog is on the terminal (/dev/tty);
// with no terminal at all, one line says that the script UI runs and why.
TEST_F(TerminalTest, TheDialogOnTheTerminalWhenOutputIsRedirected) {
    ui_ = "";
    auto w = Start("--transcript - >" + Quote(dir_.path() + "/out.txt"));
    ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
    EXPECT_GE(w->Capture().Find(kCaption), 0);
    w->Keys({"M-x"});
    EXPECT_EQ(ExitCode(), 0);
    ExpectSaneTerminal(*w);
    std::string out = ReadFile(dir_.path() + "/out.txt");
    EXPECT_NE(out.find("{\"event\":\"dialog\""), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b"), std::string::npos) << "nothing of the screen in the file";

    // No controlling terminal (setsid), standard input and output not one.
    int status = 0;
    std::string errors = Shell("setsid -w " + Quote(testing_support::UpdaterPath()) + " --machine " + Quote(machine_) +
                                   " </dev/null 2>&1 >/dev/null",
                               &status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(errors,
              "kestrel-updater: no terminal (/dev/tty: No such device or address): the script UI runs, closing the "
              "dialog\n");
}

// Signals that end the program, sent while it waits in the dialog: each
// leaves the terminal as it found it.
TEST_F(TerminalTest, SignalsRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        auto w = Start();
        ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
        std::string children = ReadFile("/proc/" + std::to_string(w->PanePid()) + "/task/" +
                                        std::to_string(w->PanePid()) + "/children");
        int pid = std::atoi(children.c_str());
        ASSERT_GT(pid, 0) << children;
        ASSERT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(ExitCode(), 128 + sig);
        std::string stty = ReadFile(dir_.path() + "/stty");
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
        ExpectTerminalAsBefore(*w);
    }
}

// The same signals while the installed copy is being updated (delivered
// right after a platform call of the update, as --crash-after counts them,
// while the new driver is being written): the terminal as it was before;
// SIGTERM and SIGINT leave no temporary file, the others what a crash leaves.
TEST_F(TerminalTest, SignalsDuringAnUpdateRestoreTheTerminal) {
    unsigned writing = 0;
    for (unsigned n = 1; n < 200 && !writing; ++n) {
        testing_support::DemoMachine m(false);
        testing_support::RunUpdater({"--machine", m.dir.path(), "--script", "press:101", "--crash-after",
                                     std::to_string(n)});
        if (FileExists(m.System("KESTTEMP.001"))) writing = n + 3;
    }
    ASSERT_GT(writing, 0u);
    const struct {
        const char* name;
        int number;
    } signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"QUIT", SIGQUIT},
                   {"USR1", SIGUSR1}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}};
    for (const auto& s : signals) {
        SCOPED_TRACE(s.name);
        MakeMachine(dir_.path() + "/machine-" + s.name);
        auto w = Start("--crash-after " + std::to_string(writing) + " --crash-signal " + s.name);
        ASSERT_TRUE(w->WaitFor(kNotice)) << w->Capture().Text();
        w->Keys({"M-i"});
        EXPECT_EQ(ExitCode(60), 128 + s.number) << w->Capture().Text();
        ExpectTerminalAsBefore(*w);
        std::string system = machine_ + "/c/WINDOWS/SYSTEM/";
        EXPECT_EQ(ReadFile(system + "KESTRELV.386"), testing_support::DemoFile("KESTRELV.101"));
        bool cleans = s.number == SIGTERM || s.number == SIGINT;
        EXPECT_EQ(FileExists(system + "KESTTEMP.001"), !cleans);
    }
}

}  // namespace
