#include <gtest/gtest.h>

#include <cstring>

#include "base/globals.h"

#include "app/dialog.h"
#include "base/busy.h"
#include "formats/resource_ids.h"
#include "platform/host/user/cursor.h"
#include "tests/seams/dialogs.h"
#include "tests/support/in_process.h"

namespace {

using namespace win;

TEST(CentredPosition, SignedSixteenBitTruncatingTowardZero) {
    const struct {
        INT screen, low, high, expected;
    } cases[] = {
        {640, 32, 404, 134},   // the dialog at its template place
        {640, 0, 643, -1},     // 3 pixels wider than the screen
        {480, 0, 484, -2},
        {480, 0, 483, -1},     // -3 / 2 is -1
        {0, 0, 0, 0},
        {-32768, 0, 1, 16383},  // the sum wraps in 16 bits
    };
    for (auto& c : cases) EXPECT_EQ(CentredPosition(c.screen, c.low, c.high), c.expected) << c.screen;
}

class DialogTest : public testing_support::InProcessDialog {};

TEST_F(DialogTest, BeginBusyMovesThePointerOnlyWhenOutsideTheButton) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog_, IDC_UPDATE_MASTER), &r);
    POINT centre = {INT((r.left + r.right) / 2), INT((r.top + r.bottom) / 2)};
    const struct {
        INT x, y;
        bool moved;
    } cases[] = {
        {r.left, r.top, false},              // the top-left corner is inside
        {INT(r.right - 1), INT(r.bottom - 1), false},
        {r.right, r.top, true},              // the right edge is outside
        {r.left, r.bottom, true},            // so is the bottom edge
        {INT(r.left - 1), r.top, true},
        {5, 5, true},
    };
    for (auto& c : cases) {
        SetCursorPos(c.x, c.y);
        HCURSOR previous = BeginBusy(dialog_, IDC_UPDATE_MASTER);
        POINT p;
        GetCursorPos(&p);
        if (c.moved) {
            EXPECT_EQ(p.x, centre.x) << c.x << "," << c.y;
            EXPECT_EQ(p.y, centre.y) << c.x << "," << c.y;
        } else {
            EXPECT_EQ(p.x, c.x);
            EXPECT_EQ(p.y, c.y);
        }
        EXPECT_TRUE(host::CursorIsWait());
        SetCursor(previous);
        EXPECT_FALSE(host::CursorIsWait());
    }
}

TEST_F(DialogTest, CommandsOtherThanTheButtonsAreNotHandled) {
    for (WPARAM id : {WPARAM(0), WPARAM(1), WPARAM(3), WPARAM(100), WPARAM(103), WPARAM(0xFFFF)})
        EXPECT_EQ(UpdateDialogProc(dialog_, WM_COMMAND, id, 0), 0) << id;
    EXPECT_EQ(UpdateDialogProc(dialog_, 0x0200, 0, 0), 0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(DialogTest, InitialisationCentresAndFocusesTheMasterButton) {
    EXPECT_EQ(UpdateDialogProc(dialog_, WM_INITDIALOG, 0, 0), 0);
    RECT r;
    GetWindowRect(dialog_, &r);
    EXPECT_EQ(r.left, CentredPosition(640, 0, r.right - r.left));
    EXPECT_EQ(r.top, CentredPosition(480, 0, r.bottom - r.top));
    EXPECT_EQ(seams::FocusedId(dialog_), IDC_UPDATE_MASTER);
    // No driver installed: the button stays as the template has it.
    char text[80];
    GetDlgItemText(dialog_, IDC_UPDATE_INSTALLED, text, sizeof text);
    EXPECT_STREQ(text, "Update &Installed Version (0.00)");
    EXPECT_FALSE(seams::IsWindowEnabled(GetDlgItem(dialog_, IDC_UPDATE_INSTALLED)));
}

}  // namespace
