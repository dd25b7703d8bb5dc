// platform/host/ui/: the user interfaces a dialog waits on (user/input.h):
// the script UI (script_ui), and the terminal UI (ncurses): a canvas of
// cells, the painting of the windows, the keys, and the UI itself
// (terminal_ui). It may include user/, kernel/resources.h and
// kernel/calls.h, base/, platform/win16.h and formats/.
//
// The canvas.
#include "platform/host/ui/canvas.h"

namespace host {
namespace tui {

Canvas::Canvas(int cols, int rows)
    : cols_(cols < 0 ? 0 : cols), rows_(rows < 0 ? 0 : rows), cells_(size_t(cols_) * size_t(rows_)) {}

Cell* Canvas::Draw(int col, int row) {
    if (clipped_ && !clip_.Contains(col, row)) return nullptr;
    col += originCol_;
    row += originRow_;
    return Inside(col, row) ? &cells_[size_t(row) * size_t(cols_) + size_t(col)] : nullptr;
}

const Cell* Canvas::At(int col, int row) const {
    return Inside(col, row) ? &cells_[size_t(row) * size_t(cols_) + size_t(col)] : nullptr;
}

void Canvas::Fill(int col, int row, int width, int height, Color color) {
    for (int r = row; r < row + height; ++r)
        for (int c = col; c < col + width; ++c)
            if (Cell* cell = Draw(c, r)) *cell = Cell{' ', Glyph::None, color};
}

void Canvas::Put(int col, int row, char ch, Color color, bool bold) {
    if (Cell* cell = Draw(col, row)) *cell = Cell{ch, Glyph::None, color, false, false, bold};
}

void Canvas::Line(int col, int row, Glyph glyph, Color color, bool thick) {
    if (Cell* cell = Draw(col, row)) {
        *cell = Cell{' ', glyph, color};
        cell->thick = thick;
    }
}

void Canvas::Text(int col, int row, const std::string& text, Color color, int width, bool bold) {
    for (size_t i = 0; i < text.size() && (width < 0 || int(i) < width); ++i) Put(col + int(i), row, text[i], color, bold);
}

std::vector<std::string> Canvas::Lines() const {
    std::vector<std::string> lines;
    for (int r = 0; r < rows_; ++r) {
        std::string line;
        for (int c = 0; c < cols_; ++c) {
            const Cell& cell = *At(c, r);
            switch (cell.glyph) {
                case Glyph::None: line += cell.ch; break;
                case Glyph::HLine: line += '-'; break;
                case Glyph::VLine: line += '|'; break;
                default: line += '+'; break;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tui
}  // namespace host
