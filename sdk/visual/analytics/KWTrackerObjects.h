#pragma once
// What the trackers of both generations ("Tracker" and "Trackerv20") carry on a frame and show
// alike: the objects, the working areas, the status and advanced-info texts and the debug images;
// the motion-info side that answers for them and draws them (the areas outlined while shown, the
// text over the panel when shown, then the objects unless only masks are drawn); and the display
// side's paths behind the objects.
//
// Threads: everything here runs on the thread that paints the view.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/analytics/KWTrackerPath.h"

namespace kw::visual {

// Makes a figure of the family's class from its tree, AIDName the key of its ID.
using TKWTrackerFigureFactory = std::unique_ptr<TKWFigure> (*)(const IKWDataPtr& AData, const std::string& AIDName);
std::unique_ptr<TKWFigure> CreatePlainTrackerFigure(const IKWDataPtr& AData, const std::string& AIDName);

struct TKWTrackerObjects {
    std::string FOSD;  // the advanced-info text
    TKWMask FAreas;    // the working areas
    std::string FStatus = "Disabled";
    std::vector<std::unique_ptr<TKWFigure>> FFigures;  // in payload order
    IKWDataPtr FDebugImages;

    // A figure of every tree in AFigures (nil: none), made by ACreateFigure with "ID" as its ID key.
    void LoadFigures(const IKWDataPtr& AFigures, TKWTrackerFigureFactory ACreateFigure);
};

// What the trackers of both generations answer for their objects, beside their own interface
// (IKWTrackerInfo, IKWQuillonTrackerInfo).
class IKWTrackerObjectInfo {
public:
    virtual std::string GetOSD() = 0;
    // The first working-area polygon in pixels of an image AImgWidth wide; the whole image when
    // there is none.
    virtual TPoints GetMask(int32_t AImgWidth, int32_t AImgHeight) = 0;
    virtual std::string GetStatus() = 0;
    virtual TRect GetBoundingBox() = 0;
    virtual int32_t GetFigureCount() = 0;
    // By the low 32 bits of the ID; the first of duplicates; nil when absent.
    virtual TKWFigure* GetFigureByID(int32_t AID) = 0;
    virtual TKWFigure* GetFigureByIndex(int32_t AIndex) = 0;
    virtual int32_t GetFigureIndexByID(int32_t AID) = 0;
    virtual IKWDataPtr GetDebugImages() = 0;
    virtual void SetShowOSDState(bool AShowOSD) = 0;
    virtual void SetShowMaskState(bool AShowMask) = 0;

protected:
    ~IKWTrackerObjectInfo() = default;
};

// A tracker's motion info: TBase its family's base, IFace its interface. The tracker gives its
// payload (Objects) and draws its objects (DrawObjects).
template <class TBase, class IFace>
class TKWTrackerInfoOf : public TBase, public virtual IFace {
    KW_INTERFACES(TBase, IFace)
public:
    static bool SupportIntelliZoom() { return true; }
    uint32_t GetIntelliFigureCount() override { return uint32_t(GetFigureCount()); }
    TKWFigure* GetIntelliFigureByIndex(int32_t AIndex) override { return GetFigureByIndex(AIndex); }
    // The areas (outlined) while shown, the advanced-info text when shown, then the objects.
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override {
        if (!TBase::CanShow()) return;
        const TKWAnalyticsBlendScope blend(ADirectX);
        if (FShowMask) DrawMask(Objects().FAreas, ARenderData, ADirectX);
        if (FShowOSD) {
            const TKWDXRect& p = ARenderData.FPanel;
            ADirectX.RenderText(Objects().FOSD,
                                {int32_t(p.Left()), int32_t(p.Top()), int32_t(p.Right()), int32_t(p.Bottom())}, 0,
                                true);
        }
        if (!ARenderData.FMaskOnly) DrawObjects(ADirectX, ARenderData);
    }

    std::string GetOSD() override { return Objects().FOSD; }
    TPoints GetMask(int32_t AImgWidth, int32_t AImgHeight) override {
        return FirstAreaInPixels(Objects().FAreas, AImgWidth, AImgHeight);
    }
    std::string GetStatus() override { return Objects().FStatus; }
    TRect GetBoundingBox() override { return {}; }
    int32_t GetFigureCount() override { return int32_t(Objects().FFigures.size()); }
    TKWFigure* GetFigureByID(int32_t AID) override {
        return FigureAt(Objects().FFigures, FigureIndexByID(Objects().FFigures, AID));
    }
    TKWFigure* GetFigureByIndex(int32_t AIndex) override { return FigureAt(Objects().FFigures, AIndex); }
    int32_t GetFigureIndexByID(int32_t AID) override { return FigureIndexByID(Objects().FFigures, AID); }
    IKWDataPtr GetDebugImages() override { return Objects().FDebugImages; }
    void SetShowOSDState(bool AShowOSD) override { FShowOSD = AShowOSD; }
    void SetShowMaskState(bool AShowMask) override { FShowMask = AShowMask; }

protected:
    using TBase::TBase;
    virtual const TKWTrackerObjects& Objects() const = 0;
    virtual void DrawObjects(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) = 0;

    bool FShowOSD = false;
    bool FShowMask = true;
};

// A tracker's display detector (TBase its family's base) with a path behind every object.
template <class TBase>
class TKWTrackerPathDetector : public TBase {
public:
    using TBase::TBase;

    int32_t PathWidth = 1;
    uint32_t OverridePathColor = 0;  // 0: each path its own colour
    bool DeleteFigures = true;
    // The colour the paths are drawn in: the host's ASettingsColor, else the one the detector
    // was given (0: each path its own).
    uint32_t PathColor(uint32_t ASettingsColor) const { return ASettingsColor ? ASettingsColor : OverridePathColor; }
    const std::vector<std::unique_ptr<TKWTrackerFigurePath>>& Paths() const { return FPaths.Items(); }
    TKWTrackerFigurePath* PathOf(int64_t AID) const { return FPaths.PathOf(AID); }

protected:
    // With DeleteFigures, marks each path by whether its object is in AInfo's frame and drops
    // the ones ADrop says are done (given the tick count now).
    template <class TInfo, class FDrop>
    void SweepPaths(TInfo& AInfo, FDrop ADrop) {
        if (!DeleteFigures) return;
        FPaths.Sweep(
            [&](const TKWTrackerFigurePath& APath) { return AInfo.GetFigureIndexByID(LowID32(APath.ID())) != -1; },
            ADrop);
    }

    TKWTrackerPathList FPaths;
};

}  // namespace kw::visual
