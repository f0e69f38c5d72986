// The export writers on one camera-like H.264 stream (1280 x 720, 250 frames, libx264), side by
// side with the outside references on the same bytes. Counter: MB/s of frame payload written.
//
// - MP4 passthrough (TKWMp4Writer, frames in the "FRM" wrapper) against libavformat's mp4 muxer
//   fed directly with the same packets, parameter sets and options (what our writer adds is its
//   own per-frame work), also paired call by call, and against the ffmpeg program copying the same Annex-B stream into mp4
//   ("-c copy", process start and stream parsing included).
// - AVI of framed own-codec records (TKWAviWriter) against writing the same framed records with
//   plain fwrite through a buffer of the same size (the floor for any container).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "clientcommon/export/KWAviWriter.h"
#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/export/KWMp4Writer.h"
#include "bench/paired_bench.h"

namespace {

using namespace kw;
using namespace kw::exporttest;

constexpr int kWidth = 1280, kHeight = 720, kFrames = 250;
constexpr TUTCTime kT0 = 13'400'000'000'000;

struct TInput {
    int Width = kWidth, Height = kHeight;
    std::vector<TEncodedPacket> Packets;
    std::vector<TKWExportVideoFrame> Frames;
    std::vector<uint8_t> Extradata;  // SPS and PPS of the first key frame, Annex-B
    int64_t PayloadBytes = 0;
    std::string Dir;
    std::string AnnexB;  // the stream as a raw .h264 file
};

// A clip of kFrames (10 s at 25 fps) of AWidth x AHeight; ABitRate: the rate asked of the
// encoder (0: its default).
TInput MakeInput(int AWidth, int AHeight, int64_t ABitRate) {
    TInput r;
    r.Width = AWidth;
    r.Height = AHeight;
    r.Packets = EncodeVideo("libx264", AWidth, AHeight, kFrames, 0, 50, ABitRate);
    for (auto& p : r.Packets) {
        r.Frames.push_back({0x8002, p.Key, kT0 + p.Pts * 40, WrapFRM(0x8002, AWidth, AHeight, p.Bytes)});
        r.PayloadBytes += int64_t(p.Bytes.size());
    }
    const auto& key = r.Packets[0].Bytes;
    for (auto& u : SplitNALUnits(key.data(), key.size(), false))
        if (u.Type == 7 || u.Type == 8) r.Extradata.insert(r.Extradata.end(), key.begin() + u.Start, key.begin() + u.Start + u.Size);
    char tmpl[] = "/tmp/kwexport-bench-XXXXXX";
    r.Dir = ::mkdtemp(tmpl);
    r.AnnexB = r.Dir + "/in.h264";
    std::FILE* f = std::fopen(r.AnnexB.c_str(), "wb");
    for (auto& p : r.Packets) std::fwrite(p.Bytes.data(), 1, p.Bytes.size(), f);
    std::fclose(f);
    return r;
}

const TInput& Input() {
    static TInput in = MakeInput(kWidth, kHeight, 0);
    return in;
}

void SetRate(benchmark::State& state, int64_t ABytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * ABytes);
}

void BM_Mp4Passthrough(benchmark::State& state) {
    const TInput& in = Input();
    const std::string target = in.Dir + "/ours.mp4";
    for (auto _ : state) {
        TKWMp4Writer w(target, 25, 0, {}, {});
        for (auto& f : in.Frames)
            if (w.AddFrame(f, nullptr) != erOk) state.SkipWithError("write failed");
        w.Close();
    }
    SetRate(state, in.PayloadBytes);
}
BENCHMARK(BM_Mp4Passthrough)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: libavformat's mp4 muxer fed directly with our writer's packets, the same parameter
// sets as the track's configuration and the same options (the 1000 Hz video time scale): what
// the writer adds is its own per-frame work. False when a step failed.
bool MuxDirect(const TInput& in, const std::string& target) {
    AVFormatContext* ctx = nullptr;
    avformat_alloc_output_context2(&ctx, nullptr, "mp4", target.c_str());
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = in.Width;
    st->codecpar->height = in.Height;
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(in.Extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(st->codecpar->extradata, in.Extradata.data(), in.Extradata.size());
    st->codecpar->extradata_size = int(in.Extradata.size());
    st->time_base = {1, 1000};
    bool ok = avio_open(&ctx->pb, target.c_str(), AVIO_FLAG_WRITE) >= 0;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "video_track_timescale", "1000", 0);
    ok = ok && avformat_write_header(ctx, &opts) >= 0;
    av_dict_free(&opts);
    AVPacket* pkt = av_packet_alloc();
    for (auto& p : in.Packets) {
        pkt->data = const_cast<uint8_t*>(p.Bytes.data());
        pkt->size = int(p.Bytes.size());
        pkt->pts = pkt->dts = p.Pts * 40;
        pkt->duration = 40;
        pkt->flags = p.Key ? AV_PKT_FLAG_KEY : 0;
        pkt->stream_index = 0;
        ok = ok && av_write_frame(ctx, pkt) >= 0;
    }
    av_packet_free(&pkt);
    ok = ok && av_write_trailer(ctx) >= 0;
    avio_closep(&ctx->pb);
    avformat_free_context(ctx);
    return ok;
}

