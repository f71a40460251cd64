/*
 * Copies host values and curve records deeply, and names a value's kind with host-side type names.
 * deepCopy recurses: mappings copy each value, records copy each curve and extra entry, and arrays
 * go through copy(); other kinds come back as they are.
 */
#include "HostValue.h"

namespace oculane {

std::string HostValue::typeName() const {
    if (isNone()) return "NoneType";
    if (isArray()) return "ndarray";
    if (isRecord()) return "CurveRecord";
    if (isMapping()) return "dict";
    return other().typeName;
}

HostValue HostValue::deepCopy() const {
    if (isArray()) return HostValue(array().copy());
    // A null record or mapping pointer stays null instead of becoming an empty one.
    if (isRecord()) return HostValue(record() ? std::make_shared<CurveRecord>(record()->deepCopy()) : nullptr);
    if (isMapping()) {
        if (!mapping()) return HostValue(std::shared_ptr<HostMapping>());
        auto copy = std::make_shared<HostMapping>();
        for (const auto& [key, value] : *mapping()) copy->insert_or_assign(key, value.deepCopy());
        return HostValue(copy);
    }
    return *this;
}

CurveRecord CurveRecord::deepCopy() const {
    CurveRecord out;
    for (const auto& [key, array] : curves) out.curves.insert_or_assign(key, array.copy());
    out.volume_size = volume_size;
    out.permute = permute;
    out.flip = flip;
    if (flatten_offset) {
        // Only the NdArray alternative of flatten_offset goes through copy(); any other
        // alternative is assigned.
        if (const auto* array = std::get_if<NdArray>(&*flatten_offset))
            out.flatten_offset = array->copy();
        else
            out.flatten_offset = *flatten_offset;
    }
    out.flatten_baseline = flatten_baseline;
    out.flatten_permute = flatten_permute;
    for (const auto& [key, value] : extra) out.extra.insert_or_assign(key, value.deepCopy());
    return out;
}

}  // namespace oculane
