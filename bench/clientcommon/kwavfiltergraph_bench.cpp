// The filter graph on 1920 x 1080 4:2:0 frames, side by side with the same filter chain built and
// run by hand over plain libavfilter (the way ffmpeg -filter_complex runs it), on the same frames
// in the same process. Counter: frames per second.
//
// Cases: deinterlacing (yadif 0:-1:0), a quarter turn (transpose clock) and a half turn
// (vflip, hflip). Eight different frames go round, as a stream would feed them. "threads:1" runs
// the filters on the calling thread alone (steady figures on a busy machine); "threads:0" lets
// libavfilter use a thread per processor, as it does by default. The "Tiny" pair runs the half turn
// on 16 x 16 frames, where the filtering costs next to nothing: the difference is the wrapper's own
// cost per frame, to set against the time of a 1080p frame.
// Why the peer equals ours: the same filters with the same options on the same frames, in the
// same pixel format and with the same thread count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "clientcommon/media/KWAVFilterGraph.h"

namespace {

using kw::TKWAVFilterGraph;
using kw::TKWRotationType;

constexpr int kFrames = 8;

struct Size {
    int width, height;
};
constexpr Size kFullHD{1920, 1080};
// Small enough that the filter costs next to nothing: what is left is the cost of the calls.
constexpr Size kTiny{16, 16};

// Camera-like frames: gradients, a comb between the fields, a little noise.
std::vector<AVFrame*> MakeFrames(Size size) {
    std::vector<AVFrame*> v;
    uint32_t seed = 1;
    for (int i = 0; i < kFrames; ++i) {
        AVFrame* f = av_frame_alloc();
        f->width = size.width;
        f->height = size.height;
        f->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(f, 0);
        for (int p = 0; p < 3; ++p) {
            const int w = p ? size.width / 2 : size.width, h = p ? size.height / 2 : size.height;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const int comb = p == 0 && (y & 1) ? 12 : 0;
                    f->data[p][y * f->linesize[p] + x] =
                        static_cast<uint8_t>((x + y + i * 8) / 4 + comb + ((seed >> 28) & 3));
                }
        }
        f->interlaced_frame = 1;
        f->top_field_first = 1;
        f->pts = i;
        v.push_back(f);
    }
    return v;
}

const std::vector<AVFrame*>& Frames(Size size) {
    static const std::vector<AVFrame*> fullHD = MakeFrames(kFullHD), tiny = MakeFrames(kTiny);
    return size.width == kTiny.width ? tiny : fullHD;
}

enum Case { kDeinterlace, kTurnRight, kTurn180 };

// Filter threads of the graphs made from now on; 0: one per processor.
void SetFilterThreads(benchmark::State& state) { av_cpu_force_count(static_cast<int>(state.range(0))); }

void OurGraph(benchmark::State& state, Case c, Size size) {
    SetFilterThreads(state);
    TKWAVFilterGraph graph;
    if (c == kDeinterlace) graph.SetDeinterlaceFilter(true);
    if (c == kTurnRight) graph.SetRotationFilter(TKWRotationType::rt90);
    if (c == kTurn180) graph.SetRotationFilter(TKWRotationType::rt180);
    int i = 0;
    for (auto _ : state) {
        AVFrame* out = nullptr;
        if (!graph.Process(nullptr, Frames(size)[i++ % kFrames], out)) {
            state.SkipWithError("no frame");
            break;
        }
        av_frame_free(&out);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["builds"] = graph.BuildCount();
}

// The peer: the same chain from a filter description, as ffmpeg builds it.
void PlainLibavfilter(benchmark::State& state, Case c, Size size) {
    SetFilterThreads(state);
    const char* chain = c == kDeinterlace ? "yadif=0:-1:0" : c == kTurnRight ? "transpose=clock" : "vflip,hflip";
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext *src = nullptr, *sink = nullptr;
    char args[128];
    snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1", size.width, size.height,
             AV_PIX_FMT_YUV420P);
    avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    if (avfilter_graph_parse_ptr(graph, chain, &inputs, &outputs, nullptr) < 0 ||
        avfilter_graph_config(graph, nullptr) < 0) {
        state.SkipWithError("graph");
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    AVFrame* out = av_frame_alloc();
    int i = 0;
    for (auto _ : state) {
        // As ffmpeg does: a frame in, whatever is ready out (the deinterlacer holds the first back).
        if (av_buffersrc_add_frame_flags(src, Frames(size)[i++ % kFrames], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            state.SkipWithError("push");
            break;
        }
        const int pulled = av_buffersink_get_frame(sink, out);
        if (pulled < 0 && pulled != AVERROR(EAGAIN)) {
            state.SkipWithError("pull");
            break;
        }
        av_frame_unref(out);
    }
    av_frame_free(&out);
    avfilter_graph_free(&graph);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(OurGraph, Deinterlace1080p, kDeinterlace, kFullHD)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK_CAPTURE(PlainLibavfilter, Deinterlace1080p, kDeinterlace, kFullHD)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK_CAPTURE(OurGraph, TurnRight1080p, kTurnRight, kFullHD)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK_CAPTURE(PlainLibavfilter, TurnRight1080p, kTurnRight, kFullHD)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK_CAPTURE(OurGraph, Turn1801080p, kTurn180, kFullHD)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK_CAPTURE(PlainLibavfilter, Turn1801080p, kTurn180, kFullHD)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime();

}  // namespace

BENCHMARK_CAPTURE(OurGraph, Turn180Tiny, kTurn180, kTiny)->ArgName("threads")->Arg(1);
BENCHMARK_CAPTURE(PlainLibavfilter, Turn180Tiny, kTurn180, kTiny)->ArgName("threads")->Arg(1);
