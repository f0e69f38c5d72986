#pragma once
// What the first-generation zone rules (entry, speeding, intelligent motion, direction,
// unstopping) share: a payload of the zone ("Area") and the objects the rule judges ("Figures"),
// and a motion info that draws the zone in the editor's colours with what the rule adds on the
// zone's paper, then the objects unless only masks are drawn.
//
// Threads: parsing runs under the frame record's lock, drawing on the painting thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

template <class TFigure>
class TKWZoneRuleInfoData : public TKWMotionInfoData {
public:
    using TKWMotionInfoData::TKWMotionInfoData;

    TPoints FArea;
    std::vector<std::unique_ptr<TFigure>> FFigures;

protected:
    // Reads "Area" and makes a figure of every tree in "Figures" with AMakeFigure.
    template <class FMakeFigure>
    void LoadZone(const IKWDataPtr& AData, FMakeFigure AMakeFigure) {
        if (!AData) return;
        FArea = LoadAreaFromKWData(FindKWData(AData, "Area"));
        if (const IKWDataPtr figures = FindKWData(AData, "Figures"))
            for (int32_t i = 0; i < figures->GetCount(); ++i)
                if (const IKWDataPtr item = KWDataAt(figures, i)) FFigures.push_back(AMakeFigure(item));
    }
};

// IFace: the rule's interface (it declares DrawMatchedFigures); TData: its payload, set by the
// rule's constructor.
template <class IFace, class TData>
class TKWZoneRuleInfo : public TKWMotionInfo, public virtual IFace {
    KW_INTERFACES(TKWMotionInfo, IFace)
public:
    static bool SupportIntelliZoom() { return true; }
    uint32_t GetIntelliFigureCount() override { return uint32_t(FData->FFigures.size()); }
    TKWFigure* GetIntelliFigureByIndex(int32_t AIndex) override { return FigureAt(FData->FFigures, AIndex); }

    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override {
        if (!CanShow()) return;
        const TKWAnalyticsBlendScope blend(ADirectX);
        TKWZonePaper paper(ARenderData.FPanel);
        DrawArea(FData->FArea, ARenderData, ADirectX, &paper);
        AddToZone(paper, ARenderData);
        paper.Paint(ADirectX);
        if (!ARenderData.FMaskOnly) DrawMatchedFigures(ADirectX, ARenderData);
    }
    void DrawMatchedFigures(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override {
        RenderFigures(FigurePointers(FData->FFigures), ADirectX, ARenderData, FFigureRenderOptions, true);
    }

    const TData& Payload() const { return *FData; }

protected:
    using TKWMotionInfo::TKWMotionInfo;
    // What the rule draws on the zone's paper besides the zone.
    virtual void AddToZone(TKWZonePaper&, const TKWMotionInfoRenderingData&) {}

    std::unique_ptr<TData> FData;
};

}  // namespace kw::visual
