// Argument checks shared by the kit build's exports: what a host passes is checked before the
// body uses it, and a refusal is a CException for the export's frame to report.
#pragma once

#include <cstdint>

#include "main/lib/base/exception.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/base/pixel_format.h"
#include "main/target/windll/export_args.h"
#include "main/target/windll/image/image_api.h"

namespace kwlib::kit {

using kwlib::Required;

// A block over the record's bytes, read in place (nothing is copied or freed). "Using
// null-pointer" for a null record, "Invalid or nullptr memory!" for null data of a non-zero size,
// "Invalid range" for a size beyond the blocks' 31 bits.
CKWMem BufferView(const KWLibBuffer* record, const char* file, const char* exportName);

}  // namespace kwlib::kit
