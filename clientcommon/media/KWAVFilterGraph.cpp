/*
 * Builds a straight libavfilter chain for the wanted filters and one frame layout, then pushes
 * frames through it. The setters only change FBuildConfig; the three-argument Process compares it
 * and the frame's layout with what was last built, and calls RebuildGraph when they differ.
 * RebuildGraph collects the chain in FFilters, links neighbours and configures the graph. The
 * other Process forms and RotateImageTo all end in that same Process.
 */
#include "clientcommon/media/KWAVFilterGraph.h"

#include <cstdio>
#include <string>

#include "clientcommon/media/KWAVCodec.h"
#include "common/KWDebugOutput.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace kw {

namespace {

void ReportError(const std::string& AText, int AErrorCode) { DebugPrint(AText + " (" + AVErrorText(AErrorCode) + ")"); }

// Whether a frame has software planes a filter can read.
bool IsSoftwarePicture(const AVFrame* AFrame) {
    // The descriptor is null for an unknown format such as AV_PIX_FMT_NONE, so it is tested before
    // its flags are read.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFrame->format));
    return desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL) && AFrame->data[0] && AFrame->width > 0 &&
           AFrame->height > 0;
}

}  // namespace

TKWAVFilterGraph::~TKWAVFilterGraph() { FreeGraph(); }

// Unlike the two-argument form, this one can also remove a turn: rt0 sets rtNone.
void TKWAVFilterGraph::SetRotationFilter(TKWRotationType ARotation) {
    switch (ARotation) {
        case TKWRotationType::rt0:
            FBuildConfig.RotationType = TRotationType::rtNone;
            break;
        case TKWRotationType::rt90:
            FBuildConfig.RotationType = TRotationType::rtTurnRight;
            break;
        case TKWRotationType::rt180:
            FBuildConfig.RotationType = TRotationType::rtTurn180;
            break;
        case TKWRotationType::rt270:
            FBuildConfig.RotationType = TRotationType::rtTurnLeft;
            break;
    }
}

void TKWAVFilterGraph::SetRotationFilter(TKWRotationType ASrcRotation, TKWRotationType ADstRotation) {
    // Quarter turns clockwise from source to destination.
    const int quarters = (static_cast<int>(ADstRotation) - static_cast<int>(ASrcRotation) + 4) % 4;
    // Indexed by the number of quarter turns, which needs orientation values that rise by one per
    // quarter. From rt90 to rt0 it is (0 - 1 + 4) % 4 = 3, a turn to the left. The added 4 keeps
    // the left side of % from going negative.
    constexpr TRotationType kTurns[] = {TRotationType::rtNone, TRotationType::rtTurnRight, TRotationType::rtTurn180,
                                        TRotationType::rtTurnLeft};
    if (quarters != 0) FBuildConfig.RotationType = kTurns[quarters];
}

// The graph owns the filter contexts, so the list must be emptied along with it or it would hold
// dangling pointers. avfilter_graph_free also sets FGraph to null and accepts null, so repeated
// calls are harmless.
void TKWAVFilterGraph::FreeGraph() {
    FFilters.clear();
    avfilter_graph_free(&FGraph);
}

// Forgets the configuration as well, so that asking for the same filters later builds a new graph.
void TKWAVFilterGraph::ReleaseGraph() {
    FreeGraph();
    FCurrentConfig.Clear();
    FBuiltFormat = -1;
}

// The filter's name doubles as the name of its instance. An unknown filter gets an error code of
// its own, so both kinds of failure share one report.
bool TKWAVFilterGraph::AddFilter(const char* AName, const char* AArgs) {
    AVFilterContext* ctx = nullptr;
    const AVFilter* filter = avfilter_get_by_name(AName);
    const int ret = filter ? avfilter_graph_create_filter(&ctx, filter, AName, AArgs, nullptr, FGraph)
                           : AVERROR_FILTER_NOT_FOUND;
    if (ret < 0) {
        ReportError(std::string("[KWAVFilterFraph] Cannot create filter with name: ") + AName, ret);
        return false;
    }
    FFilters.push_back(ctx);
    return true;
}

