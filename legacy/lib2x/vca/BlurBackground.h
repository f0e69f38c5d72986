#pragma once
// The blurred running background of the 2.x image objects is the current library's; this is
// how a 2.x object configures it from its own tree.
#include <cstdint>
#include <string>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/image/KWImage.h"
#include "main/lib/vca/old_vca_utils/simple_blur_bck.h"

namespace ynq {

// `tree` ("Masks", "Sensitivity", "ReferenceTimeDiffMs", "ReferenceNewWeight") for a background
// of width x height at `time`; false, with the reason, for masks it cannot read.
//
// Its whole-frame mask leaves out the last column and row, which stay at the first gray: a
// reader of edges treats them as their neighbours (RepeatLastColumnAndRow) or stays off them.
bool ConfigureBlurBackground(kwlib::CVCASimpleBlurBck& background, const CRefData& tree, int width, int height,
                             int64_t time, std::string& reason);
// The last column and row of an 8-bit background copied from the ones before them.
void RepeatLastColumnAndRow(TCImageView<TTGray>& image);

} // namespace ynq
