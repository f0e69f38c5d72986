/*
 * Derives date formats, measurement units and a language identifier from the locale settings of
 * the process. Dates and units live in one shared state behind a mutex: the parameterless Init
 * functions ask the C library and pass the result to their overloads, which store it, and the
 * getters hand out copies. A static initialiser at the end fills the state during start-up, and a
 * later Init call replaces it. The language identifier is not stored but worked out from the
 * environment on each call.
 */
#include "common/KWLocale.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/KWData.h"
#include "platform/DateUtils.h"

namespace kw {

namespace {

// The lock guards both members. It is not recursive, so no function may call another one that
// locks while holding it.
struct TLocaleState {
    std::mutex lock;
    TKWDateFormatStrings dates;
    TKWMeasurementUnits units;
};

TLocaleState& LocaleState() {
    // Created on first use, so initialisers of other units can call in early, and never deleted,
    // so it still exists while static objects are being destroyed.
    static TLocaleState* state = new TLocaleState;
    return *state;
}

}  // namespace

bool GetSystemLocaleDateInfo(TKWLocaleDateInfo& AInfo) {
    // The empty name selects the environment's locale without touching the global one. If that
    // locale is not installed, "C" takes its place, and false is returned only when both fail.
    locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    // POSIX numbers the days from Sunday, so index 0 is Sunday in both name arrays.
    static const nl_item kAbDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    static const nl_item kDays[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    for (int i = 0; i < 7; ++i) {
        AInfo.ShortDayNames[i] = ::nl_langinfo_l(kAbDays[i], loc);
        AInfo.LongDayNames[i] = ::nl_langinfo_l(kDays[i], loc);
    }
    // The C library's pattern in the runtime's letters; the first separator is the locale's.
    std::string pattern = ::nl_langinfo_l(D_FMT, loc);
    ::freelocale(loc);
    AInfo.ShortDateFormat.clear();
    // Zero means that no separator was found, and FixDateSeparator then keeps the current one.
    AInfo.DateSeparator = '\0';
    for (size_t i = 0; i < pattern.size(); ++i) {
        // "%d.%m.%Y" becomes "dd.MM.yyyy" with '.' as separator. Conversion letters not listed are
        // dropped, and a lone '%' at the end counts as literal text.
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            switch (pattern[++i]) {
                case 'd': case 'e': AInfo.ShortDateFormat += "dd"; break;
                case 'm': AInfo.ShortDateFormat += "MM"; break;
                case 'y': AInfo.ShortDateFormat += "yy"; break;
                case 'Y': AInfo.ShortDateFormat += "yyyy"; break;
                // %F and %D stand for whole dates whose separators never reach the literal branch,
                // so they set it themselves.
                case 'F': AInfo.ShortDateFormat += "yyyy-MM-dd"; if (!AInfo.DateSeparator) AInfo.DateSeparator = '-'; break;
                case 'D': AInfo.ShortDateFormat += "MM/dd/yy"; if (!AInfo.DateSeparator) AInfo.DateSeparator = '/'; break;
                default: break;
            }
        } else {
            AInfo.ShortDateFormat += pattern[i];
            if (!AInfo.DateSeparator && pattern[i] != ' ') AInfo.DateSeparator = pattern[i];
        }
    }
    return true;
}

TKWDateFormatStrings DateFormatStrings() {
    // The returned copy is made before the guard lets go, so a caller never sees a half-written
    // set.
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    return LocaleState().dates;
}

void FixDateSeparator(const TKWLocaleDateInfo* AInfo) {
    if (!AInfo || AInfo->DateSeparator == '\0') return;
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    LocaleState().dates.DateSeparator = AInfo->DateSeparator;
}

void InitDateFormatStrings() {
    TKWLocaleDateInfo info;
    if (GetSystemLocaleDateInfo(info)) {
        InitDateFormatStrings(info);
    } else {
        TFormatSettings defaults;
        for (int i = 0; i < 7; ++i) {
            info.ShortDayNames[i] = defaults.ShortDayNames[i];
            info.LongDayNames[i] = defaults.LongDayNames[i];
        }
        info.ShortDateFormat = defaults.ShortDateFormat;
        // Leaves the stored separator as it is, since the system supplied none.
        info.DateSeparator = '\0';
        InitDateFormatStrings(info);
    }
}

void InitDateFormatStrings(const TKWLocaleDateInfo& AInfo) {
    // Has to run first, because the separator is read below, and before the guard, because it
    // takes the same mutex and would deadlock under it.
    FixDateSeparator(&AInfo);
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    TKWDateFormatStrings& d = LocaleState().dates;
    for (int i = 0; i < 7; ++i) {
        d.ShortDayNames[i] = AInfo.ShortDayNames[i];
        d.LongDayNames[i] = AInfo.LongDayNames[i];
    }
    // The first day, month or year letter decides: "dd.MM.yyyy" stops at d and gives dayFirst,
    // "MM/dd/yy" stops at M. A pattern with none of these letters stays monthFirst.
    enum { monthFirst, dayFirst, yearFirst } order = monthFirst;
    for (char c : AInfo.ShortDateFormat) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == 'D') { order = dayFirst; break; }
        if (u == 'E' || u == 'Y') { order = yearFirst; break; }
        if (u == 'M') break;
    }
    // The quotes make the separator literal text in the format. Only DayMonthFormat uses it;
    // DateFormat has a fixed slash.
    const std::string sep = std::string("\"") + d.DateSeparator + "\"";
    switch (order) {
        case monthFirst:
            d.DateFormat = "mm\"/\"dd\"/\"yy";
            d.DayMonthFormat = "mm" + sep + "dd";
            break;
        case dayFirst:
            d.DateFormat = "dd\"/\"mm\"/\"yy";
            d.DayMonthFormat = "dd" + sep + "mm";
            break;
        case yearFirst:
            d.DateFormat = "yy\"/\"mm\"/\"dd";
            d.DayMonthFormat = "mm" + sep + "dd";
            break;
    }
    // With dots the day and month end in one as well: dayFirst gives dd"."mm".".
    if (d.DateSeparator == '.') d.DayMonthFormat += "\".\"";
}

