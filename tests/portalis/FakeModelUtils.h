#pragma once
// Model utilities that record what they were given, for the entry module's tests; the
// session they lead to is a real one of a one-node model.

#include <string>
#include <vector>

#include "ModelUtils.h"

namespace oculane::testing {

struct FakeModelUtilsState {
    std::vector<std::string> loadedPaths;  // by loadDLModel and decipherDLModel
    std::vector<std::string> keys;
    std::vector<std::string> deciphered;  // the bytes decipherDLModel was given
    std::string loaderFailure;  // non-empty: loadDLModel and decipherDLModel throw std::logic_error with it
    bool fileVanishes = false;  // loadDLModel finds the file gone, as the real loader reports it
    std::string runFailure;     // non-empty: runModel throws std::logic_error with it
    Shape runShape;             // shape of the volume runModel saw
    std::optional<std::int64_t> runChannels;
    struct CurveCall {
        std::string permute, flip;
        double offset = 0, baseline = 0;
        bool is_flatten = false;
        std::int64_t crop_top = 0;
    };
    std::vector<CurveCall> curveCalls;
    std::int64_t fluidMarkerRow = 0;  // the fluid label volume holds one label on this row
};

FakeModelUtilsState& fakeState();
const modelutils::ModelUtilsApi* fakeModelUtils();

}  // namespace oculane::testing
