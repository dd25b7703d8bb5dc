// The dialog manager's keyboard and mouse, as Windows 3.1 dialogs behave.
#include <gtest/gtest.h>

#include <deque>

#include "base/globals.h"
#include "platform/host/machine/setup.h"
#include "platform/host/user/input.h"
#include "platform/host/user/window.h"
#include "tests/seams/dialogs.h"
#include "tests/support/in_process.h"
#include "tests/support/res_builder.h"

namespace {

using namespace win;

// A user who types a list of inputs, then closes.
class TypingUi : public host::Ui {
public:
    explicit TypingUi(std::deque<host::Input> inputs) : inputs_(std::move(inputs)) {}
    void ScreenSize(int* cx, int* cy) override {
        *cx = 640;
        *cy = 480;
    }
    host::Input Wait(host::Window*) override {
        host::Input in;
        in.kind = host::Input::Close;
        if (!inputs_.empty()) {
            in = inputs_.front();
            inputs_.pop_front();
        }
        return in;
    }

private:
    std::deque<host::Input> inputs_;
};

host::Input Key(host::Key k, char letter = 0, bool alt = false) {
    host::Input in;
    in.kind = host::Input::Keyboard;
    in.key = k;
    in.letter = letter;
    in.alt = alt;
    return in;
}

std::vector<WPARAM> commands;
BOOL Recorder(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND) {
        commands.push_back(wParam);
        if (wParam == IDCANCEL) EndDialog(dialog, 7);
        return 1;
    }
    if (message == WM_CLOSE) {
        commands.push_back(0xC105);
        EndDialog(dialog, 0);
        return 1;
    }
    return message == WM_INITDIALOG;  // the manager focuses the first tab stop
}

class DialogManagerTest : public testing_support::InProcessMachine {
protected:
    std::vector<WPARAM> Run(std::deque<host::Input> inputs, INT* result = nullptr) {
        commands.clear();
        host::SetUi(std::unique_ptr<host::Ui>(new TypingUi(std::move(inputs))));
        INT r = DialogBox(appInstance, "Update", 0, Recorder);
        if (result) *result = r;
        return commands;
    }
};

TEST_F(DialogManagerTest, KeyboardInterface) {
    using K = host::Key;
    const struct {
        std::deque<host::Input> inputs;
        std::vector<WPARAM> commands;
    } cases[] = {
        // Button 101 is disabled: the first tab stop is 102, Tab skips 101.
        {{Key(K::Enter)}, {102, 0xC105}},
        {{Key(K::Space)}, {102, 0xC105}},
        {{Key(K::Tab), Key(K::Enter)}, {2}},
        {{Key(K::Tab), Key(K::Tab), Key(K::Space)}, {102, 0xC105}},
        {{Key(K::ShiftTab), Key(K::Enter)}, {2}},
        {{Key(K::Letter, 'I', true), Key(K::Letter, 'M', true)}, {102, 0xC105}},  // a disabled button takes nothing
        {{Key(K::Letter, 'X', true)}, {2}},
        {{Key(K::Letter, 'X', false)}, {2}},  // the letter alone while a button has the focus
        {{Key(K::Escape)}, {2}},
        {{Key(K::Letter, 'Q', true)}, {0xC105}},
        // The arrows move among the buttons of the group, past the disabled
        // one and round its end; the notice below starts another group.
        {{Key(K::Down), Key(K::Enter)}, {2}},
        {{Key(K::Right), Key(K::Right), Key(K::Enter)}, {102, 0xC105}},
        {{Key(K::Up), Key(K::Space)}, {2}},
        {{Key(K::Left), Key(K::Left), Key(K::Enter)}, {102, 0xC105}},
    };
    for (auto& c : cases) EXPECT_EQ(Run(c.inputs), c.commands);
}

TEST_F(DialogManagerTest, ArrowsReachTheButtonThatProbeEnabled) {
    using K = host::Key;
    // With 101 enabled the group's buttons are 101, 102, 2 in template order.
    host::SetUi(std::unique_ptr<host::Ui>(new TypingUi({Key(K::Up), Key(K::Enter)})));
    commands.clear();
    DialogBox(appInstance, "Update", 0, [](HWND dialog, UINT message, WPARAM wParam, LPARAM l) -> BOOL {
        if (message == WM_INITDIALOG) {
            EnableWindow(GetDlgItem(dialog, 101), TRUE);
            SetFocus(GetDlgItem(dialog, 102));
            return 0;
        }
        return Recorder(dialog, message, wParam, l);
    });
    EXPECT_EQ(commands, (std::vector<WPARAM>{101, 0xC105}));
}

TEST_F(DialogManagerTest, MouseAndClose) {
    host::Input click;
    click.kind = host::Input::Click;
    // The Exit button after centring is not where the template put it: the
    // procedure here does not centre, so the template's place holds.
    click.x = 16 * 2 + 8 + 90 * 2;
    click.y = 0 + 16 + 147 * 2;
    INT result;
    EXPECT_EQ(Run({click}, &result), std::vector<WPARAM>{2});
    EXPECT_EQ(result, 7);
    click.x = 5;  // nothing there
    EXPECT_EQ(Run({click}), std::vector<WPARAM>{0xC105});
    host::Input press;
    press.kind = host::Input::Press;
    press.id = 101;  // disabled
    EXPECT_EQ(Run({press}), std::vector<WPARAM>{0xC105});
}

}  // namespace

namespace {

// A handle stands for its window while the window exists, and for nothing
// once it is gone: the calls refuse it as Windows refuses a stale handle.
TEST(WindowHandles, OnlyWindowsThatExist) {
    std::string error;
    ASSERT_TRUE(testing_support::UseResourceFile(KESTREL_RES_FILE, &error)) << error;
    HWND dialog = seams::CreateDialogForTest("UPDATE", &error);
    ASSERT_NE(dialog, nullptr) << error;
    HWND button = GetDlgItem(dialog, 102);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(host::FromHandle(button)->id, 102);
    seams::DestroyDialogForTest(dialog);
    EXPECT_EQ(host::FromHandle(dialog), nullptr);
    EXPECT_EQ(host::FromHandle(button), nullptr);
    EXPECT_EQ(GetDlgItem(dialog, 102), nullptr);
    EXPECT_EQ(EnableWindow(button, TRUE), FALSE);
    RECT r = {1, 2, 3, 4};
    GetWindowRect(button, &r);
    EXPECT_EQ(r.right, 0);
    int somewhere = 0;
    EXPECT_EQ(host::FromHandle(reinterpret_cast<HWND>(&somewhere)), nullptr);
}

}  // namespace
