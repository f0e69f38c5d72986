#pragma once
// The user's locale: its language identifiers, day names, date separator and date formats, and
// the measurement units.

#include <cstdint>
#include <string>

#include "common/KWClasses.h"

namespace kw {

// The user's locale as the runtime's record of it (language identifiers of the locale's name).
struct TSysLocale {
    uint32_t DefaultLCID = 0x0409;
    uint32_t PriLangID = 0x09;
    uint32_t SubLangID = 0x01;
    bool FarEast = false;
    bool MiddleEast = false;
};
TSysLocale SysLocale();
// A new tree: integers "DefaultLCID", "PriLangID", "SubLangID", Booleans "FarEast", "MiddleEast".
IKWDataPtr SysLocaleToKWData(const TSysLocale& ALocale);

// Locale: day names, the date separator and the two date formats chosen by the short date
// format's order.
struct TKWLocaleDateInfo {
    std::string ShortDateFormat;  // in the runtime's letters ("M/d/yyyy", "dd.MM.yyyy", ...)
    char DateSeparator = '/';
    std::string ShortDayNames[7];
    std::string LongDayNames[7];
};
// The system locale's values (LC_TIME), or false when they cannot be read.
bool GetSystemLocaleDateInfo(TKWLocaleDateInfo& AInfo);

struct TKWDateFormatStrings {
    char DateSeparator = '/';
    std::string ShortDayNames[7];
    std::string LongDayNames[7];
    std::string DateFormat;      // 'mm"/"dd"/"yy' and its day-first and year-first forms
    std::string DayMonthFormat;  // two parts around the quoted separator
};
TKWDateFormatStrings DateFormatStrings();
// Replaces the date separator by the locale's; keeps the old one when the locale has none.
void FixDateSeparator(const TKWLocaleDateInfo* AInfo);
void InitDateFormatStrings();
void InitDateFormatStrings(const TKWLocaleDateInfo& AInfo);

enum TKWMeasurementSystem { msMetric, msImperial };
struct TKWMeasurementUnits {
    TKWMeasurementSystem System = msMetric;
    std::string MeterText = "m";
    std::string KmText = "km";
    std::string KmphText = "km/h";
    double Factors[2] = {1.0, 1.0};  // metres per short unit, kilometres per long unit
};
TKWMeasurementUnits MeasurementUnits();
void InitMeasurementUnitLocalization();
void InitMeasurementUnitLocalization(bool AUnitedStates);

}  // namespace kw
