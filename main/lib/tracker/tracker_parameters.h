// The object tracker's vocabulary and settings: the figure size classes with their text forms,
// and CTrackerConfiguration, the record the tracker owns and the alarm manager stores.
#pragma once

#include <cstdint>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/imgproc/mask_items.h"

namespace kwlib {

inline constexpr const char* kTrackerParametersSource = "main/lib/tracker/tracker_parameters";

class CTrackerParameters {
public:
    enum EFigureType : int32_t { Unknown = 0, Small = 1, Normal = 2, Large = 3 };

    // Only the first character counts, in either case: U, S, N, L. Anything else is logged
    // (level 2) and gives Unknown.
    static EFigureType ParseFigureType(const char* text);
    // "Unknown", "Small", "Normal", "Large"; other values are logged (level 2) and give "Unknown".
    static const char* FigureTypeName(EFigureType type);
};

// The tracker's settings. Items in this order: "AlwaysOn" (default true), "ShadowInfo" (default
// false, carried but not read by the tracker), "Masks" (polygons in virtual units of a frame 16384
// wide; none means the whole frame takes part in tracking).
class CTrackerConfiguration : public CDataFairy<CTrackerConfiguration> {
public:
    using CDataFairy::CDataFairy;

    CFairySimpleItem<bool> AlwaysOn{*this, tk::AlwaysOn, true};
    CFairySimpleItem<bool> ShadowInfo{*this, tk::ShadowInfo, false};
    CMaskArray Masks{*this, tk::Masks};
};

}  // namespace kwlib
