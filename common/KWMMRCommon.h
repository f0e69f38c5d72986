#pragma once
// Vehicle make-and-model recognition records: the default tables that turn the recognizer's
// colour values and category names into display texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/KWData.h"

namespace kw {

// Reads the fields of a recognition tree; missing items give their defaults.
class TKWMMRData {
public:
    // The side of the vehicle seen.
    enum TKWMMRViewType : int32_t { vtNone, vtFrontal, vtRear };

    static TKWMMRViewType ReadView(IKWData& AData, int32_t& AConfidence);
    static void ReadCategory(IKWData& AData, int32_t& AConfidence, std::string& AText);
    static void ReadMake(IKWData& AData, int32_t& AConfidence, std::string& AText);
    static void ReadModel(IKWData& AData, int32_t& AConfidence, std::string& AText);
    static uint32_t ReadColor(IKWData& AData, int32_t& AConfidence);
};

struct TKWVehicleColorData {
    std::string Name;
    // Red in the low byte, then green, then blue.
    uint32_t Color = 0;
    std::u16string DisplayName;
};

struct TKWVehicleCategoryData {
    std::string Name;
    std::u16string DisplayName;
};

// The process-wide default outputs; filled on first use (or by Init), emptied by Done.
class TKWMMRDefaultOutputs {
public:
    static void Init();
    static void Done();
    static std::vector<TKWVehicleColorData> Colors();
    static std::vector<TKWVehicleCategoryData> Categories();
    // The first default colour whose value equals color.
    static bool GetColorByColor(uint32_t color, TKWVehicleColorData& data);
    // The first default category whose name equals name, ignoring case.
    static bool GetCategoryByName(std::string_view name, TKWVehicleCategoryData& data);
};

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWMMRData::TKWMMRViewType, "vtNone", "vtFrontal", "vtRear");
