#!/usr/bin/python3
"""Writes the layer models that Oculane ships: hand-built ONNX networks that give, for every
pixel of a B-scan, evidence for each of the fourteen boundaries and for fluid. The model
utilities search that evidence for the ordered, smooth boundaries (BoundarySearch.h). No
training data and no outside weights: every filter and threshold is set here.

Input:  "input", float32 [N, C, H, W]: B-scans scaled to [0, 1] (the host's mat2gray), C = 3
        for the full model and 1 for the sparse model; the channels are averaged.
Output: "evidence", float32 [N, 15, H, W]: planes 0-13 the boundaries in catalogue order
        (higher where a row is more likely the first row below the boundary), plane 14 fluid
        (1 or 0). Metadata "oculane.output" = "boundary_evidence".

Two kinds of B-scan, told apart by the slope of the row profile against depth (the batch's
largest): the phantom (tools/phantom) brightens with depth, a real scan darkens below the
retina. An If node runs the evidence of the one kind only.
- Phantom: the layer level is a mean over 3 rows x 11 A-scans of the pixels that are not
  fluid, rounded to the nearest of the fifteen region levels (the two outermost thresholds
  moved by the clipped speckle). A boundary's evidence at row r is the step fit of those
  labels: the rows above r whose region lies above the boundary less those below it.
- Real scan: signed vertical steps of a 5-A-scan lateral mean, over 3, 4 and 8 rows; each
  boundary takes the sign its layers show (the retina alternates bright and dark layers).
  ILM is the rise with nothing bright in the 60 rows above it (the 7 rows next to it left
  out) and nothing as bright as tissue anywhere higher up; RPEBM the fall below the
  brightest band with no bright band in the 60 rows below it; CHOROID the fall over 8 rows.
- Fluid, pixel by pixel: darker than 0.25 with tissue (a lateral mean over 11 A-scans above
  0.4) in at least 3 of the 48 rows above and below, and dark (below 0.12) over a 5 x 5
  window or next to one: through speckle the nuclear layers of a real retina fall below 0.25
  pixel by pixel, but not on average. The search keeps fluid between ILM and RPEBM.
The outermost rows and A-scans are repeated outwards under every mean ("edge" padding): a
window cut short at the scan's edge would lean towards the inside and move a tilted boundary.

Usage: /usr/bin/python3 tools/model/make_model.py OUT_DIR
         writes OUT_DIR/layerseg_full.onnx and OUT_DIR/layerseg_sparse.onnx;
       /usr/bin/python3 tools/model/make_model.py --class-score-example FILE
         writes the tests' stand-in for a trained class-score network;
       /usr/bin/python3 tools/model/make_model.py --label-example FILE
         writes the tests' model that gives labels.
"""


import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

REGIONS = 15
SMOOTH_WIDTH, SMOOTH_HEIGHT = 11, 3
DARK, BRIGHT = 0.25, 0.4
CONTEXT_ROWS, CONTEXT_MIN = 48, 3
SPECKLE_SD = 6.0  # the phantom's speckle, grey levels
SCAN_WIDTH = 5                 # A-scans of the lateral mean under the scan evidence
ILM_CLEAR_ROWS = 60            # rows above the ILM that hold nothing bright
ILM_EDGE_ROWS = 7              # left out of those: its own rise may be blurred into them
FAR_BRIGHT = 0.5               # above those rows, nothing as bright as tissue
BLACK, PADDING_ROWS = 0.01, 6  # rows of padding: black; the ILM has none in the rows just above
RPE_CLEAR_ROWS = 60            # rows below RPEBM that hold no brighter band
DARK_AREA = 0.12               # fluid: the 5 x 5 mean stays below this
CLASS_EXAMPLE_LEVELS = [0.1, 0.4, 0.7, 0.95]
STAIRCASE_SLOPE = 0.7         # profile slope: the phantom (about 1.25) above, a scan (about -0.25) below
# The scan evidence's features, and the one each boundary takes, in catalogue order: "rise3" and
# "fall3" the signed step over 3 rows, "any8" and "fall8" over 8 rows.
SCAN_FEATURES = ["rise3", "fall3", "ilm", "rpe", "any8", "fall8"]
SCAN_EVIDENCE = ["rise3", "ilm", "fall3", "rise3", "fall3", "rise3", "fall3",
                 "rise3", "rise3", "fall3", "rise3", "rpe", "any8", "fall8"]


