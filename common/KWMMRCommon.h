#pragma once
// Vehicle make-and-model recognition records: the default tables that turn the recognizer's
// colour values and category names into display texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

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
