/*
 * Turns the detail tree of an alarm event into the short text shown with it, and for plates also
 * into a CSV line. InitEventInfoParsers registers one long-lived parser object per kind of
 * detector under the class names; a lookup by name then reaches the matching ReadText. The two
 * plate parsers differ only in their Parse, which fills a TKWLPREventInfoData record that the
 * shared ReadText and ParseToCSV format. An absent tree or a missing key field gives an empty
 * text. Plate group records are loaded from and saved to trees here as well.
 */
#include "sdk/visual/analytics/KWEventInfoParsers.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "platform/CodePage.h"
#include "platform/Format.h"
#include "resources/KWResourceStrings.h"
#include "resources/KWResources.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {

namespace {

// Localisable texts of the event information.
constexpr const char* KApproaching = "Approaching";
constexpr const char* KMovingAway = "Moving away";
constexpr const char* KConfidence = "Confidence";

// The ordinal of the enumerator named by a text item; ADefault when the name is missing, -1 for a
// text that names none (as enumerations read from trees give).
int32_t ReadEnumByName(const IKWDataPtr& AData, std::string_view AName, std::initializer_list<const char*> ANames,
                       int32_t ADefault) {
    // An absent tree or name gives the default, whereas an item that is present but not a text
    // gives -1. Callers can so tell "not sent" from "not understood".
    if (!AData || !AData->Exists(AName)) return ADefault;
    const TKWDataType type = AData->GetDataTypeByName(AName);
    if (type != dtString && type != dtText) return -1;
    const std::string text = AData->ReadText(AName);
    int32_t i = 0;
    for (const char* name : ANames) {
        // The match is exact, including case, and the result is the position in the list. Callers
        // cast it to an enumeration, so the list must keep the order of that enumeration:
        // "lmdAway" is second and gives 1.
        if (text == name) return i;
        ++i;
    }
    return -1;
}

// Texts the recognizers send as UTF-8, in an 8-bit string item (or a text item).
std::string ReadUtf8(const IKWDataPtr& AData, std::string_view AName) {
    // The stored bytes of an 8-bit string are taken from the payload itself and go through
    // SanitizeUtf8 alone, so no code page conversion is applied here. An item that is neither kind
    // of text reads as empty, so a number under "Plate" counts as no plate.
    const TKWDataValue* v = AData ? AData->GetValueByName(AName) : nullptr;
    if (!v) return {};
    if (v->DataType == dtString)
        if (const auto* bytes = std::get_if<std::string>(&v->Payload)) return SanitizeUtf8(*bytes);
    if (v->DataType == dtText) return AData->ReadText(AName);
    return {};
}

// The name sits one level down, as in PlateColors / BackColor / ColorName. A missing colour tree
// or name gives ordinal 0, lprUnknown.
std::string LPRColorName(const IKWDataPtr& AColors, std::string_view AName) {
    const int32_t color = ReadEnumByName(FindKWData(AColors, AName), "ColorName",
                                         {"lprUnknown", "lprBlack", "lprWhite", "lprRed", "lprGreen", "lprBlue", "lprYellow"}, 0);
    // A name outside the list arrives as -1 and becomes 255 in the byte cast, so it stays distinct
    // from lprUnknown.
    return GetLPRColorName(static_cast<TKWLPRColor>(static_cast<uint8_t>(color)));
}

// Two decimals, so 88.126 becomes "88.13 km/h". snprintf cuts a number too long for the buffer and
// still terminates it.
std::string Speed(double AValue) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f km/h", AValue);
    return buffer;
}

// Begins with a space because the result is appended directly to the plate text, as in "XY-9 (Car,
// Red, Simulated One)".
std::string MMRText(const TMMRInfoData& AInfo) {
    if (!AInfo.Valid) return {};
    std::string text = AInfo.Category;
    // Puts the separator in front of a part only when something precedes it, so missing parts
    // leave no stray commas.
    auto add = [&](const std::string& APart) {
        if (APart.empty()) return;
        if (!text.empty()) text += ", ";
        text += APart;
    };
    add(AInfo.Color);
    std::string makeModel = AInfo.Make;
    // Make and model form one part joined by a space; a model without a make gets no leading
    // space.
    if (!AInfo.Model.empty()) makeModel += (makeModel.empty() ? "" : " ") + AInfo.Model;
    add(makeModel);
    // Recognition can be valid and still hold nothing to show; then the brackets are dropped too.
    return text.empty() ? std::string() : " (" + text + ")";
}

