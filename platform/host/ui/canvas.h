// A grid of character cells with the colours of the Windows 3.1 screen
// elements, painted from the window tree and then put on the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {
namespace tui {

enum class Color : uint8_t {
    Desktop,
    Window,
    Caption,          // the active window's caption bar
    CaptionInactive,  // a window under a box
    Button,
    ButtonDisabled,   // greyed text
    Stop,             // the stop sign's face
    StopEdge,         // its rim, on the window
    Notice,           // the too-small message
};

// Line-drawing cells; the terminal shows them with its own line-drawing
// characters.
enum class Glyph : uint8_t { None, HLine, VLine, TopLeft, TopRight, BottomLeft, BottomRight };

struct Cell {
    char ch = ' ';
    Glyph glyph = Glyph::None;
    Color color = Color::Desktop;
    bool underline = false;
    bool reverse = false;
    bool bold = false;
    bool blink = false;
    bool thick = false;  // a line cell of a modal window's frame: double where the terminal has it
};

// A rectangle of cells.
struct CellRect {
    int col = 0, row = 0, cols = 0, rows = 0;
    bool Contains(int c, int r) const { return c >= col && c < col + cols && r >= row && r < row + rows; }
};

class Canvas {
public:
    Canvas(int cols, int rows);
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    bool Inside(int col, int row) const { return col >= 0 && row >= 0 && col < cols_ && row < rows_; }
    // A cell of the grid, or null outside it.
    const Cell* At(int col, int row) const;

    // The drawing calls take the windows' cells: the origin is added, and
    // cells outside the clip rectangle or the grid are left alone.
    void SetOrigin(int col, int row) { originCol_ = col, originRow_ = row; }
    void SetClip(const CellRect& clip) { clip_ = clip, clipped_ = true; }
    void NoClip() { clipped_ = false; }
    Cell* Draw(int col, int row);
    void Fill(int col, int row, int width, int height, Color color);
    void Put(int col, int row, char ch, Color color, bool bold = false);
    void Line(int col, int row, Glyph glyph, Color color, bool thick = false);
    // Text from col, at most width cells (width < 0: no limit).
    void Text(int col, int row, const std::string& text, Color color, int width = -1, bool bold = false);
    // The grid as plain text: line cells as - | +, trailing blanks kept.
    std::vector<std::string> Lines() const;

private:
    int cols_, rows_;
    int originCol_ = 0, originRow_ = 0;
    CellRect clip_;
    bool clipped_ = false;
    std::vector<Cell> cells_;
};

}  // namespace tui
}  // namespace host
