#pragma once
// A one-node ONNX model (y = Identity(x), float tensors of any shape), encoded by hand so
// the session tests need neither a generator nor a fixture file.

#include <cstdint>
#include <string>
#include <vector>

namespace oculane::testing {

namespace detail {
inline void varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}
inline std::string field(int number, const std::string& payload) {  // length-delimited
    std::string out;
    varint(out, (static_cast<std::uint64_t>(number) << 3) | 2);
    varint(out, payload.size());
    return out + payload;
}
inline std::string intField(int number, std::uint64_t value) {
    std::string out;
    varint(out, static_cast<std::uint64_t>(number) << 3);
    varint(out, value);
    return out;
}
inline std::string floatTensorValue(const std::string& name) {
    const std::string dim = field(1, field(2, "N"));          // Dimension { dim_param: "N" }
    const std::string tensor = intField(1, 1) + field(2, dim);  // elem_type FLOAT, shape
    return field(1, name) + field(2, field(1, tensor));       // ValueInfoProto { name, type }
}
}  // namespace detail

inline std::vector<char> tinyIdentityModel() {
    using namespace detail;
    const std::string node = field(1, "x") + field(2, "y") + field(4, "Identity");
    const std::string graph = field(1, node) + field(2, "g") + field(11, floatTensorValue("x")) +
                              field(12, floatTensorValue("y"));
    const std::string model = intField(1, 8) + field(7, graph) + field(8, intField(2, 13));
    return {model.begin(), model.end()};
}

}  // namespace oculane::testing
