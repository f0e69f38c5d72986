#pragma once
// For the export benchmarks: the outside peer (libavformat's mp4 or avi muxer fed packets from
// memory) and the paired run that reports recorded minutes exported per wall-clock second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/paired_bench.h"
#include "clientcommon/export/KWAviWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kwbench {

struct TPeerPacket {
    const std::vector<uint8_t>* Bytes = nullptr;
    int64_t Pts = 0, Duration = 0;
    bool Key = false;
};

// An mp4 file of H.264 packets (times in ms, AExtradata the parameter sets), or an avi file of
// samples under the system codec's FourCC (times in frames).
inline void MuxPeer(bool AMp4, const std::string& ATarget, int AWidth, int AHeight, int AFps,
                    const std::vector<uint8_t>& AExtradata, const std::vector<TPeerPacket>& APackets) {
    AVFormatContext* ctx = nullptr;
    avformat_alloc_output_context2(&ctx, nullptr, AMp4 ? "mp4" : "avi", ATarget.c_str());
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->width = AWidth;
    st->codecpar->height = AHeight;
    if (AMp4) {
        st->codecpar->codec_id = AV_CODEC_ID_H264;
        st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(AExtradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(st->codecpar->extradata, AExtradata.data(), AExtradata.size());
        st->codecpar->extradata_size = int(AExtradata.size());
        st->time_base = {1, 1000};
    } else {
        st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        st->codecpar->codec_tag = kw::KWSystemCodecFourCC;
        st->time_base = {1, AFps};
    }
    avio_open(&ctx->pb, ATarget.c_str(), AVIO_FLAG_WRITE);
    AVDictionary* opts = nullptr;
    if (AMp4) av_dict_set(&opts, "video_track_timescale", "1000", 0);
    if (avformat_write_header(ctx, &opts) < 0) throw std::runtime_error("header failed");
    av_dict_free(&opts);
    AVPacket* pkt = av_packet_alloc();
    for (const auto& p : APackets) {
        pkt->data = const_cast<uint8_t*>(p.Bytes->data());
        pkt->size = int(p.Bytes->size());
        pkt->pts = pkt->dts = p.Pts;
        pkt->duration = p.Duration;
        pkt->flags = p.Key ? AV_PKT_FLAG_KEY : 0;
        pkt->stream_index = 0;
        if (av_write_frame(ctx, pkt) < 0) throw std::runtime_error("write failed");
    }
    av_packet_free(&pkt);
    av_write_trailer(ctx);
    avio_closep(&ctx->pb);
    avformat_free_context(ctx);
}

// Ours against the peer (Paired), with "rec_min_per_s": AMinutes over our median time.
inline void PairedExport(benchmark::State& state, int AMinutes, const std::function<void()>& AOurs,
                         const std::function<void()>& APeer) {
    av_log_set_level(AV_LOG_ERROR);
    try {
        Paired(state, AOurs, APeer);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double oursSeconds = state.counters["ours_ms"] / 1000.0;
    state.counters["rec_min_per_s"] = oursSeconds > 0 ? AMinutes / oursSeconds : 0;
}

}  // namespace kwbench