// A field of the CSV form: quoted when it holds the separator, a quote or a line break; a text
// that a spreadsheet would take for a formula gets a leading "'".
std::string CsvText(const std::string& AText) {
    std::string field = AText;
    // This check comes before the quoting, so the added "'" ends up inside the quotes: =1;2
    // becomes '=1;2 and then "'=1;2".
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' || field[0] == '\t' ||
                           field[0] == '\r'))
        field.insert(field.begin(), '\'');
    if (field.find_first_of(";\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        // A quote inside a quoted field is doubled: A;B"C becomes "A;B""C".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// Any value other than the two directions gives an empty text, which ReadText uses to leave the
// direction out.
std::string PlateDirectionText(TKWPlateMovingDirection ADirection) {
    switch (ADirection) {
        case TKWPlateMovingDirection::lmdApproach: return KApproaching;
        case TKWPlateMovingDirection::lmdAway: return KMovingAway;
        default: return {};
    }
}

// Clears first, so that values of an earlier event cannot remain when the tree is absent or empty.
void TKWLPREventInfoData::ParseMMRData(const IKWDataPtr& AMMRData) {
    MMRInfo.Clear();
    if (!AMMRData || AMMRData->GetCount() == 0) return;
    // Receives the confidence from the readers below; it is not kept in the record.
    int32_t confidence = 0;
    std::string name;
    TKWMMRData::ReadCategory(*AMMRData, confidence, name);
    // The category is shown by the display name found in the table of defaults. A name that the
    // table does not know leaves the category empty.
    if (TKWVehicleCategoryData category; TKWMMRDefaultOutputs::GetCategoryByName(name, category))
        MMRInfo.Category = Utf16ToUtf8(category.DisplayName);
    // Without a colour item the recognizer saw none (its value would read as black).
    if (AMMRData->Exists("Color"))
        if (TKWVehicleColorData color; TKWMMRDefaultOutputs::GetColorByColor(TKWMMRData::ReadColor(*AMMRData, confidence), color))
            MMRInfo.Color = Utf16ToUtf8(color.DisplayName);
    // Unlike category and colour, make and model are not looked up and stay as the tree gives
    // them.
    TKWMMRData::ReadMake(*AMMRData, confidence, MMRInfo.Make);
    TKWMMRData::ReadModel(*AMMRData, confidence, MMRInfo.Model);
    MMRInfo.View = TKWMMRData::ReadView(*AMMRData, confidence);
    // A tree with at least one item is valid even when no part was recognised. This flag decides
    // whether the CSV form gets its extra columns.
    MMRInfo.Valid = true;
}

// The plate comes first and the other parts are added when present, giving for example
// "ABC123,Moving away (87%)". Without a plate there is no text.
std::string TKWLPREventInfoParser::ReadText(int32_t, const IKWDataPtr& AEventInfo) const {
    TKWLPREventInfoData d;
    if (!Parse(AEventInfo, d) || d.Plate.empty()) return {};
    std::string text = d.Plate;
    // The colours appear as a pair or not at all, so a reader can tell the back colour from the
    // font colour by position.
    if (!d.BackColor.empty() && !d.FontColor.empty()) text += "," + d.BackColor + "," + d.FontColor;
    // The sub-code is shown only behind a country: HU and BP give "HU_BP".
    if (!d.CountryCode.empty()) {
        text += "," + d.CountryCode;
        if (!d.CountrySubCode.empty()) text += "_" + d.CountrySubCode;
    }
    if (const std::string direction = d.GetDirectionText(); !direction.empty()) text += "," + direction;
    // Zero stands for no confidence. It is also what the plate reader's parser leaves in the
    // record, so its texts carry no percentage.
    if (d.Confidence != 0) text += " (" + std::to_string(d.Confidence) + "%)";
    return text + MMRText(d.MMRInfo);
}

// Keeps empty fields, unlike ReadText, so that a column has the same meaning in each line:
// "ABC123;;;;;87;Moving away;3".
std::string TKWLPREventInfoParser::ParseToCSV(int32_t, const IKWDataPtr& AEventInfo) const {
    TKWLPREventInfoData d;
    if (!Parse(AEventInfo, d)) return {};
    // The direction needs no CsvText, as it is one of two fixed texts or empty.
    std::string csv = CsvText(d.Plate) + ";" + CsvText(d.BackColor) + ";" + CsvText(d.FontColor) + ";" +
                      CsvText(d.CountryCode) + ";" + CsvText(d.CountrySubCode) + ";" + std::to_string(d.Confidence) + ";" +
                      d.GetDirectionText() + ";" + std::to_string(d.GroupIndex);
    // A line has 8 columns, or 12 when recognition data is valid; the added ones come last so the
    // first 8 do not move.
    if (d.MMRInfo.Valid)
        csv += ";" + CsvText(d.MMRInfo.Category) + ";" + CsvText(d.MMRInfo.Color) + ";" + CsvText(d.MMRInfo.Make) + ";" +
               CsvText(d.MMRInfo.Model);
    return csv;
}

namespace {

// The fields both plate parsers read alike.
void ParseCommonPlateFields(const IKWDataPtr& AEventInfo, TKWLPREventInfoData& D) {
    // Callers pass a tree that is not nil and a record already cleared. Without "PlateColors" both
    // colours stay empty; with it both get a name, even if just one was sent.
    if (const IKWDataPtr colors = FindKWData(AEventInfo, "PlateColors")) {
        D.BackColor = LPRColorName(colors, "BackColor");
        D.FontColor = LPRColorName(colors, "FontColor");
    }
    D.CountryCode = AEventInfo->ReadText("CountryCode");
    D.CountrySubCode = AEventInfo->ReadText("CountrySubCode");
    // The default 2 is the position of lmdUndefined in this list.
    const int32_t direction = ReadEnumByName(AEventInfo, "Direction", {"lmdApproach", "lmdAway", "lmdUndefined"}, 2);
    // An unrecognised direction (-1) is folded into lmdUndefined before the cast, which would
    // otherwise give a value outside the enumeration.
    D.Direction = direction < 0 ? TKWPlateMovingDirection::lmdUndefined : static_cast<TKWPlateMovingDirection>(direction);
    D.GroupIndex = AEventInfo->ReadInteger("GroupIndex", -1);
}

}  // namespace

// The record is cleared before any check, so after a false result it holds defaults and nothing
// from an earlier event.
bool TKWLicensePlateRecognitionEventInfoParser::Parse(const IKWDataPtr& AEventInfo, TKWLPREventInfoData& D) const {
    D.Clear();
    if (!AEventInfo) return false;
    D.Plate = ReadUtf8(AEventInfo, "Plate");
    if (D.Plate.empty()) return false;
    ParseCommonPlateFields(AEventInfo, D);
    D.Confidence = AEventInfo->ReadInteger("Confidence", 0);
    // The tree may be absent; ParseMMRData then leaves the recognition data invalid.
    D.ParseMMRData(FindKWData(AEventInfo, "MMRData"));
    return true;
}

// Confidence and recognition data are not read, even if the tree has them, and keep their cleared
// values.
bool TKWLPReaderEventInfoParser::Parse(const IKWDataPtr& AEventInfo, TKWLPREventInfoData& D) const {
    D.Clear();
    if (!AEventInfo) return false;
    D.Plate = ReadUtf8(AEventInfo, "Text");
    if (D.Plate.empty()) return false;
    ParseCommonPlateFields(AEventInfo, D);
    return true;
}

std::string TKWIOInputEventInfoParser::ReadText(int32_t, const IKWDataPtr& AEventInfo) const {
    if (!AEventInfo || !AEventInfo->Exists("PortIndex")) return {};
    // Port indexes count from 0 and are shown from 1. The addition is done in 64 bits, so
    // 2147483647 shows as 2147483648 instead of overflowing.
    return std::to_string(int64_t{AEventInfo->ReadInteger("PortIndex", 0)} + 1);
}

std::string TKWSpeedAndCountEventInfoParser::ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const {
    if (!AEventInfo) return {};
    // Code 7 describes a single object by its type, its speed or both, for example "Car: 88.13
    // km/h".
    if (AEventCode == 7) {
        const std::string type = AEventInfo->ReadText("ObjectType");
        const double speed = AEventInfo->ReadDouble("SpeedKmPerH", 0);
        // A speed of 0.1 or less, or a missing one, counts as none and is not shown.
        const bool hasSpeed = speed > 0.1;
        if (!type.empty() && hasSpeed) return type + ": " + Speed(speed);
        if (!type.empty()) return type;
        if (hasSpeed) return Speed(speed);
        return {};
    }
    // The codes with time window values always give a text: a missing value shows as "0.00 km/h"
    // or "0".
    if (AEventCode >= 10 && AEventCode <= 13) return Speed(AEventInfo->ReadDouble("SpeedAvgKmPerHPerTimeWindow", 0));
    if (AEventCode >= 14 && AEventCode <= 17) return std::to_string(AEventInfo->ReadInteger("ObjectCountPerTimeWindow", 0));
    return {};
}

std::string TKWTrafficEventInfoParser::ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const {
    if (AEventCode == 7 || (AEventCode >= 10 && AEventCode <= 17))
        return TKWSpeedAndCountEventInfoParser::ReadText(AEventCode, AEventInfo);
    return {};
}

std::string TKWFaceTrackerEventInfoParser::ReadText(int32_t, const IKWDataPtr& AEventInfo) const {
    // A frontal time alone is not enough; gender or age must be there for any text to appear.
    if (!AEventInfo || (!AEventInfo->Exists("Gender") && !AEventInfo->Exists("Age"))) return {};
    const int32_t gender = ReadEnumByName(AEventInfo, "Gender",
                                          {"IFT_GENDER_UNIDENTIFIED", "IFT_GENDER_MALE", "IFT_GENDER_FEMALE"}, 0);
    std::string text = GetGenderName(static_cast<TIFTGender>(static_cast<uint8_t>(gender)));
    // The age part is added only when a group is found for the age. A missing age is passed as 0.
    if (TIFTAgeGroup group; GetAgeGroupFromKWData(AEventInfo->ReadInteger("Age", 0), AEventInfo, group)) {
        char range[32];
        // The buffer is large enough for two full-range 32-bit numbers, which need 25 characters
        // with the punctuation.
        std::snprintf(range, sizeof range, ": %d-%d", group.Lo, group.Hi);
        text += ", " + LoadResString(rsAge) + range;
    }
    // The tree holds milliseconds; zero, negative or missing times are left out. nearbyint follows
    // the floating-point rounding mode, which by default rounds halves to even, so 3500 shows 4.
    if (const int64_t frontal = AEventInfo->ReadInt64("FrontalTime", 0); frontal > 0) {
        // Whole seconds, rounded half to even (2.5 s shows 2).
        const auto seconds = static_cast<int64_t>(std::nearbyint(static_cast<double>(frontal) / 1000.0));
        text += ", " + Format(LoadResString(rsFrontalTime_D), {seconds});
    }
    return text;
}

std::string TKWSiteStateEventInfoParser::ReadText(int32_t, const IKWDataPtr& AEventInfo) const {
    if (!AEventInfo) return {};
    const TGUID server = AEventInfo->ReadGUID("ServerID", TGUID{});
    const TGUID source = AEventInfo->ReadGUID("SourceServerID", TGUID{});
    const std::string serverName = AEventInfo->ReadText("ServerName");
    const std::string sourceName = AEventInfo->ReadText("SourceServerName");
    // Both servers must have an id and a name, although only the name of the first is shown.
    if (server == TGUID{} || source == TGUID{} || serverName.empty() || sourceName.empty()) return {};
    return serverName;
}

std::string TKWBaseTrackerInfoParser::ReadText(int32_t, const IKWDataPtr& AEventInfo) const {
    if (!AEventInfo) return {};
    // 127 marks an unknown confidence. Using it as the default makes a missing item and an
    // explicit 127 behave alike: no text.
    const int32_t confidence = AEventInfo->ReadInt8("Confidence", 127);
    if (confidence == 127) return {};
    return std::string(KConfidence) + ": " + std::to_string(confidence);
}

// Safe to repeat: the once flag lets the registration run a single time even when several threads
// call it.
void InitEventInfoParsers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The registry is given addresses, so the parsers are static and outlive this call. They
        // hold no data of their own, which lets several names share one object.
        static const TKWLicensePlateRecognitionEventInfoParser plate;
        static const TKWLPReaderEventInfoParser reader;
        static const TKWIOInputEventInfoParser io;
        static const TKWSpeedAndCountEventInfoParser speed;
        static const TKWTrafficEventInfoParser traffic;
        static const TKWFaceTrackerEventInfoParser face;
        static const TKWSiteStateEventInfoParser site;
        static const TKWBaseTrackerInfoParser tracker;
        // Several names may lead to one parser. Both spellings of the face tracker are looked up
        // by name, so each needs its entry.
        const std::pair<const char*, const TKWBaseEventInfoParser*> table[] = {
            {"AlarmDetectorLPR", &plate},
            {"AlarmDetectorLicensePlateRecognition", &plate},
            {"AlarmDetectorANPR", &reader},
            {"AlarmDetectorMultiIOInput", &io},
            {"AlarmDetectorIO", &io},
            {"AlarmDetectorSpeedAndCount", &speed},
            {"AlarmDetectorTraffic", &traffic},
            {"AlaramDetectorFaceTracker", &face},
            {"AlarmDetectorFaceTracker", &face},
            {"AlarmDetectorSiteState", &site},
        };
        for (const auto& [name, parser] : table) RegisterEventInfoParserClass(name, parser);
        // These detectors have no text of their own kind and show just the confidence.
        for (const char* name :
             {"AlarmDetectorEntry", "AlarmDetectorTripwire", "AlarmDetectorDirection", "AlarmDetectorIntelligentMotion",
              "AlarmDetectorPeopleCounter", "AlarmDetectorRedStop", "AlarmDetectorMultiTripwire", "AlarmDetectorEmergencyLane",
              "AlarmDetectorForbiddenZone", "AlarmDetectorWhiteLineViolation", "AlarmDetectorWrongTurn", "AlarmDetectorUTurn",
              "AlarmDetectorWrongWay", "AlarmDetectorLane", "AlarmDetectorTrafficLine", "AlarmDetectorStoppedObject",
              "AlarmDetectorCongestion", "AlarmDetectorStopViolation", "AlarmDetectorSabotage", "AlarmDetectorStolenObject",
              "AlarmDetectorTrafficFlow"})
            RegisterEventInfoParserClass(name, &tracker);
    });
}

