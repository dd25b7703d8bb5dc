// The painted screen, in process: the real dialog template moved across every
// sub-cell offset, message boxes over it, clicks back to pixels.
#include "platform/host/ui/paint.h"

#include <gtest/gtest.h>

#include "platform/host/user/input.h"
#include "formats/resource_ids.h"
#include "tests/seams/dialogs.h"
#include "tests/support/in_process.h"

namespace {

using host::Window;
using host::tui::Canvas;
using host::tui::CellRect;
using host::tui::Color;
using host::tui::Scene;
using namespace win;

std::string Squeeze(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ' || (!r.empty() && r.back() != ' ')) r += c;
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

TEST(Cells, ACellBelongsWhereItsCentreLies) {
    const struct {
        RECT rect;
        CellRect cells;
    } cases[] = {
        {{0, 0, 6, 16}, {0, 0, 1, 1}},
        {{0, 0, 3, 8}, {0, 0, 0, 0}},       // short of the centre
        {{3, 8, 4, 9}, {0, 0, 1, 1}},       // just the centre
        {{4, 9, 9, 24}, {1, 1, 0, 0}},      // past it, and short of the next
        {{54, 6, 426, 394}, {9, 0, 62, 25}},   // the dialog centred on 80 x 25
        {{54, -2, 426, 386}, {9, 0, 62, 24}},  // ... and on 80 x 24
        {{-12, -24, 4, 8}, {-2, -2, 3, 2}},
    };
    for (auto& c : cases) {
        CellRect r = host::tui::Cells(c.rect);
        EXPECT_EQ(r.col, c.cells.col) << c.rect.left;
        EXPECT_EQ(r.row, c.cells.row) << c.rect.top;
        EXPECT_EQ(r.cols, c.cells.cols) << c.rect.right;
        EXPECT_EQ(r.rows, c.cells.rows) << c.rect.bottom;
        if (r.cols && r.rows) {
            POINT p = host::tui::CellCentre(r.col, r.row);
            EXPECT_TRUE(PtInRect(&c.rect, p));
        }
    }
}

// One rule for the room: the whole cells the largest window spans, wherever
// it is (the dialog's 372 x 388 pixels: 62 x 24), the same at start and
// after a resize.
TEST(FitView, ShiftsWindowsOntoTheTerminalOrSaysTheyDoNotFit) {
    Window dlg, box;
    dlg.kind = host::WindowKind::Dialog;
    box.kind = host::WindowKind::Box;
    box.visible = false;
    std::vector<Window*> tops = {&dlg, &box};
    const struct {
        RECT rect;
        int cols, rows;
        bool fits;
        int shiftCol, shiftRow, needCols, needRows;
        RECT boxRect;  // shown when not empty
    } cases[] = {
        {{54, 6, 426, 394}, 80, 25, true, 0, 0, 62, 24, {}},
        {{54, -2, 426, 386}, 80, 24, true, 0, 0, 62, 24, {}},
        {{-6, -34, 366, 354}, 80, 25, true, 1, 2, 62, 24, {}},  // centred on 60 x 20, not again
        {{-6, -34, 366, 354}, 60, 20, false, 0, 0, 62, 24, {}},
        {{600, 300, 972, 688}, 80, 25, true, -82, -18, 62, 24, {}},
        {{54, 6, 426, 394}, 61, 25, false, 0, 0, 62, 24, {}},
        {{54, 6, 426, 394}, 80, 23, false, 0, 0, 62, 24, {}},
        {{0, -2, 372, 386}, 62, 24, true, 0, 0, 62, 24, {}},  // centred on 62 x 24: just fits
        // A box wider than the dialog needs its own width.
        {{54, 6, 426, 394}, 80, 25, true, 0, 0, 62, 24, {60, 128, 390, 256}},
        {{54, 6, 426, 394}, 80, 25, true, 0, 0, 70, 24, {30, 128, 450, 256}},
        {{54, 6, 426, 394}, 69, 25, false, 0, 0, 70, 24, {30, 128, 450, 256}},
    };
    for (auto& c : cases) {
        dlg.rect = c.rect;
        box.rect = c.boxRect;
        box.visible = c.boxRect.right > 0;
        int sc, sr, nc, nr;
        EXPECT_EQ(host::tui::FitView(tops, c.cols, c.rows, &sc, &sr, &nc, &nr), c.fits) << c.rect.left;
        EXPECT_EQ(nc, c.needCols);
        EXPECT_EQ(nr, c.needRows);
        if (!c.fits) continue;
        EXPECT_EQ(sc, c.shiftCol);
        EXPECT_EQ(sr, c.shiftRow);
    }
    dlg.visible = box.visible = false;
    int sc, sr, nc, nr;
    EXPECT_TRUE(host::tui::FitView(tops, 1, 1, &sc, &sr, &nc, &nr)) << "an unseen window needs no room";
}

// The "UPDATE" dialog from the program's resources, not yet shown.
class PaintTest : public testing_support::InProcessMachine {
protected:
    void SetUp() override {
        InProcessMachine::SetUp();
        std::string error;
        handle_ = seams::CreateDialogForTest("UPDATE", &error);
        ASSERT_NE(handle_, nullptr) << error;
        dlg_ = host::FromHandle(handle_);
        dlg_->visible = true;
        SetFocus(GetDlgItem(handle_, IDC_UPDATE_MASTER));
    }
    void TearDown() override {
        seams::DestroyDialogForTest(handle_);
        InProcessMachine::TearDown();
    }
    Window* Control(int id) { return host::FromHandle(GetDlgItem(handle_, id)); }
    Canvas PaintAt(int x, int y, int cols = 80, int rows = 26) {
        SetWindowPos(handle_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        Canvas cv(cols, rows);
        Scene s;
        s.tops = {dlg_};
        host::tui::Paint(s, &cv);
        return cv;
    }

    HWND handle_ = nullptr;
    Window* dlg_ = nullptr;
};

// The dialog's cells from its corner, as painted.
std::vector<std::string> DialogBlock(const Canvas& cv, const CellRect& d) {
    std::vector<std::string> lines = cv.Lines(), block;
    for (int r = d.row; r < d.row + d.rows; ++r) block.push_back(lines[size_t(r)].substr(size_t(d.col), size_t(d.cols)));
    return block;
}

TEST_F(PaintTest, EveryOffsetShowsTheWholeTextsAndButtonsThatAClickHits) {
    std::vector<std::string> firstBlock;
    std::string all;
    const Window* first = nullptr;
    for (auto& c : dlg_->children)
        if (c->kind == host::WindowKind::Static && (c->style & 0x0F) == 0) {
            all += " " + c->text;
            if (!first) first = c.get();
        }
    ASSERT_NE(first, nullptr);
    const Window* notice = dlg_->children.back().get();
    for (int dy = 0; dy < host::kCellY; ++dy)
        for (int dx = 0; dx < host::kCellX; dx += 3) {
            SCOPED_TRACE("offset " + std::to_string(dx) + "," + std::to_string(dy));
            Canvas cv = PaintAt(50 + dx, dy);
            std::vector<std::string> lines = cv.Lines();
            // One layout wherever the dialog stands: 62 x 24 cells, the same in each.
            CellRect d = host::tui::CellsOf(*dlg_, dlg_->rect);
            EXPECT_EQ(d.cols, 62);
            EXPECT_EQ(d.rows, 24);
            if (firstBlock.empty()) firstBlock = DialogBlock(cv, d);
            EXPECT_EQ(DialogBlock(cv, d), firstBlock);
            CellRect text = host::tui::CellsOf(*dlg_, first->rect);
            int buttonsRow = host::tui::ButtonFace(*Control(IDC_UPDATE_INSTALLED)).row;
            std::string shown;
            for (int r = host::tui::CellsOf(*dlg_, host::tui::ClientRect(*dlg_)).row; r < buttonsRow; ++r) {
                shown += " " + lines[size_t(r)].substr(size_t(text.col), size_t(text.cols));
                EXPECT_EQ(lines[size_t(r)].substr(size_t(text.col + text.cols), 2), "  ") << "past the text's width";
            }
            EXPECT_EQ(Squeeze(shown), Squeeze(all)) << cv.Lines().size();

            int noticeRow = -1;
            for (size_t r = 0; r < lines.size(); ++r)
                if (lines[r].find(notice->text) != std::string::npos) noticeRow = int(r);
            CellRect nc = host::tui::CellsOf(*dlg_, notice->rect);
            EXPECT_EQ(noticeRow, nc.row);
            size_t at = lines[size_t(noticeRow)].find(notice->text);
            EXPECT_NEAR(int(at) - nc.col, nc.col + nc.cols - int(at + notice->text.size()), 1) << "centred";

            int previous = buttonsRow - 1;
            for (int id : {int(IDC_UPDATE_INSTALLED), int(IDC_UPDATE_MASTER), int(IDCANCEL)}) {
                Window* b = Control(id);
                CellRect face = host::tui::ButtonFace(*b);
                EXPECT_GT(face.row, previous) << "buttons keep their order";
                EXPECT_LT(face.row, noticeRow);
                previous = face.row;
                std::string plain = host::StripMnemonic(b->text);
                EXPECT_NE(lines[size_t(face.row)].find(plain), std::string::npos) << lines[size_t(face.row)];
                Scene s;
                for (int col = face.col; col < face.col + face.cols; ++col) {
                    POINT p;
                    ASSERT_TRUE(host::tui::ClickPoint(s, *dlg_, col, face.row, &p));
                    EXPECT_TRUE(PtInRect(&b->rect, p)) << "a click on column " << col << " misses " << id;
                }
            }
        }
}

TEST_F(PaintTest, DisabledButtonIsGreyAndTheHeavyFrameFollowsTheFocus) {
    Canvas cv = PaintAt(54, 6);
    CellRect f101 = host::tui::ButtonFace(*Control(IDC_UPDATE_INSTALLED));
    CellRect f102 = host::tui::ButtonFace(*Control(IDC_UPDATE_MASTER));
    CellRect f2 = host::tui::ButtonFace(*Control(IDCANCEL));
    EXPECT_EQ(cv.At(f101.col + 5, f101.row)->color, Color::ButtonDisabled);
    EXPECT_EQ(cv.At(f102.col + 5, f102.row)->color, Color::Button);
    EXPECT_EQ(cv.Lines()[size_t(f102.row)].substr(size_t(f102.col), 2), "[[");
    EXPECT_EQ(cv.Lines()[size_t(f2.row)].substr(size_t(f2.col), 2), "[ ");

    EnableWindow(GetDlgItem(handle_, IDC_UPDATE_INSTALLED), TRUE);
    SetFocus(GetDlgItem(handle_, IDCANCEL));
    cv = PaintAt(54, 6);
    EXPECT_EQ(cv.At(f101.col + 5, f101.row)->color, Color::Button);
    EXPECT_EQ(cv.Lines()[size_t(f2.row)].substr(size_t(f2.col), 2), "[[") << "Enter presses the focused button";
    EXPECT_EQ(cv.Lines()[size_t(f102.row)].substr(size_t(f102.col), 2), "[ ");
    // Every button as wide as its 120 units, 40 cells, its text whole inside.
    for (const CellRect& f : {f101, f102, f2}) EXPECT_EQ(f.cols, 40);
    EXPECT_EQ(f101.col, f2.col);
    EXPECT_EQ(cv.Lines()[size_t(f101.row)].substr(size_t(f101.col), 40), "[   Update Installed Version (0.00)    ]");
    EXPECT_EQ(cv.Lines()[size_t(f2.row)].substr(size_t(f2.col), 40), "[[                Exit                ]]");
}

// The pointer is its cell in reverse video, the letter kept, shown only
// where it was put; the busy program says so in words on the bottom edge.
TEST_F(PaintTest, PointerAndBusyCue) {
    SetWindowPos(handle_, nullptr, 54, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Canvas plain(80, 25), pointer(80, 25), busy(80, 25);
    Scene s;
    s.tops = {dlg_};
    host::tui::Paint(s, &plain);
    for (const std::string& line : plain.Lines()) {
        EXPECT_EQ(line.find('*'), std::string::npos) << "no pointer until one is put somewhere";
        EXPECT_EQ(line.find("Working"), std::string::npos);
    }
    s.pointer = POINT{243, 284};
    host::tui::Paint(s, &pointer);
    EXPECT_EQ(pointer.Lines(), plain.Lines()) << "the letter under the pointer stays";
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            EXPECT_EQ(pointer.At(c, r)->reverse != plain.At(c, r)->reverse, c == 40 && r == 17)
                << "the cell of pixel 243, 284 (the dialog drawn 6 pixels up, on whole cells): " << c << "," << r;
    EXPECT_EQ(plain.Lines()[17][40], 'e') << plain.Lines()[17];

    s.busy = true;
    host::tui::Paint(s, &busy);
    EXPECT_EQ(busy.Lines()[23].substr(9, 62),
              "+------------------------ Working... ------------------------+");
    EXPECT_EQ(busy.At(35, 23)->color, Color::Caption);
    EXPECT_EQ(busy.Lines()[0], plain.Lines()[0]) << "the caption bar stays as it was";
}

// A user who looks at the screen each time a box waits, then answers it.
class LookingUi : public host::Ui {
public:
    explicit LookingUi(std::vector<Canvas>* seen) : seen_(seen) {}
    void ScreenSize(int* cx, int* cy) override {
        *cx = 80 * host::kCellX;
        *cy = 25 * host::kCellY;
    }
    host::Input Wait(Window* active) override {
        host::Input in;
        if (active->kind == host::WindowKind::Box) {
            Canvas cv(80, 25);
            Scene s;
            s.tops = host::TopWindows();
            host::tui::Paint(s, &cv);
            seen_->push_back(cv);
            in.kind = host::Input::Answer;
            in.id = IDOK;
        }
        return in;
    }

private:
    std::vector<Canvas>* seen_;
};

std::vector<std::pair<std::string, UINT>> boxesToShow;

BOOL ShowBoxes(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetWindowPos(dialog, nullptr, 54, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        return TRUE;
    }
    if (message == WM_CLOSE) {
        for (auto& b : boxesToShow) MessageBox(dialog, b.first.c_str(), "Caption", b.second);
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

TEST_F(PaintTest, BoxesOverTheDialog) {
    std::vector<Canvas> seen;
    host::SetUi(std::unique_ptr<host::Ui>(new LookingUi(&seen)));
    const std::string longText = "Please insert the master diskette.  Make sure the write protect slider is in "
                                 "the closed position.";
    boxesToShow = {{longText, MB_OKCANCEL}, {"Target disk is full", MB_ICONHAND}};
    DialogBox(nullptr, "UPDATE", nullptr, ShowBoxes);
    ASSERT_EQ(seen.size(), 2u);

    std::vector<std::string> confirm = seen[0].Lines();
    int top = -1;
    for (size_t r = 0; r < confirm.size(); ++r)
        if (confirm[r].find("Caption") != std::string::npos) top = int(r);
    ASSERT_GE(top, 0);
    // Centred over the dialog (columns 9 to 70).
    const std::string& bar = confirm[size_t(top)];
    int left = int(bar.find('+')), right = int(bar.rfind('+'));
    EXPECT_NEAR(left + right, 9 + 70, 1) << bar;
    EXPECT_EQ(right - left + 1, 49 + 6) << "the longest line and three columns each side";
    EXPECT_NE(bar.find("[-]"), std::string::npos);
    EXPECT_EQ(seen[0].At(20, 0)->color, Color::CaptionInactive) << "the dialog under a box";
    EXPECT_EQ(seen[0].At(left + 5, top)->color, Color::Caption);
    // Without an icon each line is centred; OK and Cancel on one row.
    const std::string line1 = "Please insert the master diskette.  Make sure the";
    size_t at = confirm[size_t(top + 2)].find(line1);
    ASSERT_NE(at, std::string::npos) << confirm[size_t(top + 2)];
    EXPECT_NEAR(int(at) - left, right - int(at + line1.size() - 1), 1);
    EXPECT_NE(confirm[size_t(top + 3)].find("write protect slider is in the closed position."), std::string::npos);
    EXPECT_NE(confirm[size_t(top + 5)].find("[[   OK   ]]  [  Cancel  ]"), std::string::npos);
    EXPECT_EQ(confirm[size_t(top + 6)].substr(size_t(left), 2), "| ");
    EXPECT_EQ(confirm[size_t(top + 7)][size_t(left)], '+');

    std::vector<std::string> stop = seen[1].Lines();
    top = -1;
    for (size_t r = 0; r < stop.size(); ++r)
        if (stop[r].find("Caption") != std::string::npos) top = int(r);
    ASSERT_GE(top, 0);
    size_t sign = stop[size_t(top + 3)].find("/STOP\\");
    ASSERT_NE(sign, std::string::npos);
    EXPECT_EQ(stop[size_t(top + 4)].find("\\____/"), sign);
    EXPECT_EQ(stop[size_t(top + 3)].find("Target disk is full"), sign + 8) << "beside the sign, level with it";
    EXPECT_NE(stop[size_t(top + 6)].find("[[   OK   ]]"), std::string::npos);
}

TEST_F(PaintTest, ClicksOnTheSystemMenuBoxAndOnFaces) {
    SetWindowPos(handle_, nullptr, 54, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Scene s;
    POINT p;
    CellRect box = host::tui::SystemMenuBox(*dlg_);
    for (int col = box.col; col < box.col + box.cols; ++col)
        EXPECT_FALSE(host::tui::ClickPoint(s, *dlg_, col, box.row, &p));
    EXPECT_TRUE(host::tui::ClickPoint(s, *dlg_, box.col + box.cols, box.row, &p));
    // The view shifted by 3, 2: the same cells, moved.
    s.shiftCol = 3;
    s.shiftRow = 2;
    EXPECT_FALSE(host::tui::ClickPoint(s, *dlg_, box.col + 3, box.row + 2, &p));
    CellRect f = host::tui::ButtonFace(*Control(IDCANCEL));
    ASSERT_TRUE(host::tui::ClickPoint(s, *dlg_, f.col + 3, f.row + 2, &p));
    EXPECT_TRUE(PtInRect(&Control(IDCANCEL)->rect, p));
    // Anywhere: the centre pixel of the cell, on the grid of the dialog drawn
    // 6 pixels up.
    ASSERT_TRUE(host::tui::ClickPoint(s, *dlg_, 3, 2, &p));
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 8 + 6);
}

}  // namespace
