#include "common/KWMMRCommon.h"

#include <mutex>

#include "platform/SysUtils.h"

namespace kw {

namespace {

struct TDefaults {
    std::mutex Lock;
    bool Filled = false;
    std::vector<TKWVehicleColorData> Colors;
    std::vector<TKWVehicleCategoryData> Categories;

    TDefaults() { Fill(); }
    void Fill() {
        Colors = {
            {"WHITE", 0xFFFFFF, u"White"},  {"GRAY", 0x808080, u"Gray"},     {"BLACK", 0x000000, u"Black"},
            {"RED", 0x0000FF, u"Red"},      {"GREEN", 0x008000, u"Green"},   {"BLUE", 0xFF0000, u"Blue"},
            {"YELLOW", 0x00FFFF, u"Yellow"}, {"BROWN", 0x004B96, u"Brown"},  {"PURPLE", 0x800080, u"Purple"},
            {"ORANGE", 0x00A5FF, u"Orange"},
        };
        Categories = {
            {"BUS", u"Bus"}, {"CAR", u"Car"}, {"HVT", u"Heavy Truck"}, {"LGT", u"LGT"}, {"MOTORBIKE", u"MotorBike"},
        };
        Filled = true;
    }
};

TDefaults& Defaults() {
    static TDefaults defaults;
    return defaults;
}

}  // namespace

namespace {

void ReadTextAndConfidence(IKWData& AData, std::string_view name, int32_t& AConfidence, std::string& AText) {
    AText = AData.ReadString(name);
    AConfidence = AData.ReadInteger(std::string(name) + "Confidence");
}

}  // namespace

TKWMMRData::TKWMMRViewType TKWMMRData::ReadView(IKWData& AData, int32_t& AConfidence) {
    AConfidence = AData.ReadInteger("ViewConfidence");
    return AData.ReadEnumDef("View", vtNone);
}

void TKWMMRData::ReadCategory(IKWData& AData, int32_t& AConfidence, std::string& AText) {
    ReadTextAndConfidence(AData, "Category", AConfidence, AText);
}

void TKWMMRData::ReadMake(IKWData& AData, int32_t& AConfidence, std::string& AText) {
    ReadTextAndConfidence(AData, "Make", AConfidence, AText);
}

void TKWMMRData::ReadModel(IKWData& AData, int32_t& AConfidence, std::string& AText) {
    ReadTextAndConfidence(AData, "Model", AConfidence, AText);
}

uint32_t TKWMMRData::ReadColor(IKWData& AData, int32_t& AConfidence) {
    AConfidence = AData.ReadInteger("ColorConfidence");
    return uint32_t(AData.ReadInteger("Color"));
}

void TKWMMRDefaultOutputs::Init() {
    std::lock_guard<std::mutex> guard(Defaults().Lock);
    if (!Defaults().Filled) Defaults().Fill();
}

void TKWMMRDefaultOutputs::Done() {
    std::lock_guard<std::mutex> guard(Defaults().Lock);
    Defaults().Colors.clear();
    Defaults().Categories.clear();
    Defaults().Filled = false;
}

std::vector<TKWVehicleColorData> TKWMMRDefaultOutputs::Colors() {
    std::lock_guard<std::mutex> guard(Defaults().Lock);
    return Defaults().Colors;
}

std::vector<TKWVehicleCategoryData> TKWMMRDefaultOutputs::Categories() {
    std::lock_guard<std::mutex> guard(Defaults().Lock);
    return Defaults().Categories;
}

bool TKWMMRDefaultOutputs::GetColorByColor(uint32_t color, TKWVehicleColorData& data) {
    std::lock_guard<std::mutex> guard(Defaults().Lock);
    for (const auto& c : Defaults().Colors)
        if (c.Color == color) {
            data = c;
            return true;
        }
    return false;
}

bool TKWMMRDefaultOutputs::GetCategoryByName(std::string_view name, TKWVehicleCategoryData& data) {
    std::lock_guard<std::mutex> guard(Defaults().Lock);
    for (const auto& c : Defaults().Categories)
        if (SameText(c.Name, name)) {
            data = c;
            return true;
        }
    return false;
}

}  // namespace kw