void BM_Mp4LibavformatDirect(benchmark::State& state) {
    const TInput& in = Input();
    const std::string target = in.Dir + "/lavf.mp4";
    for (auto _ : state)
        if (!MuxDirect(in, target)) state.SkipWithError("mux failed");
    SetRate(state, in.PayloadBytes);
}
BENCHMARK(BM_Mp4LibavformatDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours and the direct mux alternating call by call (vs_peer: the mux's median time over ours).
// The writer learns the picture size and reorder depth from the parameter sets, as the peer is
// simply told them. Each call writes a new file on both sides, its last one removed first:
// replacing a file (ours renames its part over it, the peer truncates it) makes ext4 write the
// new one out at once, a cost of the file system, not of muxing.
void Mp4PassthroughPaired(benchmark::State& state, const TInput& in) {
    const std::string ours = in.Dir + "/ours-paired.mp4", peer = in.Dir + "/lavf-paired.mp4";
    bool failed = false;
    kwbench::Paired(
        state,
        [&] {
            std::remove(ours.c_str());
            TKWMp4Writer w(ours, 25, 0, {}, {});
            for (auto& f : in.Frames) failed = failed || w.AddFrame(f, nullptr) != erOk;
            failed = failed || w.Close() != erOk;
        },
        [&] {
            std::remove(peer.c_str());
            failed = failed || !MuxDirect(in, peer);
        });
    if (failed) state.SkipWithError("write failed");
    SetRate(state, in.PayloadBytes);
    state.counters["Mbit_per_s"] = static_cast<double>(in.PayloadBytes) * 8 / (kFrames / 25.0) / 1e6;
}

void BM_Mp4PassthroughPaired(benchmark::State& state) { Mp4PassthroughPaired(state, Input()); }
BENCHMARK(BM_Mp4PassthroughPaired)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The same pairing on a 10 s 1080p clip at a camera's rates: state.range(0) Mbit/s asked of the
// encoder ("Mbit_per_s": what the clip has).
void BM_Mp4Passthrough1080pPaired(benchmark::State& state) {
    static std::map<int64_t, TInput> clips;
    auto it = clips.find(state.range(0));
    if (it == clips.end()) it = clips.emplace(state.range(0), MakeInput(1920, 1080, state.range(0) * 1'000'000)).first;
    Mp4PassthroughPaired(state, it->second);
}
BENCHMARK(BM_Mp4Passthrough1080pPaired)->Arg(20)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

void BM_Mp4FfmpegCopy(benchmark::State& state) {
    const TInput& in = Input();
    const std::string cmd = "ffmpeg -nostdin -v error -y -r 25 -f h264 -i " + Quote(in.AnnexB) +
                            " -c copy -video_track_timescale 1000 " + Quote(in.Dir + "/ffmpeg.mp4");
    for (auto _ : state)
        if (RunCommand(cmd).Status != 0) state.SkipWithError("ffmpeg failed");
    SetRate(state, in.PayloadBytes);
}
BENCHMARK(BM_Mp4FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

IKWDataPtr RecordOf(const TKWExportVideoFrame& AFrame, int AIndex) {
    IKWDataPtr r = CreateKWData();
    r->WriteInteger("FrameIndex", AIndex);
    r->WriteString("FrameType", "Image");
    r->WriteBoolean("KeyFrame", AFrame.KeyFrame);
    r->WriteUTCTime("ImageTime", AFrame.ImageTime);
    r->WriteRawData("Frame", AFrame.Data);
    return r;
}

const std::vector<IKWDataPtr>& Records() {
    static std::vector<IKWDataPtr> r = [] {
        std::vector<IKWDataPtr> v;
        int i = 0;
        for (auto& f : Input().Frames) v.push_back(RecordOf(f, i++));
        return v;
    }();
    return r;
}

void BM_AviRecords(benchmark::State& state) {
    const TInput& in = Input();
    const auto& records = Records();
    const std::string target = in.Dir + "/ours.avi";
    TKWAviCompressOptions o;
    o.fccHandler = KWSystemCodecFourCC;
    for (auto _ : state) {
        TKWAviWriter w(target, 25, 0, &o, {});
        for (size_t i = 0; i < records.size(); ++i)
            if (w.AddFrame(records[i], kWidth, kHeight, in.Frames[i].KeyFrame) != erOk) state.SkipWithError("write failed");
        w.Close();
    }
    SetRate(state, in.PayloadBytes);
}
BENCHMARK(BM_AviRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AviRecordsPlainFwrite(benchmark::State& state) {
    const TInput& in = Input();
    const auto& records = Records();
    const std::string target = in.Dir + "/plain.bin";
    for (auto _ : state) {
        std::FILE* f = std::fopen(target.c_str(), "wb");
        std::vector<char> buffer(1 << 20);  // as much buffering as the AVI writer has
        std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
        for (size_t i = 0; i < records.size(); ++i) {
            auto sample = TKWAviWriter::FrameRecord(records[i], in.Frames[i].KeyFrame);
            std::fwrite(sample.data(), 1, sample.size(), f);
        }
        std::fclose(f);
    }
    SetRate(state, in.PayloadBytes);
}
BENCHMARK(BM_AviRecordsPlainFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
