#!/usr/bin/python3
"""Writes the layer-labelling ONNX models that Oculane ships, for the synthetic retina phantom.

The network is built by hand; it needs no training data because it is designed together with
the phantom (tools/phantom): fifteen regions whose grey levels rise with depth, log-domain
speckle, and dark fluid pockets inside the retina.

Input:  "input", float32 [N, C, H, W]: B-scans scaled to [0, 1] (the host's mat2gray), C = 3
        for the full model and 1 for the sparse model; the channels are averaged.
Output: "labels", uint8 [N, 1, H, W]: 0..14 the region between consecutive boundaries
        (0 above PVD, 14 below CHOROID), 15 fluid.

How it labels:
1. A lateral mean over 15 A-scans (zero padding, divided by the in-bounds count, so the first
   and last A-scans are not darkened) beats the speckle down without blurring in depth.
2. The class whose grey level lies nearest the smoothed value s, looked up in a table over s
   quantised to 1/1023 (the levels are 0.071 apart).
3. Fluid: dark (s < 0.34) with bright tissue (s > 0.4) in at least 3 of the 24 rows above and in
   at least 3 of the 24 rows below; vitreous is dark too but has no tissue above it.
4. Fluid overrides the layer label.

Usage: /usr/bin/python3 tools/model/make_model.py OUT_DIR
writes OUT_DIR/layerseg_full.onnx and OUT_DIR/layerseg_sparse.onnx.
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

REGIONS = 15
FLUID_LABEL = 15
SMOOTH_WIDTH = 15
DARK, BRIGHT = 0.34, 0.4
CONTEXT_ROWS, CONTEXT_MIN = 24, 3
TABLE_SIZE = 1024


def region_level(region):
    """Grey level of a region after mat2gray (the phantom's levels over its 0-255 range)."""
    return region / 14.0


def nearest_level_table():
    """Label of the nearest region level for every s = i / (TABLE_SIZE - 1)."""
    levels = np.array([region_level(c) for c in range(REGIONS)])
    s = np.arange(TABLE_SIZE) / (TABLE_SIZE - 1)
    return np.abs(s[:, None] - levels[None, :]).argmin(axis=1).astype(np.uint8)


def build(channels):
    inits = []

    def const(name, value, dtype=np.float32):
        inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    half = SMOOTH_WIDTH // 2
    nodes = [
        # Lateral mean of the channel mean, divided by the number of A-scans inside the scan.
        helper.make_node("Conv", ["input", const("w_smooth", np.full((1, channels, 1, SMOOTH_WIDTH),
                                                                      1.0 / channels))],
                         ["sum"], pads=[0, half, 0, half]),
        helper.make_node("Slice", ["input", const("s0", [0, 0], np.int64), const("s1", [1, 1], np.int64),
                                   const("s_axes", [1, 2], np.int64)], ["first_row"]),
        helper.make_node("Mul", ["first_row", const("zero", 0.0)], ["zeros_row"]),
        helper.make_node("Add", ["zeros_row", const("one", 1.0)], ["ones_row"]),
        helper.make_node("Conv", ["ones_row", const("w_count", np.ones((1, 1, 1, SMOOTH_WIDTH)))],
                         ["count"], pads=[0, half, 0, half]),
        helper.make_node("Div", ["sum", "count"], ["s"]),
        # Nearest level by table: s quantised to 1/1023 picks the class whose level is closest.
        helper.make_node("Mul", ["s", const("steps", float(TABLE_SIZE - 1))], ["s_scaled"]),
        helper.make_node("Add", ["s_scaled", const("half", 0.5)], ["s_rounded"]),
        helper.make_node("Clip", ["s_rounded", "zero", const("top_step", float(TABLE_SIZE - 1))], ["s_clipped"]),
        helper.make_node("Cast", ["s_clipped"], ["s_index"], to=TensorProto.INT64),
        helper.make_node("Gather", [const("nearest", nearest_level_table(), np.uint8), "s_index"], ["layer_labels"]),
        # Tissue rows above and below each pixel, from running counts down each A-scan.
        helper.make_node("Greater", ["s", const("bright", BRIGHT)], ["is_bright"]),
        helper.make_node("Cast", ["is_bright"], ["bright_f"], to=TensorProto.FLOAT),
        helper.make_node("CumSum", ["bright_f", const("rows_axis", 2, np.int64)], ["incl"]),
        helper.make_node("CumSum", ["bright_f", "rows_axis"], ["excl"], exclusive=1),
        # above[r] = excl[r] - excl[r - K]: shift down by K rows, zeros coming in at the top.
        helper.make_node("Pad", ["excl", const("pad_top", [0, 0, CONTEXT_ROWS, 0, 0, 0, 0, 0], np.int64)],
                         ["excl_padded"]),
        helper.make_node("Slice", ["excl_padded", const("a0", [0], np.int64), const("a1", [-CONTEXT_ROWS], np.int64),
                                   const("rows_axes", [2], np.int64)], ["excl_shifted"]),
        helper.make_node("Sub", ["excl", "excl_shifted"], ["above"]),
        # below[r] = incl[r + K] - incl[r]: shift up by K rows, the last count repeated.
        helper.make_node("Pad", ["incl", const("pad_bottom", [0, 0, 0, 0, 0, 0, CONTEXT_ROWS, 0], np.int64)],
                         ["incl_padded"], mode="edge"),
        helper.make_node("Slice", ["incl_padded", const("b0", [CONTEXT_ROWS], np.int64),
                                   const("b1", [np.iinfo(np.int64).max], np.int64), "rows_axes"], ["incl_shifted"]),
        helper.make_node("Sub", ["incl_shifted", "incl"], ["below"]),
        helper.make_node("Less", ["s", const("dark", DARK)], ["is_dark"]),
        helper.make_node("Greater", ["above", const("context_min", CONTEXT_MIN - 0.5)], ["tissue_above"]),
        helper.make_node("Greater", ["below", "context_min"], ["tissue_below"]),
        helper.make_node("And", ["is_dark", "tissue_above"], ["dark_under_tissue"]),
        helper.make_node("And", ["dark_under_tissue", "tissue_below"], ["is_fluid"]),
        helper.make_node("Where", ["is_fluid", const("fluid_label", FLUID_LABEL, np.uint8), "layer_labels"], ["labels"]),
    ]
    graph = helper.make_graph(
        nodes, f"oculane_layerseg_{channels}ch",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", channels, "H", "W"])],
        [helper.make_tensor_value_info("labels", TensorProto.UINT8, ["N", 1, "H", "W"])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="oculane-make-model")
    model.ir_version = 8
    model.doc_string = ("Oculane layer labels: 0-14 regions between consecutive boundaries "
                        "(PVD ... CHOROID), 15 fluid")
    onnx.checker.check_model(model)
    return model


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, channels in (("layerseg_full.onnx", 3), ("layerseg_sparse.onnx", 1)):
        onnx.save(build(channels), os.path.join(out_dir, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
