#pragma once
// The texts shown after an alarm event's message, made from the event's detail tree by one parser
// per kind of detector (a plate with its colours and direction, a speed, an age group, a port ...),
// registered under the unversioned detector class names with the event-information registry of
// the client managers; and the plate-recognition records shared with the plate displays.

#include <cstdint>
#include <string>
#include <vector>

#include "clientcommon/managers/KWPlateRecogCommon.h"
#include "common/KWData.h"
#include "common/KWMMRCommon.h"

namespace kw::visual {

enum class TKWPlateMovingDirection : uint8_t { lmdApproach, lmdAway, lmdUndefined };

// "Approaching", "Moving away" or empty.
std::string PlateDirectionText(TKWPlateMovingDirection ADirection);

// Make, model and colour recognition of the vehicle.
struct TMMRInfoData {
    bool Valid = false;
    std::string Category, Color, Make, Model;  // display texts
    TKWMMRData::TKWMMRViewType View = TKWMMRData::vtNone;
    void Clear() { *this = {}; }
};

struct TKWLPREventInfoData {
    std::string Plate, BackColor, FontColor, CountryCode, CountrySubCode;
    int32_t Confidence = 0;
    TKWPlateMovingDirection Direction = TKWPlateMovingDirection::lmdUndefined;
    int32_t GroupIndex = -1;
    TMMRInfoData MMRInfo;

    void Clear() { *this = {}; }
    std::string GetDirectionText() const { return PlateDirectionText(Direction); }
    // From a recognition tree with items; cleared otherwise.
    void ParseMMRData(const IKWDataPtr& AMMRData);
};

class TKWLPREventInfoParser : public TKWBaseEventInfoParser {
public:
    virtual bool Parse(const IKWDataPtr& AEventInfo, TKWLPREventInfoData& AEventInfoData) const = 0;
    std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const override;
    // The fields joined by ";" (a field holding ";", a quote or a line break is quoted, and a text
    // a spreadsheet would run as a formula starts with "'"); empty when the tree holds no plate.
    std::string ParseToCSV(int32_t AEventCode, const IKWDataPtr& AEventInfo) const;
};

// Plates of the recognizers: "Plate", "PlateColors", country, direction, confidence, group, MMR.
class TKWLicensePlateRecognitionEventInfoParser : public TKWLPREventInfoParser {
public:
    bool Parse(const IKWDataPtr& AEventInfo, TKWLPREventInfoData& AEventInfoData) const override;
};

// Plates of the plate reader: the plate is "Text", no confidence and no MMR.
class TKWLPReaderEventInfoParser : public TKWLPREventInfoParser {
public:
    bool Parse(const IKWDataPtr& AEventInfo, TKWLPREventInfoData& AEventInfoData) const override;
};

class TKWIOInputEventInfoParser : public TKWBaseEventInfoParser {
public:
    std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const override;
};

class TKWSpeedAndCountEventInfoParser : public TKWBaseEventInfoParser {
public:
    std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const override;
};

class TKWTrafficEventInfoParser : public TKWSpeedAndCountEventInfoParser {
public:
    std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const override;
};

class TKWFaceTrackerEventInfoParser : public TKWBaseEventInfoParser {
public:
    std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const override;
};

class TKWSiteStateEventInfoParser : public TKWBaseEventInfoParser {
public:
    std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const override;
};

class TKWBaseTrackerInfoParser : public TKWBaseEventInfoParser {
public:
    std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const override;
};

// Registers every parser under its detector class names (once; the library does it when loaded).
void InitEventInfoParsers();

struct TKWLPRAdditionalGroupData {
    int32_t GroupIndex = -1;
    int32_t GroupColor = -1;
    friend bool operator==(const TKWLPRAdditionalGroupData&, const TKWLPRAdditionalGroupData&) = default;
};

// A plate's membership of plate groups.
struct TKWLPRGroupDatas {
    int32_t GroupIndex = -1;
    int32_t GroupColor = -1;
    std::vector<TKWLPRAdditionalGroupData> AdditionalGroups;

    void Clear() { *this = {}; }
    void LoadFromKWData(const IKWDataPtr& AData);
    // Creates the tree when AData is nil; "AdditionalGroups" is written even when empty.
    void SaveToKWData(IKWDataPtr& AData) const;
    friend bool operator==(const TKWLPRGroupDatas&, const TKWLPRGroupDatas&) = default;
};

// "StandardPlateFormat" of a plate's custom data; empty for nil or without the key.
std::string GetArabianStandardPlateFormatFromCustomData(const IKWDataPtr& ACustomData);

}  // namespace kw::visual
