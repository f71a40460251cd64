/*
 * Builds a shared curve record from its mapping form, with errors naming "the mapping".
 */
#include "DataDict.h"

#include "ContainerSupport.h"

namespace quorix::DataDict {

std::shared_ptr<oculane::CurveRecord> from_dict(const oculane::HostMapping& mapping) {
    return std::make_shared<oculane::CurveRecord>(FileIO::detail::curveRecordFromMapping(mapping, "the mapping", "curve record"));
}

}  // namespace quorix::DataDict
