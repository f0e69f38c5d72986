#pragma once
// Post-processing of decoded software frames with libavfilter: deinterlacing, quarter and half
// turns, and a conversion from full-range BT.709 to limited-range BT.601 colour.
//
// The graph is built for the wanted filters and the frame's size and format, once, and reused for
// every frame while those stay the same. Nothing is raised: failures go to the debug output with
// FFmpeg's error text, and the caller keeps its unfiltered frame. One graph serves one thread.

#include <vector>

#include "common/KWClasses.h"
#include "clientcommon/media/KWImage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
}

namespace kw {

class TKWAVFilterGraph : public TKWObject {
public:
    enum class TRotationType { rtNone, rtTurnLeft, rtTurnRight, rtTurn180 };

    struct TConfig {
        bool ColorSpace = false;
        bool Deinterlace = false;
        TRotationType RotationType = TRotationType::rtNone;
        void Clear() { *this = TConfig(); }
        bool IsEqual(const TConfig& AConfig) const {
            return ColorSpace == AConfig.ColorSpace && Deinterlace == AConfig.Deinterlace &&
                   RotationType == AConfig.RotationType;
        }
        bool NeedToProcess() const { return ColorSpace || Deinterlace || RotationType != TRotationType::rtNone; }
    };

    TKWAVFilterGraph() = default;
    ~TKWAVFilterGraph() override;
    TKWAVFilterGraph(const TKWAVFilterGraph&) = delete;
    TKWAVFilterGraph& operator=(const TKWAVFilterGraph&) = delete;

    void SetDeinterlaceFilter(bool AEnable) { FBuildConfig.Deinterlace = AEnable; }
    void SetColorSpace(bool AEnable) { FBuildConfig.ColorSpace = AEnable; }
    // The turn that shows a picture of that orientation upright.
    void SetRotationFilter(TKWRotationType ARotation);
    // The turn from orientation ASrcRotation to ADstRotation; equal ones leave the turn as it is.
    void SetRotationFilter(TKWRotationType ASrcRotation, TKWRotationType ADstRotation);
    bool NeedToProcess() const { return FBuildConfig.NeedToProcess(); }

    // Filters one frame into a new AOutFrame (the caller's to free). AInFrame stays the caller's.
    // False, with AOutFrame nil, when no filter is wanted (a graph built for filters is then
    // released), the graph cannot be built, or no frame came out.
    bool Process(AVCodecContext* ACodecCtx, AVFrame* AInFrame, AVFrame*& AOutFrame);
    // The same on an image's frame; AOutImage is a new image over the output, nil on failure.
    bool Process(const IKWImagePtr& AInImage, IKWImagePtr& AOutImage);
    // On success AFrame is freed and replaced by the filtered frame.
    bool Process(AVCodecContext* ACodecCtx, AVFrame*& AFrame);

    // A copy of AImage turned from one orientation to another; nil when they are equal or the
    // filtering failed.
    static IKWImagePtr RotateImageTo(const IKWImagePtr& AImage, TKWRotationType ASrcRotation,
                                     TKWRotationType ADstRotation);

    // The graph's filters in chain order (source first, sink last); empty without a graph.
    const std::vector<AVFilterContext*>& Filters() const { return FFilters; }
    // How many times a graph was built since creation.
    int BuildCount() const { return FBuildCount; }

private:
    bool RebuildGraph(const AVFrame* AFrame);
    void FreeGraph();
    void ReleaseGraph();
    // Adds a filter at the end of the chain; false (with a debug line) when it cannot be made.
    bool AddFilter(const char* AName, const char* AArgs);

    AVFilterGraph* FGraph = nullptr;
    std::vector<AVFilterContext*> FFilters;
    bool FInitFailed = false;
    TConfig FBuildConfig;
    TConfig FCurrentConfig;
    // The frame size and format the graph was built for: a graph fits frames of these only.
    int FBuiltWidth = 0;
    int FBuiltHeight = 0;
    int FBuiltFormat = -1;
    int FBuildCount = 0;
};

}  // namespace kw
