#pragma once
// Values that cross between the package and the host: the workspace holds them, files and
// drops deliver them. A CurveRecord is the boundary-curve record of a volume.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "NdArray.h"
#include "OrderedMap.h"

namespace oculane {

struct CurveRecord;
class HostValue;
using HostMapping = OrderedMap<std::string, HostValue>;

// Any value the host may hold that is neither an array, a curve record nor a mapping:
// kept as its type name and its text form (a number, a text, a list...).
struct OtherValue {
    std::string typeName;
    std::string text;
    friend bool operator==(const OtherValue&, const OtherValue&) = default;
};

class HostValue {
public:
    HostValue() = default;  // none
    HostValue(NdArray array) : value_(std::move(array)) {}
    HostValue(std::shared_ptr<CurveRecord> record) : value_(std::move(record)) {}
    HostValue(std::shared_ptr<HostMapping> mapping) : value_(std::move(mapping)) {}
    HostValue(OtherValue other) : value_(std::move(other)) {}

    bool isNone() const { return std::holds_alternative<std::monostate>(value_); }
    bool isArray() const { return std::holds_alternative<NdArray>(value_); }
    bool isRecord() const { return std::holds_alternative<std::shared_ptr<CurveRecord>>(value_); }
    bool isMapping() const { return std::holds_alternative<std::shared_ptr<HostMapping>>(value_); }
    bool isOther() const { return std::holds_alternative<OtherValue>(value_); }

    const NdArray& array() const { return std::get<NdArray>(value_); }
    const std::shared_ptr<CurveRecord>& record() const { return std::get<std::shared_ptr<CurveRecord>>(value_); }
    const std::shared_ptr<HostMapping>& mapping() const { return std::get<std::shared_ptr<HostMapping>>(value_); }
    const OtherValue& other() const { return std::get<OtherValue>(value_); }

    // The host's name for the kind of value: "NoneType", "ndarray", "CurveRecord", "dict" or
    // the type name an OtherValue carries.
    std::string typeName() const;

    // A value sharing no buffer with this one: arrays are copied, records and mappings deeply.
    HostValue deepCopy() const;

private:
    std::variant<std::monostate, NdArray, std::shared_ptr<CurveRecord>, std::shared_ptr<HostMapping>, OtherValue> value_;
};

using FlattenOffset = std::variant<double, NdArray>;  // one number, or a frames x A-scans array

struct CurveRecord {
    OrderedMap<std::string, NdArray> curves;  // boundary key -> frames x A-scans depths
    std::optional<std::vector<std::int64_t>> volume_size;
    std::string permute = "0,1,2";
    std::string flip = "None";
    std::optional<FlattenOffset> flatten_offset;
    std::optional<double> flatten_baseline;
    std::optional<std::string> flatten_permute;
    HostMapping extra;  // keys this system does not know, kept in order for round trips

    CurveRecord deepCopy() const;
};

// The main window's curve records, one per volume transform.
using CurveCache = OrderedMap<std::string, std::shared_ptr<CurveRecord>>;

}  // namespace oculane
