/*
 * Covers the record types. Deep copies of CurveRecord and nested HostValue mappings keep insertion
 * order and share no NdArray buffer or record pointer. UpdateUIItems is checked at compile time to
 * be unassignable, and at run time for named, positional and all-flag construction. The boundary
 * catalogue's size, ends, lookup, visibility count and shared colour are also checked.
 */
#include <gtest/gtest.h>

#include "BoundaryCatalogue.h"
#include "HostValue.h"
#include "Records.h"
#include "UpdateUIItems.h"

#include <type_traits>
#include <utility>

using namespace oculane;

namespace {
// Builds a record with three 2×3 curves filled with 1.5, an Int32 offset, and extras of two kinds,
// with keys in both maps given out of alphabetical order.
CurveRecord sampleRecord() {
    CurveRecord record;
    // Deliberately not alphabetical: the order of insertion is what must survive.
    for (const char* key : {"RPEBM", "ILM", "CHOROID"})
        record.curves.insert_or_assign(key, NdArray::full(DType::Float32, {2, 3}, 1.5));
    record.volume_size = std::vector<std::int64_t>{2, 496, 3};
    record.flatten_offset = NdArray::zeros(DType::Int32, {2, 3});
    record.flatten_baseline = 300;
    record.extra.insert_or_assign("zeta", HostValue(OtherValue{"str", "z"}));
    record.extra.insert_or_assign("alpha", HostValue(NdArray::zeros(DType::UInt8, {4})));
    return record;
}
}  // namespace

TEST(CurveRecord, DeepCopyKeepsKeyOrderAndSharesNoBuffer) {
    CurveRecord original = sampleRecord();
    CurveRecord copy = original.deepCopy();

    EXPECT_EQ(copy.curves.keys(), (std::vector<std::string>{"RPEBM", "ILM", "CHOROID"}));
    EXPECT_EQ(copy.extra.keys(), (std::vector<std::string>{"zeta", "alpha"}));
    for (const auto& [key, array] : original.curves) EXPECT_FALSE(array.sharesBufferWith(copy.curves.at(key)));
    // flatten_offset is dereferenced and read as its NdArray alternative, so the copy must have
    // deep-copied that array too.
    EXPECT_FALSE(std::get<NdArray>(*original.flatten_offset).sharesBufferWith(std::get<NdArray>(*copy.flatten_offset)));
    EXPECT_FALSE(original.extra.at("alpha").array().sharesBufferWith(copy.extra.at("alpha").array()));

    // Writing 42 into the copy must leave the original's 1.5.
    copy.curves.at("ILM").setValue({0, 0}, 42);
    EXPECT_EQ(original.curves.at("ILM").value({0, 0}), 1.5);
    EXPECT_EQ(copy.flatten_baseline, 300);
    // permute and flip were never set in sampleRecord, so these are the defaults carried through
    // the copy.
    EXPECT_EQ(copy.permute, "0,1,2");
    EXPECT_EQ(copy.flip, "None");
}

TEST(CurveRecord, ReplacingAKeyKeepsItsPlace) {
    CurveRecord record = sampleRecord();
    // Reassigning an existing key replaces its value where it stands, while a new key is appended
    // at the end.
    record.curves.insert_or_assign("RPEBM", NdArray::zeros(DType::Float32, {1, 1}));
    record.curves.insert_or_assign("EZ", NdArray::zeros(DType::Float32, {1, 1}));
    EXPECT_EQ(record.curves.keys(), (std::vector<std::string>{"RPEBM", "ILM", "CHOROID", "EZ"}));
}

TEST(HostValue, NestedMappingDeepCopyIsIndependent) {
    auto inner = std::make_shared<HostMapping>();
    inner->insert_or_assign("curve", HostValue(std::make_shared<CurveRecord>(sampleRecord())));
    auto outer = std::make_shared<HostMapping>();
    outer->insert_or_assign("b", HostValue(inner));
    // A default HostValue reports the type name "NoneType".
    outer->insert_or_assign("a", HostValue());
    const HostValue value(outer);

    const HostValue copy = value.deepCopy();
    EXPECT_EQ(copy.mapping()->keys(), (std::vector<std::string>{"b", "a"}));
    const auto& copiedRecord = copy.mapping()->at("b").mapping()->at("curve").record();
    // The copy must allocate a new CurveRecord rather than share the pointer held in the mapping.
    EXPECT_NE(copiedRecord.get(), inner->at("curve").record().get());
    EXPECT_FALSE(copiedRecord->curves.at("ILM").sharesBufferWith(inner->at("curve").record()->curves.at("ILM")));
    EXPECT_EQ(copy.mapping()->at("a").typeName(), "NoneType");
    EXPECT_EQ(value.typeName(), "dict");
}

// A repaint only reads its record: no field can be assigned once the record is built.
static_assert(!std::is_assignable_v<decltype((std::declval<UpdateUIItems&>().bframeA_oct)), bool>);
static_assert(!std::is_assignable_v<decltype((std::declval<UpdateUIItems&>().enfaceB_indicators)), bool>);
// Copy assignment is ruled out too, so a whole record cannot be overwritten either.
static_assert(!std::is_copy_assignable_v<UpdateUIItems>);

TEST(UpdateUIItems, NamedPositionalAndAll) {
    const UpdateUIItems none;
    EXPECT_FALSE(none.bframeA_oct || none.enfaceB_indicators || none.bframeA_octa);

    const UpdateUIItems named({.bframeA_oct = true, .bframeB_oct = true});
    EXPECT_TRUE(named.bframeA_oct && named.bframeB_oct);
    EXPECT_FALSE(named.bframeA_curve || named.enfaceA_img);

    // all = true turns on every flag, even one explicitly set to false.
    const UpdateUIItems allWins({.bframeA_curve = false, .all = true});
    EXPECT_TRUE(allWins.bframeA_curve && allWins.bframeA_indicators && allWins.bframeB_indicators &&
                allWins.enfaceB_indicators && allWins.enfaceA_interp);

    // The fifth positional value is bframeA_octa, after bframeB_oct.
    const UpdateUIItems positional(true, true, true, true, true);
    EXPECT_TRUE(positional.bframeA_oct && positional.bframeA_curve && positional.bframeA_indicators &&
                positional.bframeB_oct && positional.bframeA_octa);
    EXPECT_FALSE(positional.bframeB_curve);
}

TEST(BoundaryCatalogue, OrderLabelsAndDefaults) {
    const auto& catalogue = boundaryCatalogue();
    // boundaryIndex returns an empty result for an unknown or differently cased key; the lookup is
    // case-sensitive.
    ASSERT_EQ(catalogue.size(), 14u);
    EXPECT_STREQ(catalogue.front().key, "PVD");
    EXPECT_STREQ(catalogue.back().key, "CHOROID");
    // The text is the index, a dot and the key, so catalogue[10] has key IZRPE.
    EXPECT_EQ(slabDisplayText(10), "10.IZRPE");
    EXPECT_EQ(boundaryIndex("RPEBM"), 11u);
    EXPECT_FALSE(boundaryIndex("rpebm"));
    int visible = 0;
    for (const auto& b : catalogue) visible += b.visible;
    EXPECT_EQ(visible, 9);
    // INLOPL and IZRPE share their default colour.
    EXPECT_EQ(std::tie(catalogue[5].red, catalogue[5].green, catalogue[5].blue),
              std::tie(catalogue[10].red, catalogue[10].green, catalogue[10].blue));
}
