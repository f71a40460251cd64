#pragma once
// The host's data dictionary: a curve record built from its mapping form (the keys of the
// JSON segmentation file), as containers and workspaces hold segmentations.

#include <memory>

#include "HostValue.h"

namespace quorix::DataDict {

// The record the mapping describes; FileFormatError when it is no curve record ("curves"
// missing, a curve that is not 2-D, a "volume_size" without three sizes, ...).
std::shared_ptr<oculane::CurveRecord> from_dict(const oculane::HostMapping& mapping);

}  // namespace quorix::DataDict
