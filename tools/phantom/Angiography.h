#pragma once
// The OCTA companion of a phantom: flow in vessel-like tubes of the inner retina (between
// the first and the fifth boundary), a faint decorrelation floor elsewhere.
#include "Phantom.h"

namespace oculane::phantom {

// float32 frames x rows x A-scans on 0-255, the shape of `phantom.volume`.
NdArray makeAngiography(const Phantom& phantom, std::uint64_t seed = 1);

}  // namespace oculane::phantom
