// The configuration record of the coder exports: a data tree in its binary stream form.
#pragma once

#include "main/lib/base/cdata/cdata.h"
#include "main/target/windll/image/image_api.h"

namespace kwlib::kit {

// The tree in the record's bytes, read in place. The reader stops at the first malformed item
// and keeps what came before, so bytes that hold no tree give the empty tree and nothing is
// reported. "Using null-pointer" for a null record, "Invalid or nullptr memory!" for null data of
// a non-zero size.
CData ReadConfigTree(const KWLibBuffer* record, const char* file, const char* exportName);

}  // namespace kwlib::kit
