#pragma once
// Livewire boundary tracing: the cheapest path between two points of an image, where
// pixels on strong edges are cheap. A layer boundary has one depth per column, so the path
// advances one column at a time and may move a few rows between neighbouring columns; the
// search is then a shortest path over a layered graph, solved column by column.

#include <vector>

#include "NdArray.h"

namespace oculane::plot {

struct LivewireOptions {
    int maxStep = 3;             // rows the path may move between neighbouring columns
    double stepPenalty = 0.05;   // cost per row moved, so the path stays straight on ties
};

// Per-pixel cost (rows x cols, C order) of a 2-D image of any dtype: 1 - g / gmax + 0.01,
// where g is the gradient magnitude by central differences. A flat image costs 1.01
// everywhere.
std::vector<float> edgeCost(const NdArray& image);

// Rows of the cheapest path from (col0, row0) to (col1, row1), one per column from
// min(col0, col1) to max(col0, col1); both end points are kept. Points are clipped to the
// image. When the end row is out of reach for maxStep, the step grows just enough.
std::vector<int> livewirePath(const std::vector<float>& cost, int rows, int cols, int col0, int row0, int col1,
                              int row1, LivewireOptions options = {});

}  // namespace oculane::plot