TKWMeasurementUnits MeasurementUnits() {
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    return LocaleState().units;
}

void InitMeasurementUnitLocalization() {
    // Stays false when no locale can be opened. The C library's answer is a raw byte, so it is
    // compared with the number 2, not the character '2'.
    bool us = false;
    locale_t loc = ::newlocale(LC_MEASUREMENT_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        // The C library's values: 1 metric, 2 U.S.
        us = ::nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc)[0] == 2;
        ::freelocale(loc);
    }
    InitMeasurementUnitLocalization(us);
}

void InitMeasurementUnitLocalization(bool AUnitedStates) {
    // Built whole rather than assigned member by member: GCC 12's optimiser otherwise warns of
    // an uninitialised short string it cannot see through.
    const TKWMeasurementUnits u =
        AUnitedStates ? TKWMeasurementUnits{msImperial, "yd", "km", "mph", {0.9144, 1.609344}} : TKWMeasurementUnits{};
    std::lock_guard<std::mutex> guard(LocaleState().lock);
    LocaleState().units = u;
}

TSysLocale SysLocale() {
    // The language part of the locale's name picks the language identifier; the country part
    // its sub-language where the table knows it.
    struct TEntry {
        const char* prefix;
        uint32_t lcid;
    };
    // The first matching prefix wins, so entries with a country must stand before their bare
    // language: were "de" first, "de_AT.UTF-8" would yield 0x0407 instead of 0x0C07.
    static const TEntry kTable[] = {
        {"en_GB", 0x0809}, {"en", 0x0409}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de", 0x0407}, {"fr_CA", 0x0C0C},
        {"fr", 0x040C},    {"it", 0x0410}, {"es", 0x0C0A},    {"pt_BR", 0x0416}, {"pt", 0x0816}, {"nl", 0x0413},
        {"hu", 0x040E},    {"pl", 0x0415}, {"cs", 0x0405},    {"sk", 0x041B},    {"ru", 0x0419}, {"tr", 0x041F},
        {"ja", 0x0411},    {"ko", 0x0412}, {"zh_TW", 0x0404}, {"zh", 0x0804},    {"ar", 0x0401}, {"he", 0x040D},
        {"fa", 0x0429},
    };
    // Follows the C library's precedence, with an empty variable treated like an unset one.
    const char* name = std::getenv("LC_ALL");
    if (!name || !*name) name = std::getenv("LC_CTYPE");
    if (!name || !*name) name = std::getenv("LANG");
    // Also the result for "C", "POSIX" and any name the table lacks.
    uint32_t lcid = 0x0409;
    if (name && *name && std::strcmp(name, "C") != 0 && std::strcmp(name, "POSIX") != 0) {
        for (const TEntry& e : kTable)
            if (std::strncmp(name, e.prefix, std::strlen(e.prefix)) == 0) {
                lcid = e.lcid;
                break;
            }
    }
    TSysLocale locale;
    locale.DefaultLCID = lcid;
    // The low ten bits hold the language and the six above them the sub-language: 0x0C07 splits
    // into 0x07 and 3.
    locale.PriLangID = lcid & 0x3FF;
    locale.SubLangID = (lcid >> 10) & 0x3F;
    // Compares the language part alone, so both zh entries count: 0x04 is zh, 0x11 ja and 0x12 ko.
    // The next line does the same for ar, he and fa.
    locale.FarEast = locale.PriLangID == 0x04 || locale.PriLangID == 0x11 || locale.PriLangID == 0x12;
    locale.MiddleEast = locale.PriLangID == 0x01 || locale.PriLangID == 0x0D || locale.PriLangID == 0x29;
    return locale;
}

IKWDataPtr SysLocaleToKWData(const TSysLocale& ALocale) {
    IKWDataPtr data = CreateKWData();
    data->WriteInteger("DefaultLCID", static_cast<int32_t>(ALocale.DefaultLCID));
    data->WriteInteger("PriLangID", static_cast<int32_t>(ALocale.PriLangID));
    data->WriteInteger("SubLangID", static_cast<int32_t>(ALocale.SubLangID));
    data->WriteBoolean("FarEast", ALocale.FarEast);
    data->WriteBoolean("MiddleEast", ALocale.MiddleEast);
    return data;
}

namespace {
// This unit's start-up: the date formats and measurement units of the process's locale.
const bool gLocaleStartup = (InitDateFormatStrings(), InitMeasurementUnitLocalization(), true);
}  // namespace

}  // namespace kw
