#pragma once
// Container files for tests, written with matio and our own .qvz writer: one nested sample
// (structs, cells, texts, arrays of ranks 1 to 4 and several element types) and curve records.

#include <matio.h>

#include <string>

#include "HostValue.h"

namespace oculane::fixtures {

// Variables, in this order:
//   volume  uint8 2x3x4, value at MATLAB (i, j, k) (1-based) = (i-1) + 2(j-1) + 6(k-1)
//   layers  struct: params (struct: mode 'auto', offsets int32 [1 2 3]), ILM double 2x4 with NaN at (2, 4)
//   cells   cell 1x3: {3.5, int16 2x1x2x2 of 0..7, 'two words'}
//   big     int64 [2^40, -5]        tiny  int8 -3        flags  logical [1 0 1]
//   people  struct 1x2 with field name: 'ann', 'bob'
void writeSampleMat(const std::string& path, mat_ft version, matio_compression compression);

// A curve record stored as MATLAB variables: curves (struct of ILM and RPE, 2x5 doubles with
// a NaN), volume_size [2 3 5], permute '0,1,2', flip 'None', flatten_offset 3,
// flatten_baseline 10, flatten_permute '1,0,2'.
void writeCurveMat(const std::string& path, mat_ft version);

// A record with every entry set: a float64 ILM with NaN gaps, a float32 RPE, an array
// flatten offset, and extras holding nested mappings, arrays of ranks 1 to 4, texts of other
// types and keys with blanks and dots.
CurveRecord sampleRecord();

}  // namespace oculane::fixtures
