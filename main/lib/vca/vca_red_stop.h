// CVCARedStop: signals vehicles that pass a traffic light while passing is forbidden. The
// tripwire lines are the stop line(s): a tracked figure that crosses them in the alarm direction
// becomes a candidate, and is followed until it crosses one of the forbidden lines (one per lane
// or exit, each with an ID). Whether that is a violation depends on the phase the light showed
// when the candidate crossed the stop line, which the detector's traffic-light model (a
// red-orange-green column or railroad lights) learns from the picture; additional green arrows
// may allow passing towards some of the forbidden lines. Each step also reports the lamps the
// model sees under "TrafficLight".
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/lib/vca/a_traffic_light.h"
#include "main/lib/vca/a_vca_tripwire.h"

namespace kwlib {

inline constexpr const char* kRedStopSource = "main/lib/vca/vca_red_stop";

namespace TLD_LIGHT_TYPE {
enum Enum : int { RogColumn = 0, RrwRailRoad = 1, AdditionalGreen1 = 2, AdditionalGreen2 = 4, AdditionalGreen3 = 8 };
}
namespace TLD_LIGHTCOMPONENT_TYPE {
enum Enum : int { MainRed = 1, MainOrange = 2, MainGreen = 4, RailwayLeftRed = 8, RailwayRightRed = 16, RailwayWhite = 32 };
}

std::span<const CEnumEntry<TLD_LIGHT_TYPE::Enum>> LightTypeTable() noexcept;
std::span<const CEnumEntry<TLD_LIGHTCOMPONENT_TYPE::Enum>> LightComponentTypeTable() noexcept;

class CAdditionalLightConfiguration : public CDataFairy<CAdditionalLightConfiguration> {
public:
    using CDataFairy::CDataFairy;
    // The detector moves overlapping edges apart and marks what it wrote.
    TSettable<CFairySimpleItem<int>> X0{*this, tk::X0, 7692};
    TSettable<CFairySimpleItem<int>> Y0{*this, tk::Y0, 7692};
    TSettable<CFairySimpleItem<int>> X1{*this, tk::X1, 8692};
    TSettable<CFairySimpleItem<int>> Y1{*this, tk::Y1, 8692};
    CEnumeration<TLD_LIGHT_TYPE::Enum> Type{*this, tk::Type, TLD_LIGHT_TYPE::AdditionalGreen1, LightTypeTable()};
    // The forbidden lines this green releases.
    TSettable<CFairySimpleItem<std::vector<signed char>>> AllowedIDs{*this, tk::AllowedIDs};
};

class CTrafficLightConfiguration : public CDataFairy<CTrafficLightConfiguration> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> X0{*this, tk::X0, 7692};
    CFairySimpleItem<int> Y0{*this, tk::Y0, 7692};
    CFairySimpleItem<int> X1{*this, tk::X1, 8692};
    CFairySimpleItem<int> Y1{*this, tk::Y1, 8692};
    CEnumeration<TLD_LIGHT_TYPE::Enum> Type{*this, tk::Type, TLD_LIGHT_TYPE::RogColumn, LightTypeTable()};
    CFairyNestedArray<CAdditionalLightConfiguration> AdditionalLightConfigurations{*this, tk::AdditionalLightConfigurations};
};

class CVCARedStopConfiguration : public AVCATripwireConfiguration {
public:
    CFairyNestedArray<CLineWithIDConfiguration> ForbiddenLines{*this, tk::ForbiddenLines};
    CTrafficLightConfiguration TrafficLightConfiguration{*this, tk::TrafficLightConfiguration};
};

class CVCARedStopLightPositionDescriptor : public CDataFairy<CVCARedStopLightPositionDescriptor> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> X{*this, tk::X, 0};
    CFairySimpleItem<int> Y{*this, tk::Y, 0};
    CFairySimpleItem<bool> State{*this, tk::State, false};
    CEnumeration<TLD_LIGHTCOMPONENT_TYPE::Enum> Type{*this, tk::Type, TLD_LIGHTCOMPONENT_TYPE::MainRed,
                                                     LightComponentTypeTable()};
};

class CVCARedStopTrafficLightDescriptor : public CDataFairy<CVCARedStopTrafficLightDescriptor> {
public:
    TSettable<CFairyNestedArray<CVCARedStopLightPositionDescriptor>> LightComponents{*this, tk::LightComponents};
};

