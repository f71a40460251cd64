// The key tree's text form, read back and resolved, without a widget.
#include <gtest/gtest.h>

#include "KeyTree.h"

using namespace oculane;
using namespace oculane::keytree;

namespace {

// volume, layers{params{mode, offsets}, ILM}, info{scans{grid}}
HostMapping workedExample() {
    // The listing follows insertion order, so params comes before ILM and volume, layers and info
    // stay in that order.
    auto params = std::make_shared<HostMapping>();
    (*params)["mode"] = OtherValue{"T", "auto"};
    (*params)["offsets"] = NdArray::zeros(DType::Int32, {3});
    auto layers = std::make_shared<HostMapping>();
    (*layers)["params"] = params;
    (*layers)["ILM"] = NdArray::zeros(DType::Float64, {100, 512});
    auto scans = std::make_shared<HostMapping>();
    (*scans)["grid"] = NdArray::zeros(DType::Float32, {2, 2});
    auto info = std::make_shared<HostMapping>();
    (*info)["scans"] = scans;
    HostMapping top;
    top["volume"] = NdArray::zeros(DType::UInt8, {100, 496, 512});
    top["layers"] = layers;
    top["info"] = info;
    return top;
}

// kMap marks only top-level keys holding a mapping and kValue only leaves below the top; top-level
// leaves and nested mappings carry no icon.
const QString kMap = QString::fromUcs4(U"\U0001F5C4\uFE0F ");
const QString kValue = QString::fromUcs4(U"\U0001F522 ");
// kMid precedes a child with later siblings and kLast the final child; each enclosing nested level
// adds kCont while it has siblings to come, or kBlank once on its last child, so grid under the
// last child scans gets kBlank then kLast.
const QString kMid = QStringLiteral("\u251C\u2500\u2500 "), kLast = QStringLiteral("\u2514\u2500\u2500 ");
const QString kCont = QStringLiteral("\u2502   "), kBlank = QStringLiteral("    ");

}  // namespace

TEST(KeyTree, WorkedExampleNineRows) {
    const HostMapping data = workedExample();
    QStringList lines;
    _extract_keys_recursive(data, lines);
    const QStringList expected = {
        "volume [array uint8, (100, 496, 512)]",
        kMap + "layers [dict, 2 items]",
        kMid + "params [dict, 2 items]",
        kCont + kMid + kValue + "mode [T, auto]",
        kCont + kLast + kValue + "offsets [array int32, (3,)]",
        kLast + kValue + "ILM [array float64, (100, 512)]",
        kMap + "info [dict, 1 items]",
        kLast + "scans [dict, 1 items]",
        kBlank + kLast + kValue + "grid [array float32, (2, 2)]",
    };
    EXPECT_EQ(lines, expected);

    // Depth counts prefix columns: top-level lines are 0 and grid, behind kBlank and kLast, is 2.
    const int depths[] = {0, 0, 1, 2, 2, 1, 0, 1, 2};
    const char* paths[] = {"volume", "layers", "layers.params", "layers.params.mode", "layers.params.offsets",
                           "layers.ILM", "info", "info.scans", "info.scans.grid"};
    const std::vector<Row> rows = treeRows(data);
    ASSERT_EQ(rows.size(), 9u);
    for (int r = 0; r < 9; ++r) {
        EXPECT_EQ(rows[r].line, expected[r]);
        // The text path is rebuilt from the line alone, its key stripped of glyphs, icon and
        // bracketed summary, plus the row index, depth and the lines above it.
        const QString key = _extract_key_from_tree_line(lines[r]);
        const int depth = _calculate_tree_depth(lines[r]);
        EXPECT_EQ(depth, depths[r]) << r;
        EXPECT_EQ(_build_key_path(r, key, depth, lines), QString::fromLatin1(paths[r])) << r;
        EXPECT_EQ(QString::fromStdString(rows[r].path.back()), key) << r;
    }
    // A dotted path resolves through mappings; a missing key, or a step into a non-mapping such as
    // volume, gives None.
    EXPECT_EQ(_get_nested_value(data, "layers.params.offsets").array().dtype(), DType::Int32);
    EXPECT_EQ(_get_nested_value(data, "info.scans").mapping()->keys(), std::vector<std::string>{"grid"});
    EXPECT_TRUE(_get_nested_value(data, "layers.missing").isNone());
    EXPECT_TRUE(_get_nested_value(data, "volume.x").isNone());
}

TEST(KeyTree, EmptyMappingsAndOtherValues) {
    QStringList lines;
    _extract_keys_recursive(HostMapping{}, lines);
    // An empty top mapping adds no lines, while an empty nested one shows 0 items and a null value
    // shows as NoneType, None.
    EXPECT_TRUE(lines.isEmpty());
    HostMapping data;
    data["outer"] = std::make_shared<HostMapping>();
    data["none"] = HostValue();
    // The same list is reused: the empty call left it untouched, so it holds only this call's
    // lines.
    _extract_keys_recursive(data, lines);
    EXPECT_EQ(lines, (QStringList{kMap + "outer [dict, 0 items]", "none [NoneType, None]"}));
}

// The text form loses keys with blanks and dots; each row's own key path does not.
TEST(KeyTree, RowPathsResolveKeysWithBlanksAndDots) {
    auto inner = std::make_shared<HostMapping>();
    (*inner)["scan.v2"] = NdArray::zeros(DType::UInt16, {4});
    (*inner)["operator name"] = OtherValue{"str", "dr who"};
    HostMapping data;
    data["meta data"] = inner;
    // scan is a decoy, a key that a path split at the dot in scan.v2 could land on.
    data["scan"] = OtherValue{"str", "decoy"};

    const std::vector<Row> rows = treeRows(data);
    ASSERT_EQ(rows.size(), 4u);
    // The text form reads "meta" back and splits "scan.v2" into two keys: neither resolves.
    const QString key = _extract_key_from_tree_line(rows[1].line);
    EXPECT_TRUE(_get_nested_value(data, _build_key_path(1, key, 1, {rows[0].line, rows[1].line})).isNone());
    // The row paths do.
    EXPECT_EQ(valueAtPath(data, rows[1].path).array().shape(), (Shape{4}));
    EXPECT_EQ(valueAtPath(data, rows[2].path).other().text, "dr who");
    // rows[3] is the top-level scan, which only its own row path reaches.
    EXPECT_EQ(valueAtPath(data, rows[3].path).other().text, "decoy");
}
