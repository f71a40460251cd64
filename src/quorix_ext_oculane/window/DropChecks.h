#pragma once
// What a drop checks before it takes a volume or a curve record: the raw (frames, rows, cols)
// size a record or a curve cache belongs to, and why a dropped part does not fit the data
// already loaded. Records keep "volume_size" in their own transform's axis order.

#include <QString>

#include <optional>

#include "HostValue.h"
#include "NdArray.h"

namespace oculane::window {

// The loaded-order volume size a record describes: its "volume_size" put back through its
// permute. Nothing without three sizes or with a permute that is no axis order.
std::optional<Shape> recordRawSize(const CurveRecord& record);

// The loaded-order volume size a curve cache was made for (its records agree on it); nothing
// for an empty cache or one whose records give no size.
std::optional<Shape> cacheVolumeSize(const CurveCache& cache);

// Why a dropped `kind` volume ("OCT", "OCTA") of shape `dropped` cannot join what is loaded:
// the other volume `other` (loaded order, null when none) has another shape, or the curve
// cache is for another size. Nothing when it fits.
std::optional<QString> droppedVolumeMismatch(const QString& kind, const Shape& dropped, const NdArray& other,
                                             const CurveCache& cache);

// A grouped-data pick for a volume: the 3-D array, or the reason it is refused. None stays none.
NdArray pickedVolume(const HostValue& pick, const QString& kind, QString& refusal);

}  // namespace oculane::window
