#include <gtest/gtest.h>

#include <cstring>

#include "base/globals.h"
#include "base/messages.h"
#include "formats/resource_ids.h"
#include "tests/seams/dialogs.h"
#include "tests/support/in_process.h"

namespace {

using namespace win;

class MessagesTest : public testing_support::InProcessMachine {};

TEST_F(MessagesTest, EveryFailureTextUnderUpdateFailed) {
    const struct {
        UINT id;
        const char* text;
    } cases[] = {
        {IDS_CALL_SUPPORT, "Please call Orvane technical support for assistance"},
        {IDS_SELFCHECK_FAILED, "Self-check failed.  Please acquire a new copy of this program."},
        {IDS_ALREADY_CURRENT, "Target version is already current"},
        {IDS_RENAME_FAILED, "Rename failed.  Please call Orvane technical support for assistance."},
        {IDS_LABEL_NOT_FOUND, "Diskette labeled KESTREL_DSK was not found"},
        {IDS_UNKNOWN_VERSION, "Unknown version of Kestrel"},
        {IDS_DISK_FULL, "Target disk is full"},
    };
    for (auto& c : cases) ReportFailure(0, c.id);
    // Stops the test here if the number of boxes is wrong, because the loop below uses the same
    // index for boxes_ and cases.
    ASSERT_EQ(boxes_.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < boxes_.size(); ++i) {
        EXPECT_EQ(boxes_[i].text, cases[i].text);
        EXPECT_EQ(boxes_[i].caption, "Update failed");
        EXPECT_EQ(boxes_[i].flags, MB_ICONHAND);
        EXPECT_FALSE(boxes_[i].owned);
    }
}

TEST_F(MessagesTest, StringTableHasEveryTextAndNothingAtZeroOrFifteen) {
    char buf[MESSAGE_BUFFER_SIZE];
    const struct {
        UINT id;
        const char* text;
    } cases[] = {
        {0, ""},
        {IDS_WRONG_WINDOWS, "Windows version is %u.%2u, must be 3.1 or 3.11"},
        {IDS_UPDATE_FAILED, "Update failed"},
        {IDS_OLD_SAVED_AS, "Old %s saved as %s"},
        {IDS_UPDATE_SUCCESSFUL, "Update Successful"},
        {IDS_INSERT_MASTER,
         "Please insert the master diskette.  Make sure the write protect slider is in the closed position."},
        {IDS_UPDATE_MASTER, "Update Master Diskette"},
        {IDS_SELFCHECK_CODE, "Self-check failed (%8.8lX).  Please acquire a new copy of this program."},
        {15, ""},
    };
    // One buffer serves all the ids. When id 15 is loaded it still holds the text of the id
    // before, so an empty result shows that LoadString ends the buffer even when there is no text.
    for (auto& c : cases) {
        LoadString(appInstance, c.id, buf, MESSAGE_BUFFER_SIZE);
        EXPECT_STREQ(buf, c.text) << c.id;
    }
}

TEST_F(MessagesTest, FormattedBoxLeavesTextInBAndCaptionInA) {
    std::string error;
    // A real dialog is needed for the owned flag to be true; the tests that pass 0 as the window
    // get a box without an owner.
    HWND dialog = seams::CreateDialogForTest("UPDATE", &error);
    ShowFormattedBox(dialog, IDS_OLD_SAVED_AS, IDS_UPDATE_SUCCESSFUL, MB_OK, "KESTRELV.386", "A:\\KESTRELV.001");
    seams::DestroyDialogForTest(dialog);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Old KESTRELV.386 saved as A:\\KESTRELV.001");
    EXPECT_EQ(boxes_[0].caption, "Update Successful");
    EXPECT_EQ(boxes_[0].flags, MB_OK);
    EXPECT_TRUE(boxes_[0].owned);
    // The caption and the text need separate buffers, because both must be intact at the moment
    // the box is shown.
    EXPECT_STREQ(messageBufferA, "Update Successful");
    EXPECT_STREQ(messageBufferB, "Old KESTRELV.386 saved as A:\\KESTRELV.001");
}

TEST_F(MessagesTest, LongSuccessTextIsCutToTheBuffer) {
    std::string path(300, 'D');
    ShowFormattedBox(0, IDS_OLD_SAVED_AS, IDS_UPDATE_SUCCESSFUL, MB_OK, "KESTRELV.386", path.c_str());
    ASSERT_EQ(boxes_.size(), 1u);
    // The whole text would be 326 characters, 26 before the path and 300 in it. It is cut to leave
    // room for the closing zero.
    EXPECT_EQ(boxes_[0].text.size(), MESSAGE_BUFFER_SIZE - 1);
    EXPECT_EQ(boxes_[0].text.compare(0, 26, "Old KESTRELV.386 saved as "), 0);
}

TEST_F(MessagesTest, ConfirmationGivesTheButtonPressed) {
    // The answers are handed out in this order, one for each box, and the function passes the
    // button through unchanged.
    Answer({IDCANCEL, IDOK});
    EXPECT_EQ(ShowConfirmationBox(0), IDCANCEL);
    EXPECT_EQ(ShowConfirmationBox(0), IDOK);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].caption, "Update Master Diskette");
    EXPECT_EQ(boxes_[0].flags, MB_OKCANCEL);
    EXPECT_EQ(boxes_[0].text,
              "Please insert the master diskette.  Make sure the write protect slider is in the closed position.");
}

}  // namespace
