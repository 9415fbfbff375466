// Where a panel's controls go in its window's grid, worked out once for
// every window view.  Inline: the window module uses it without linking
// against the engine.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "model.hpp"

namespace quornrte {

struct GridCell {
    int index = 0;  // the control's index in the panel's definition
    int row = 0, column = 0;
    int span = 1;  // columns taken, from `column` on
};

struct GridPlan {
    // The drawn controls (timers have no cell), row by row and left to
    // right: the order to make them in, which is the Tab order.
    std::vector<GridCell> cells;
    int rows = 0, columns = 0;
};

// A control alone in its row (a line of the status group) takes the
// grid's whole width from its column on, so that a long text does not
// widen the column beside the others.
inline GridPlan planGrid(const PanelDef &def) {
    GridPlan plan;
    std::vector<int> inRow;
    for (size_t i = 0; i < def.controls.size(); ++i) {
        const ControlDef &c = def.controls[i];
        if (c.kind == Kind::Timer) continue;
        plan.cells.push_back({static_cast<int>(i), c.row, c.column, 1});
        plan.rows = std::max(plan.rows, c.row + 1);
        plan.columns = std::max(plan.columns, c.column + 1);
        if (inRow.size() < static_cast<size_t>(c.row) + 1) inRow.resize(static_cast<size_t>(c.row) + 1);
        ++inRow[static_cast<size_t>(c.row)];
    }
    std::stable_sort(plan.cells.begin(), plan.cells.end(), [](const GridCell &a, const GridCell &b) {
        return std::pair(a.row, a.column) < std::pair(b.row, b.column);
    });
    for (GridCell &cell : plan.cells)
        if (inRow[static_cast<size_t>(cell.row)] == 1) cell.span = plan.columns - cell.column;
    return plan;
}

}  // namespace quornrte