class CVCARedStopEventDescriptor : public CVCATrackerEventDescriptor {
public:
    // Start of the orange phase before the violation and of the red phase it happened in.
    CTUTCTime OrangeTimestamp{*this, tk::OrangeTimestamp, -1};
    CTUTCTime RedTimestamp{*this, tk::RedTimestamp, -1};
    CFairySimpleItem<int> Speed{*this, tk::Speed};
};
using RedStopDescriptorPtr = std::shared_ptr<CVCARedStopEventDescriptor>;

class CVCARedStop : public AVCATripwire {
public:
    // The tracking record of a candidate that needs no alarm.
    static constexpr int32_t kClosed = 3;

    struct TTrack {
        int32_t prevX = 0, prevY = 0, curX = 0, curY = 0;
        uint32_t crossing = 0;
        bool valid = false;
    };
    struct TEventDescriptorEntry {
        int64_t figureId = 0;
        CTimestampSet crossingTime{};
        int8_t segmentId = -1;
        TTrack track;
        std::set<uint8_t> crossedLines;
        int32_t phaseAtCrossing = 0;
        RedStopDescriptorPtr descriptor;
    };
    // The start times of the phase at a moment, UTC-time items; -1 unset.
    struct TPhaseStarts {
        int64_t red = -1, orange = -1;
    };

    CVCARedStop(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker, bool useCenter,
                bool shadowFilter);
    ~CVCARedStop() override;

    CommandResult Reset() override;
    CommandResult Process(CData& status, bool& alarm) override;
    void MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) override;
    void ResetBoxPath(int64_t figureId) override;
    void OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                    const CTrackerStateFigure& figure) override;

    int32_t PhaseAt(int64_t frameTime) const;
    TPhaseStarts GetPhaseStartTimes(int64_t frameTime) const;
    const CAdditionalLightConfiguration* GetAdditionalLight(int32_t phase) const;
    static int32_t AdditionalLightTypeOfPhase(int32_t phase);
    int8_t FindCrossedForbiddenLine(TEventDescriptorEntry& entry) const;

    const ATrafficLight* GetModel() const noexcept { return m_model.get(); }
    const CVCARedStopTrafficLightDescriptor& TrafficLightStatus() const noexcept { return m_trafficLightStatus; }
    const std::unordered_map<int64_t, TEventDescriptorEntry>& EventDescriptors() const noexcept { return m_entries; }
    const std::vector<std::pair<RedStopDescriptorPtr, int8_t>>& PendingEvents() const noexcept { return m_pending; }

    CVCARedStopConfiguration config;

protected:
    // A model of the configured type (the red-orange-green column or railroad lights); null for
    // any other type.
    virtual std::unique_ptr<ATrafficLight> MakeModel(int32_t type);

private:
    // Lays the model over the light's rectangle of a frame w pixels wide; a failure text, or
    // null.
    const char* BuildModel();
    // The additional lights' boxes moved apart where they overlap a little; a failure text, or
    // null.
    const char* PrepareAdditionalLights(int32_t w, std::vector<ATrafficLight::CAdditionalLight>& prepared);
    void Close(const FigureStatePtr& state);
    void Signal(TEventDescriptorEntry& entry, const FigureStatePtr& state);
    void AddPending(const RedStopDescriptorPtr& descriptor, int8_t segment);
    RedStopDescriptorPtr Redate(const CVCATrackerEventDescriptor& from, const TPhaseStarts& starts) const;
    void WriteLightComponents(bool learnt);

    CVCARedStopTrafficLightDescriptor m_trafficLightStatus;
    std::unique_ptr<ATrafficLight> m_model;
    int32_t m_litSignature = -1;
    int32_t m_lastPhase = 0;
    std::unordered_map<int64_t, TEventDescriptorEntry> m_entries;
    // Crossings waiting for the phase (a segment ID) and signals waiting for their restore (-1);
    // in arrival order, each descriptor once.
    std::vector<std::pair<RedStopDescriptorPtr, int8_t>> m_pending;
    std::unordered_map<int8_t, const CLineWithIDConfiguration*> m_segmentsById;
    int64_t m_undeterminedSince = -1;
    // The level-0 size the model's grids were laid for.
    CLevelSize m_modelSize{};
};

}  // namespace kwlib