def region_level(region):
    """Grey level of a region after mat2gray (the phantom's levels over its 0-255 range)."""
    return region / 14.0


def speckled_level(region):
    """Mean of a region's speckled grey level: the speckle is clipped to 0-255, which lifts the
    black vitreous and darkens the white bottom region by about 2.4 grey levels."""
    z = np.linspace(-8.0, 8.0, 16001)
    weights = np.exp(-0.5 * z * z)
    values = np.clip(region_level(region) + z * SPECKLE_SD / 255.0, 0.0, 1.0)
    return float((values * weights).sum() / weights.sum())


def outer_thresholds():
    """Midpoints between the two lowest and the two highest speckled levels."""
    return ((speckled_level(0) + speckled_level(1)) / 2,
            (speckled_level(REGIONS - 2) + speckled_level(REGIONS - 1)) / 2)


def build(channels):
    inits = []
    graphs = [[]]  # the node lists being filled: the main graph's, then a branch's

    def const(name, value, dtype=np.float32):
        inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def node(op, inputs, output, **attrs):
        graphs[-1].append(helper.make_node(op, inputs, [output], **attrs))
        return output

    def branch(name, make):
        """A subgraph of the nodes `make` adds; it reads the main graph's values and constants."""
        graphs.append([])
        out = make()
        return helper.make_graph(graphs.pop(), name, [], [helper.make_tensor_value_info(out, TensorProto.FLOAT, None)])

    def box_mean(x, height, width, name=None):
        """Mean over height rows x width A-scans centred on each pixel. The outermost pixels are
        repeated ("edge" padding): a window cut short at the scan's edge would lean towards
        the inside and move a tilted boundary with it."""
        name = name or x
        pads = const(f"{name}_pads", [0, 0, height // 2, width // 2] * 2, np.int64)
        padded = node("Pad", [x, pads], f"{name}_padded", mode="edge")
        if height > 1 and width > 1:  # the rows first, then the A-scans: fewer sums per pixel
            padded = node("AveragePool", [padded], f"{name}_row_mean", kernel_shape=[height, 1])
            height = 1
        return node("AveragePool", [padded], f"{name}_mean", kernel_shape=[height, width])

    def row_window(x, start, height, op="AveragePool", name=None):
        """Mean (or maximum) over rows r + start ... r + start + height - 1 of each A-scan, the
        outermost rows repeated. A tall maximum takes two passes, 8 rows and then every 8th of
        those, and so covers up to 7 rows more."""
        name = name or f"{x}_{op}_{start}_{height}".replace("-", "m")
        groups = (height + 7) // 8 if op == "MaxPool" and height > 8 else 0
        covered = 8 * groups if groups else height
        pad = max(0, -start) + 1, max(0, start + covered - 1) + 1
        padded = node("Pad", [x, const(f"{name}_pads", [0, 0, pad[0], 0, 0, 0, pad[1], 0], np.int64)],
                      f"{name}_padded", mode="edge")
        if groups:
            coarse = node("MaxPool", [padded], f"{name}_coarse", kernel_shape=[8, 1])
            pooled = node("MaxPool", [coarse], f"{name}_pooled", kernel_shape=[groups, 1], dilations=[8, 1])
        else:
            pooled = node(op, [padded], f"{name}_pooled", kernel_shape=[height, 1])
        # Pooled row i covers padded rows i ... i + covered - 1, and padded row pad[0] is row 0:
        # row r's window starts at pooled row pad[0] + start + r.
        first = pad[0] + start
        beyond = pad[1] - covered + 1 - start  # pooled rows after the last one wanted
        return node("Slice", [pooled, const(f"{name}_from", [first], np.int64),
                              const(f"{name}_to", [-beyond], np.int64), const(f"{name}_axis", [2], np.int64)],
                    f"{name}_window")

    grey = node("ReduceMean", ["input"], "grey", axes=[1], keepdims=1) if channels > 1 else "input"
    rows_axis = const("rows_axis", 2, np.int64)
    one = const("one_f", 1.0)

    # Tissue: a lateral mean above BRIGHT, counted in the rows above and below each pixel.
    bright = node("Greater", [box_mean(grey, 1, SMOOTH_WIDTH), const("bright", BRIGHT)], "is_bright")
    bright_f = node("Cast", [bright], "bright_f", to=TensorProto.FLOAT)
    rows_axes = const("rows_axes", [2], np.int64)
    incl = node("CumSum", [bright_f, rows_axis], "incl")
    excl = node("CumSum", [bright_f, rows_axis], "excl", exclusive=1)
    # above[r] = excl[r] - excl[r - K]: shift down by K rows, zeros coming in at the top.
    node("Pad", [excl, const("pad_top", [0, 0, CONTEXT_ROWS, 0, 0, 0, 0, 0], np.int64)], "excl_padded")
    node("Slice", ["excl_padded", const("a0", [0], np.int64), const("a1", [-CONTEXT_ROWS], np.int64), rows_axes],
         "excl_shifted")
    above = node("Sub", [excl, "excl_shifted"], "above")
    # below[r] = incl[r + K] - incl[r]: shift up by K rows, the last count repeated.
    node("Pad", [incl, const("pad_bottom", [0, 0, 0, 0, 0, 0, CONTEXT_ROWS, 0], np.int64)], "incl_padded",
         mode="edge")
    node("Slice", ["incl_padded", const("b0", [CONTEXT_ROWS], np.int64),
                   const("b1", [np.iinfo(np.int64).max], np.int64), rows_axes], "incl_shifted")
    below = node("Sub", ["incl_shifted", incl], "below")
    # Fluid, pixel by pixel: dark with tissue above and below (the vitreous is dark too but has
    # no tissue above it), and dark over a 5 x 5 window too or next to such a window: through
    # speckle the darker nuclear layers of a real retina fall below DARK pixel by pixel, but
    # not on average.
    context_min = const("context_min", CONTEXT_MIN - 0.5)
    node("And", [node("Less", [grey, const("dark", DARK)], "is_dark"),
                 node("Greater", [above, context_min], "tissue_above")], "dark_under_tissue")
    fluid = node("And", ["dark_under_tissue", node("Greater", [below, context_min], "tissue_below")], "is_fluid")
    dark_area = node("Less", [box_mean(grey, 5, 5, "area"), const("dark_area", DARK_AREA)], "dark_area_mask")
    dark_area_f = node("Cast", [dark_area], "dark_area_f", to=TensorProto.FLOAT)
    near_dark = node("MaxPool", [node("MaxPool", [dark_area_f], "near_dark_rows", kernel_shape=[5, 1], pads=[2, 0, 2, 0])],
                     "near_dark_area", kernel_shape=[1, 5], pads=[0, 2, 0, 2])
    fluid_f = node("Mul", [node("Cast", [fluid], "fluid_f", to=TensorProto.FLOAT), near_dark], "fluid_evidence")

    # Which of the two the B-scan is: the phantom brightens with depth, a scan darkens below the
    # retina. The slope of the row profile against depth (the batch's largest) tells them apart.
    ones = node("Add", [node("Mul", [grey, const("zero_f", 0.0)], "zeros_like"), one], "ones_like")
    rows = node("CumSum", [ones, rows_axis], "row_number", exclusive=1)
    profile = node("ReduceMean", [grey], "row_profile", axes=[3], keepdims=1)
    profile_rows = node("ReduceMean", [rows], "profile_rows", axes=[3], keepdims=1)
    height = node("Add", [node("ReduceMax", [profile_rows], "last_row", axes=[2], keepdims=1), one], "height")
    depth = node("Sub", [node("Div", [node("Add", [profile_rows, const("half_row", 0.5)], "row_centres"), height],
                              "depth_share"), const("mid", 0.5)], "centred_depth")
    slope = node("Mul", [node("ReduceMean", [node("Mul", [profile, depth], "weighted_profile")], "profile_slope_raw",
                              axes=[2], keepdims=1), const("slope_scale", 12.0)], "profile_slope")
    staircase = node("Greater", [node("ReduceMax", [slope], "batch_slope", axes=[0, 1, 2, 3], keepdims=0),
                                 const("staircase_slope", STAIRCASE_SLOPE)], "staircase")

    def phantom_evidence():
        # Layers: a mean over 3 rows x 11 A-scans of the pixels that are not fluid, so that the
        # pocket's darkness never lowers the level of the layer around it.
        tissue_f = node("Cast", [node("Not", [fluid], "is_tissue")], "tissue_f", to=TensorProto.FLOAT)
        both = node("Concat", [node("Mul", [grey, tissue_f], "tissue_grey"), tissue_f], "grey_and_tissue", axis=1)
        graphs[-1].append(helper.make_node("Split", [box_mean(both, SMOOTH_HEIGHT, SMOOTH_WIDTH)],
                                           ["tissue_grey_mean", "tissue_share"], axis=1))
        # A window of fluid alone has no tissue to average; its pixel's label is fluid anyway.
        one_pixel = const("one_pixel", 1.0 / (SMOOTH_HEIGHT * SMOOTH_WIDTH))
        level = node("Div", ["tissue_grey_mean", node("Max", ["tissue_share", one_pixel], "divisor")], "level")
        # Nearest region level: the inner levels lie 1/14 apart, so rounding 14 times the level
        # finds them; only the thresholds next to the two outermost levels move, with the
        # clipped speckle.
        low, high = outer_thresholds()
        node("Mul", [level, const("steps", float(REGIONS - 1))], "level_steps")
        node("Floor", [node("Add", ["level_steps", const("half", 0.5)], "level_half")], "rounded")
        node("Less", [level, const("low", low)], "below_low")
        node("Greater", [level, const("high", high)], "above_high")
        node("Sub", ["rounded", node("Cast", ["below_low"], "below_low_f", to=TensorProto.FLOAT)], "lowered")
        node("Add", ["lowered", node("Cast", ["above_high"], "above_high_f", to=TensorProto.FLOAT)], "raised")
        labels = node("Clip", ["raised", const("zero", 0.0), const("last_region", float(REGIONS - 1))], "layer_labels")
        # How well a step at row r fits those regions: the rows above r whose region lies above
        # boundary k (+1) less those whose region lies below it (-1); fluid counts for neither.
        margin = node("Sub", [const("step_levels", (2 * np.arange(REGIONS - 1) + 1.0).reshape(1, -1, 1, 1)),
                              node("Mul", [labels, const("two", 2.0)], "twice_labels")], "level_margin")
        side = node("Mul", [node("Clip", [margin, const("minus_one", -1.0), one], "side"), tissue_f], "tissue_side")
        phantom = node("CumSum", [side, rows_axis], "phantom_evidence", exclusive=1)
        return node("Concat", [phantom, fluid_f], "phantom_output", axis=1)

    def scan_evidence():
        # Signed steps of a lightly smoothed B-scan: a retina alternates bright and dark layers,
        # so each boundary looks for the step of its own sign.
        smooth = box_mean(grey, 1, SCAN_WIDTH, "smooth")
        step, below4, above4 = {}, None, None
        for h in (3, 4, 8):
            below = row_window(smooth, 0, h)
            above = row_window(smooth, -h, h)
            step[h] = node("Sub", [below, above], f"step{h}")
            if h == 4:
                below4, above4 = below, above
        # ILM: the rise from the vitreous, with nothing bright in the rows above it (which tells
        # it from the rises inside the retina). The rows just above are left out: on a steep wall
        # the lateral mean blurs the ILM's own rise into them.
        # Nor is the rise from the black rows some devices pad a B-scan with an ILM.
        bright_above = row_window(below4, -ILM_CLEAR_ROWS - ILM_EDGE_ROWS + 1, ILM_CLEAR_ROWS - 4, "MaxPool",
                                  "bright_above")
        padding = node("Cast", [node("Less", [smooth, const("black", BLACK)], "is_black")], "black_f",
                       to=TensorProto.FLOAT)
        padding_above = row_window(padding, -PADDING_ROWS, PADDING_ROWS, "MaxPool", "black_above")
        # Further up, all the way to the top, nothing as bright as tissue lies above an ILM either:
        # where the retina crossed the top of the scan (the mirror artefact), its folded copy lies
        # above every row of that A-scan, and the ILM there is taken to lie above the scan.
        tissue_rows = node("Cast", [node("Greater", [below4, const("far_bright", FAR_BRIGHT)], "far_is_bright")],
                           "far_bright_f", to=TensorProto.FLOAT)
        tissue_count = node("CumSum", [tissue_rows, rows_axis], "far_bright_count", exclusive=1)
        shifted = node("Slice", [node("Pad", [tissue_count, const("far_pads", [0, 0, ILM_CLEAR_ROWS, 0, 0, 0, 0, 0],
                                                                   np.int64)], "far_bright_padded"),
                                 const("far_from", [0], np.int64), const("far_to", [-ILM_CLEAR_ROWS], np.int64),
                                 rows_axes], "far_bright_shifted")
        far_above = node("Min", [shifted, one], "far_bright_above")
        ilm = node("Sub", [node("Sub", [node("Sub", [step[4], node("Relu", [bright_above], "bright_above_pos")],
                                             "ilm_clear"), padding_above], "ilm_unpadded"), far_above], "ilm_evidence")
        # RPEBM: the fall below the brightest band, with no bright band further down (which
        # tells it from the fall below a thick nerve fibre layer near the disc).
        bright_below = row_window(below4, 6, RPE_CLEAR_ROWS - 6, "MaxPool", "bright_below")
        rpe = node("Sub", [node("Add", [node("Neg", [step[4]], "fall4"),
                                        node("Mul", [above4, const("rpe_brightness", 0.5)], "rpe_bright")], "rpe_fall"),
                           bright_below], "rpe_evidence")
        features = dict(zip(SCAN_FEATURES, [step[3], node("Neg", [step[3]], "fall3"), ilm, rpe,
                                             node("Abs", [step[8]], "abs_step8"), node("Neg", [step[8]], "fall8")]))
        # Each plane is one feature, fluid last.
        return node("Concat", [features[name] for name in SCAN_EVIDENCE] + [fluid_f], "scan_output", axis=1)

    node("If", [staircase], "evidence", then_branch=branch("phantom_evidence", phantom_evidence),
         else_branch=branch("scan_evidence", scan_evidence))

    graph = helper.make_graph(
        graphs[0], f"oculane_layerseg_{channels}ch",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", channels, "H", "W"])],
        [helper.make_tensor_value_info("evidence", TensorProto.FLOAT, ["N", REGIONS, "H", "W"])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="oculane-make-model")
    model.ir_version = 8
    model.doc_string = ("Oculane boundary evidence: channels 0-13 the fourteen boundaries (PVD ... CHOROID), "
                        "higher where the boundary's first row below is more likely; channel 14 fluid (0 or 1)")
    onnx.helper.set_model_props(model, {"oculane.output": "boundary_evidence"})
    onnx.checker.check_model(model)
    return model


def class_score_example():
    """A stand-in for a trained segmentation network, for the tests: class scores [N, 4, H, W],
    each class scored by how near a pixel's intensity lies to its level. It carries no
    metadata; the tests add the entries they try."""
    levels = numpy_helper.from_array(np.array(CLASS_EXAMPLE_LEVELS, np.float32).reshape(1, -1, 1, 1), "levels")
    nodes = [helper.make_node("Sub", ["input", "levels"], ["offset"]),
             helper.make_node("Mul", ["offset", "offset"], ["square"]),
             helper.make_node("Neg", ["square"], ["scores"])]
    graph = helper.make_graph(
        nodes, "oculane_class_score_example",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", 1, "H", "W"])],
        [helper.make_tensor_value_info("scores", TensorProto.FLOAT, ["N", len(CLASS_EXAMPLE_LEVELS), "H", "W"])],
        [levels])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="oculane-make-model")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def label_example():
    """A model that gives the label volume itself (uint8 [N, 1, H, W], no metadata), for the
    tests: the nearest of the fifteen region levels, 14 times the intensity rounded."""
    nodes = [helper.make_node("Mul", ["input", "steps"], ["scaled"]),
             helper.make_node("Round", ["scaled"], ["rounded"]),
             helper.make_node("Cast", ["rounded"], ["labels"], to=TensorProto.UINT8)]
    graph = helper.make_graph(
        nodes, "oculane_label_example",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", 1, "H", "W"])],
        [helper.make_tensor_value_info("labels", TensorProto.UINT8, ["N", 1, "H", "W"])],
        [numpy_helper.from_array(np.array(REGIONS - 1, np.float32), "steps")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="oculane-make-model")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main(argv):
    if len(argv) == 3 and argv[1] == "--class-score-example":
        onnx.save(class_score_example(), argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "--label-example":
        onnx.save(label_example(), argv[2])
        return 0
    if len(argv) != 2:
        print("\n".join(__doc__.strip().splitlines()[-3:]), file=sys.stderr)
        return 2
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, channels in (("layerseg_full.onnx", 3), ("layerseg_sparse.onnx", 1)):
        onnx.save(build(channels), os.path.join(out_dir, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