bool TKWAVFilterGraph::RebuildGraph(const AVFrame* AFrame) {
    FreeGraph();
    InitAVCodec();
    ++FBuildCount;
    // The layout is recorded before any step can fail, so that a layout that failed is remembered
    // too and is not tried again for every frame.
    FBuiltWidth = AFrame->width;
    FBuiltHeight = AFrame->height;
    FBuiltFormat = AFrame->format;
    FGraph = avfilter_graph_alloc();
    if (!FGraph) return false;
    // Every exit after a failure drops the half-built chain, which leaves FFilters empty.
    auto fail = [this] {
        FreeGraph();
        return false;
    };

    char args[128];
    // The source is fixed to this layout: a 16x8 4:2:0 frame gives "video_size=16x8:pix_fmt=0" and
    // so on. That is why another size or format needs another graph.
    std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFrame->width,
                  AFrame->height, AFrame->format, 1, 1, 1, 1);
    if (!AddFilter("buffer", args)) return fail();

    // Deinterlacing comes before any turn because a quarter turn makes columns of the rows that
    // carry the fields. From here to the colour stage the results are not checked: a filter that
    // cannot be made is reported and left out of the chain.
    if (FBuildConfig.Deinterlace) AddFilter("yadif", "0:-1:0");
    switch (FBuildConfig.RotationType) {
        case TRotationType::rtTurnLeft:
            AddFilter("transpose", "cclock");
            break;
        case TRotationType::rtTurnRight:
            AddFilter("transpose", "clock");
            break;
        // Mirroring rows and then columns moves sample (x, y) to (w - 1 - x, h - 1 - y), which is
        // a half turn.
        case TRotationType::rtTurn180:
            AddFilter("vflip", nullptr);
            AddFilter("hflip", nullptr);
            break;
        case TRotationType::rtNone:
            break;
    }
    if (FBuildConfig.ColorSpace)
        AddFilter("colorspace",
                  "range=mpeg:primaries=bt470bg:trc=smpte170m:space=bt470bg:irange=jpeg:iprimaries=bt709:itrc=bt709:"
                  "ispace=bt709:fast=1");
    // Only the source is in the list, so there would be nothing to filter with.
    if (FFilters.size() == 1) {
        DebugPrint("Filter(s) not created.");
        return fail();
    }

    if (!AddFilter("buffersink", nullptr)) return fail();
    // The output keeps the input's format, so no conversion stage goes in.
    const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(AFrame->format), AV_PIX_FMT_NONE};
    int ret = av_opt_set_int_list(FFilters.back(), "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        ReportError("Cannot set output pixel format", ret);
        return fail();
    }
    // Joins the first output of each filter to the first input of the next; source, transpose and
    // sink take two links.
    for (size_t i = 0; i + 1 < FFilters.size(); ++i) {
        ret = avfilter_link(FFilters[i], 0, FFilters[i + 1], 0);
        if (ret < 0) {
            ReportError(std::string("Cannot link filters: ") + FFilters[i]->name + " -> " + FFilters[i + 1]->name, ret);
            return fail();
        }
    }
    // Has to precede the configuration, which is where conversion stages would be inserted. With
    // them off, a filter that cannot take the input format makes the configuration fail.
    avfilter_graph_set_auto_convert(FGraph, AVFILTER_AUTO_CONVERT_NONE);
    ret = avfilter_graph_config(FGraph, nullptr);
    if (ret < 0) {
        ReportError("Cannot config graph.", ret);
        return fail();
    }
    return true;
}

bool TKWAVFilterGraph::Process(AVCodecContext*, AVFrame* AInFrame, AVFrame*& AOutFrame) {
    AOutFrame = nullptr;
    if (!FBuildConfig.NeedToProcess()) {
        if (FGraph) ReleaseGraph();
        return false;
    }
    if (!AInFrame || !IsSoftwarePicture(AInFrame)) return false;
    if (!FBuildConfig.IsEqual(FCurrentConfig) || AInFrame->width != FBuiltWidth || AInFrame->height != FBuiltHeight ||
        AInFrame->format != FBuiltFormat) {
        FInitFailed = !RebuildGraph(AInFrame);
        // Stored after a failed build as well; together with FInitFailed it makes later frames of
        // the same kind return false at once. A change of filters, size or format leads to a new
        // attempt.
        FCurrentConfig = FBuildConfig;
    }
    // After a failed build FFilters is empty, so front() and back() below must not be reached.
    if (FInitFailed) return false;

    AVFilterContext* source = FFilters.front();
    AVFilterContext* sink = FFilters.back();
    AVFrame* out = av_frame_alloc();
    if (!out) return false;
    auto pushAndPull = [&] {
        // With KEEP_REF the source takes a reference of its own, so AInFrame stays valid for the
        // caller and can be pushed a second time.
        const int pushed = av_buffersrc_add_frame_flags(source, AInFrame, AV_BUFFERSRC_FLAG_KEEP_REF);
        return pushed < 0 ? pushed : av_buffersink_get_frame(sink, out);
    };
    int ret = pushAndPull();
    // A filter that waits for a further frame (the deinterlacer at the start) gets this one once
    // more, so the first frame comes out without a frame of delay.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) ret = pushAndPull();
    if (ret < 0) {
        av_frame_free(&out);
        return false;
    }
    AOutFrame = out;
    return true;
}

bool TKWAVFilterGraph::Process(AVCodecContext* ACodecCtx, AVFrame*& AFrame) {
    AVFrame* out = nullptr;
    if (!Process(ACodecCtx, AFrame, out)) return false;
    // The input is released only once the output exists; on failure AFrame is left as it was.
    FreeAndUnrefFrame(AFrame);
    AFrame = out;
    return true;
}

bool TKWAVFilterGraph::Process(const IKWImagePtr& AInImage, IKWImagePtr& AOutImage) {
    AOutImage = nullptr;
    if (!AInImage || !AInImage->GetAVFrame() || AInImage->GetIsHWImage()) return false;
    AVFrame* out = nullptr;
    if (!Process(nullptr, AInImage->GetAVFrame(), out)) return false;
    // Image creation may throw, while callers of this class expect a false result, so the
    // exception ends here as a debug line.
    try {
        AOutImage = CreateKWImageFromAVFrame(out, -1);
    } catch (const std::exception& e) {
        DebugPrintException(e);
        return false;
    }
    return true;
}

IKWImagePtr TKWAVFilterGraph::RotateImageTo(const IKWImagePtr& AImage, TKWRotationType ASrcRotation,
                                            TKWRotationType ADstRotation) {
    if (ASrcRotation == ADstRotation) return nullptr;
    // A graph of its own for each call: no earlier turn can carry over, at the price of a full
    // build per image.
    TKWAVFilterGraph graph;
    graph.SetRotationFilter(ASrcRotation, ADstRotation);
    IKWImagePtr result;
    if (!graph.Process(AImage, result)) return nullptr;
    // The pixels are turned now, so the new image is marked with the orientation it has reached.
    result->SetRotationType(ADstRotation);
    return result;
}

}  // namespace kw
