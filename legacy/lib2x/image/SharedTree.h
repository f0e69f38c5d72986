#pragma once
// The 2.x property tree and the current library's data tree share one stream form: the 2.x
// units that hand a configuration to the current library's code (codec, calibration, analytics)
// convert through it.
#include "legacy/lib2x/base/RefData.h"
#include "main/lib/base/cdata/cdata.h"

namespace ynq {

kwlib::CData ToCData(const CRefData& tree);
CRefData ToRefData(const kwlib::CData& data);

} // namespace ynq