void TKWLPRGroupDatas::LoadFromKWData(const IKWDataPtr& AData) {
    // Clearing first means a nil tree leaves the defaults, and groups loaded earlier do not pile
    // up with new ones.
    Clear();
    if (!AData) return;
    GroupIndex = AData->ReadInteger("GroupIndex", -1);
    GroupColor = AData->ReadInteger("GroupColor", -1);
    // Entries that are not trees are skipped, so the list may be shorter than the item count. A
    // missing index or colour becomes -1.
    if (const IKWDataPtr groups = FindKWData(AData, "AdditionalGroups")) {
        const int32_t n = groups->GetCount();
        for (int32_t i = 0; i < n; ++i)
            if (const IKWDataPtr g = KWDataAt(groups, i))
                AdditionalGroups.push_back({g->ReadInteger("GroupIndex", -1), g->ReadInteger("GroupColor", -1)});
    }
}

// A tree that is passed in is written to in place; a created one is handed back through the
// reference.
void TKWLPRGroupDatas::SaveToKWData(IKWDataPtr& AData) const {
    if (!AData) AData = CreateKWData();
    AData->WriteInteger("GroupIndex", GroupIndex);
    AData->WriteInteger("GroupColor", GroupColor);
    const IKWDataPtr groups = AData->WriteKWData("AdditionalGroups");
    for (const TKWLPRAdditionalGroupData& g : AdditionalGroups) {
        const IKWDataPtr item = groups->AddKWData();
        item->WriteInteger("GroupIndex", g.GroupIndex);
        item->WriteInteger("GroupColor", g.GroupColor);
    }
}

std::string GetArabianStandardPlateFormatFromCustomData(const IKWDataPtr& ACustomData) {
    return ReadUtf8(ACustomData, "StandardPlateFormat");
}

namespace {
// The library registers its parsers when it is loaded, as its units start.
const bool GRegistered = (InitEventInfoParsers(), true);
}  // namespace

}  // namespace kw::visual
