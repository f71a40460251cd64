/*
 * Tests boundary editing on a record: finding keys by position, checking an edited row with
 * `prepareEditedRow` and writing it with `applyEditedRow`. Flattened edits have the record's
 * flatten offset subtracted, values are converted to the curve's dtype, and every kind of refusal
 * must leave the record untouched. Curves start as 4 frames x 3 A-scans filled with 7, so any
 * write shows as a different value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BoundaryEdit.h"

using namespace oculane;
using namespace oculane::stratelle;

namespace {

// Keys deliberately not in catalogue order: the editor's index is a position in this order.
CurveRecord threeBoundaries(DType dtype) {
    CurveRecord record;
    // Every curve is filled with 7, so a row that still reads 7 proves it was not written.
    for (const char* key : {"RPEBM", "ILM", "EZ"}) record.curves.insert_or_assign(key, NdArray::full(dtype, {4, 3}, 7));
    return record;
}

void expectRow(const NdArray& a, std::int64_t frame, std::vector<double> expected) {
    for (std::int64_t c = 0; c < a.dim(1); ++c) EXPECT_DOUBLE_EQ(a.value({frame, c}), expected[std::size_t(c)]) << "A-scan " << c;
}

// The row is written only when the check accepts it; the edit is returned so callers can assert on
// it.
PreparedEdit storeEdit(CurveRecord& record, const std::string& key, std::vector<double> curve, std::int64_t frame,
                       bool flattened) {
    PreparedEdit edit = prepareEditedRow(record, key, curve, frame, flattened);
    if (edit) applyEditedRow(record, edit);
    return edit;
}

}  // namespace

TEST(BoundaryEdit, EachHandlersIndexNamesAKeyInTheRecordsOrder) {
    const CurveRecord record = threeBoundaries(DType::Float32);
    const auto notIlm = [](const std::string& key) { return key != "ILM"; };
    struct Case {
        std::int64_t idx;
        std::optional<std::string> atPosition, amongShown;
    };
    // With ILM hidden, only RPEBM and EZ are shown, so index 1 names EZ and index 2 names nothing;
    // -1 and 3 fall outside both lists.
    const Case cases[] = {{-1, {}, {}}, {0, "RPEBM", "RPEBM"}, {1, "ILM", "EZ"}, {2, "EZ", {}}, {3, {}, {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(keyAtPosition(record, c.idx), c.atPosition) << c.idx;
        EXPECT_EQ(shownKeyAt(record, c.idx, notIlm), c.amongShown) << c.idx;
    }
}

TEST(BoundaryEdit, UnflattenedRowIsTheCurve) {
    CurveRecord record = threeBoundaries(DType::Float32);
    const PreparedEdit edit = storeEdit(record, "ILM", {10.5, 11, 12}, 0, false);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit.key, "ILM");
    expectRow(record.curves.at("ILM"), 0, {10.5, 11, 12});
    // Only frame 0 of ILM changes; other frames and other keys keep their 7s.
    for (std::int64_t f = 1; f < 4; ++f) expectRow(record.curves.at("ILM"), f, {7, 7, 7});
    expectRow(record.curves.at("RPEBM"), 0, {7, 7, 7});
}

TEST(BoundaryEdit, FlattenedRowsLoseTheOffset) {
    CurveRecord record = threeBoundaries(DType::Float64);
    record.flatten_offset = 5.0;
    ASSERT_TRUE(storeEdit(record, "RPEBM", {20, 21, 22}, 2, true));
    // A scalar offset of 5 turns drawn depths 20..22 into stored depths 15..17.
    expectRow(record.curves.at("RPEBM"), 2, {15, 16, 17});

    NdArray offset = NdArray::zeros(DType::Int32, {4, 3});
    // Frame 3's offsets are 10, 20 and 30, so a drawn 50 is stored as 40, 30 and 20.
    for (std::int64_t c = 0; c < 3; ++c) offset.setValue({3, c}, 10 * (c + 1));
    offset.setValue({2, 0}, 99);  // another frame's offset must not be used
    record.flatten_offset = offset;
    ASSERT_TRUE(storeEdit(record, "EZ", {50, 50, 50}, 3, true));
    expectRow(record.curves.at("EZ"), 3, {40, 30, 20});
    expectRow(record.curves.at("EZ"), 2, {7, 7, 7});
}

// A permute that moves the depth axis is drawn without the offset (its rows are no A-scans),
// so its edits are stored as drawn, whatever shape the offset has.
TEST(BoundaryEdit, FlattenedRowsOfAPermuteThatMovesTheDepthAxisAreStoredAsDrawn) {
    // Each of these permutes moves source axis 1 away from position 1.
    for (const char* permute : {"1,0,2", "0,2,1", "1,2,0", "2,0,1"}) {
        CurveRecord record = threeBoundaries(DType::Float32);
        record.permute = permute;
        // The offset's shape does not match the curve here, yet the edit is still accepted,
        // because it is never applied.
        record.flatten_offset = NdArray::full(DType::Float32, {3, 4}, 8);  // shaped for the untransformed record
        ASSERT_TRUE(storeEdit(record, "ILM", {20, 21, 22}, 1, true)) << permute;
        expectRow(record.curves.at("ILM"), 1, {20, 21, 22});
    }
    CurveRecord kept = threeBoundaries(DType::Float32);
    // "2,1,0" keeps depth on axis 1, so the scalar offset of 8 applies: 20 becomes 12.
    kept.permute = "2,1,0";
    kept.flatten_offset = 8.0;
    ASSERT_TRUE(storeEdit(kept, "ILM", {20, 21, 22}, 1, true));
    expectRow(kept.curves.at("ILM"), 1, {12, 13, 14});
}

TEST(BoundaryEdit, IntegerArraysKeepTheIntegerPartAndFloatArraysKeepMissingDepths) {
    CurveRecord ints = threeBoundaries(DType::Int16);
    // Integer curves keep the integer part, truncating towards zero: 12.9 becomes 12, -1.5 becomes
    // -1 and 0.4 becomes 0.
    ASSERT_TRUE(storeEdit(ints, "ILM", {12.9, -1.5, 0.4}, 1, false));
    expectRow(ints.curves.at("ILM"), 1, {12, -1, 0});

    CurveRecord floats = threeBoundaries(DType::Float32);
    ASSERT_TRUE(storeEdit(floats, "ILM", {std::nan(""), 3, 4}, 1, false));
    EXPECT_TRUE(std::isnan(floats.curves.at("ILM").value({1, 0})));
}

TEST(BoundaryEdit, RefusedEditsWriteNothing) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        DType dtype;
        const char* key;
        std::vector<double> curve;
        std::int64_t frame;
        bool flattened;
        std::optional<FlattenOffset> offset;
        EditRefusal expected;
    };
    // Worked limits: frame 4 is past 4 rows, a {4, 2} offset does not match {4, 3} curves, 1 - 2.5
    // is negative for uint8, and 256 exceeds uint8's maximum of 255.
    const std::vector<Case> cases = {
        {"a key the record lacks", DType::Float32, "PVD", {1, 2, 3}, 0, false, {}, EditRefusal::NoSuchBoundary},
        {"an empty key", DType::Float32, "", {1, 2, 3}, 0, false, {}, EditRefusal::NoSuchBoundary},
        {"frame past the rows", DType::Float32, "RPEBM", {1, 2, 3}, 4, false, {}, EditRefusal::FrameOutside},
        {"short curve", DType::Float32, "RPEBM", {1, 2}, 0, false, {}, EditRefusal::LengthMismatch},
        {"long curve", DType::Float32, "RPEBM", {1, 2, 3, 4}, 0, false, {}, EditRefusal::LengthMismatch},
        {"flattened without offset", DType::Float32, "RPEBM", {1, 2, 3}, 0, true, {}, EditRefusal::NoFlattenOffset},
        {"offset of another shape",
         DType::Float32,
         "RPEBM",
         {1, 2, 3},
         0,
         true,
         FlattenOffset{NdArray::zeros(DType::Float32, {4, 2})},
         EditRefusal::OffsetMismatch},
        {"NaN into integers", DType::Int32, "RPEBM", {1, nan, 3}, 0, false, {}, EditRefusal::Unrepresentable},
        {"negative into unsigned", DType::UInt16, "RPEBM", {1, -1, 3}, 0, false, {}, EditRefusal::Unrepresentable},
        {"offset makes it negative",
         DType::UInt8,
         "RPEBM",
         {1, 2, 3},
         0,
         true,
         FlattenOffset{2.5},
         EditRefusal::Unrepresentable},
        {"too deep for uint8", DType::UInt8, "RPEBM", {1, 256, 3}, 0, false, {}, EditRefusal::Unrepresentable},
    };
    for (const Case& c : cases) {
        CurveRecord record = threeBoundaries(c.dtype);
        // Each case starts from a fresh record, so one refusal cannot hide another's writes.
        record.flatten_offset = c.offset;
        const PreparedEdit edit = prepareEditedRow(record, c.key, c.curve, c.frame, c.flattened);
        EXPECT_FALSE(edit) << c.what;
        EXPECT_EQ(edit.refusal, c.expected) << c.what;
        // Every refusal must come with text the user can be shown.
        EXPECT_FALSE(refusalText(edit.refusal).empty()) << c.what;
        for (const auto& [key, a] : record.curves) EXPECT_EQ(a.minmax(), std::make_pair(7.0, 7.0)) << c.what;
    }
}

TEST(BoundaryEdit, ApplyRefusesARecordThatChangedAfterTheCheck) {
    CurveRecord record = threeBoundaries(DType::Float32);
    // Frame 3 is valid while ILM has 4 rows.
    const PreparedEdit edit = prepareEditedRow(record, "ILM", std::vector<double>{1, 2, 3}, 3, false);
    ASSERT_TRUE(edit);
    // Shrinking ILM to 2 rows leaves frame 3 out of range, so apply must throw rather than write
    // with the earlier check.
    record.curves.insert_or_assign("ILM", NdArray::zeros(DType::Float32, {2, 3}));
    EXPECT_THROW(applyEditedRow(record, edit), std::logic_error);
}
