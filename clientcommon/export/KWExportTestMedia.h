#pragma once
// For tests and benchmarks of the export writers: camera-like streams made with libavcodec, the
// frame forms servers deliver them in, and readers of written files through libavformat and the
// ffprobe/ffmpeg programs.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "clientcommon/export/KWBaseAVWriter.h"
#include "clientcommon/media/KWPrivacyMasks.h"
#include "clientcommon/media/KWVideoFormats.h"
#include "clientcommon/media/KWVideoFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace kw::exporttest {

// An exported audio source entry as the writers read it.
inline TKWExportSubDeviceData AudioSource(const TGUID& AID, const std::string& ADisplayName) {
    TKWExportSubDeviceData entry;
    entry.SubDeviceID = AID;
    entry.Category = "AudioSource";
    entry.DisplayName = ADisplayName;
    entry.Enabled = true;
    return entry;
}

struct TEncodedPacket {
    std::vector<uint8_t> Bytes;
    bool Key = false;
    int64_t Pts = 0;  // in frames
};

// Feeds AFrames pictures or sample blocks (AFill(frame, index) fills each) through the opened
// encoder AContext, flushes it, and hands every packet to AOnPacket; frees context and frame.
template <class TFill, class TOnPacket>
void RunEncoder(AVCodecContext* AContext, AVFrame* AFrame, int AFrames, TFill AFill, TOnPacket AOnPacket) {
    AVPacket* p = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(AContext, p) == 0) {
            AOnPacket(p);
            av_packet_unref(p);
        }
    };
    for (int i = 0; i < AFrames; ++i) {
        av_frame_make_writable(AFrame);
        AFill(AFrame, i);
        avcodec_send_frame(AContext, AFrame);
        drain();
    }
    avcodec_send_frame(AContext, nullptr);
    drain();
    av_packet_free(&p);
    av_frame_free(&AFrame);
    avcodec_free_context(&AContext);
}

// N frames of a moving pattern as Annex-B packets of the encoder ("libx264", "libx265",
// "mpeg4", ...), in decoding order; ABitRate (bit/s, 0: the encoder's default) asks the encoder
// for that average rate.
inline std::vector<TEncodedPacket> EncodeVideo(const char* AEncoder, int AWidth, int AHeight, int AFrames,
                                               int ABFrames = 0, int AGop = 12, int64_t ABitRate = 0) {
    const AVCodec* codec = avcodec_find_encoder_by_name(AEncoder);
    if (!codec) throw std::runtime_error(std::string("no encoder ") + AEncoder);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = AWidth;
    c->height = AHeight;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = AGop;
    c->max_b_frames = ABFrames;
    c->thread_count = 1;
    if (ABitRate > 0) {
        c->bit_rate = ABitRate;
        c->rc_max_rate = ABitRate;
        c->rc_buffer_size = static_cast<int>(ABitRate);
    }
    if (std::strcmp(AEncoder, "libx264") == 0) {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "x264-params", ABFrames ? "bframes=2:b-pyramid=0:log=-1" : "log=-1", 0);
    } else if (std::strcmp(AEncoder, "libx265") == 0) {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        std::string params = "log-level=none:bframes=" + std::to_string(ABFrames);
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("encoder does not open");
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = AWidth;
    f->height = AHeight;
    av_frame_get_buffer(f, 0);
    std::vector<TEncodedPacket> out;
    RunEncoder(c, f, AFrames, [&](AVFrame* F, int I) {
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x) F->data[0][y * F->linesize[0] + x] = uint8_t(x + y + I * 3);
        for (int y = 0; y < AHeight / 2; ++y)
            for (int x = 0; x < AWidth / 2; ++x) {
                F->data[1][y * F->linesize[1] + x] = uint8_t(128 + y + I * 2);
                F->data[2][y * F->linesize[2] + x] = uint8_t(64 + x + I * 5);
            }
        F->pts = I;
    }, [&](const AVPacket* P) {
        out.push_back({std::vector<uint8_t>(P->data, P->data + P->size), (P->flags & AV_PKT_FLAG_KEY) != 0, P->pts});
    });
    return out;
}

// The "FRM" wrapper of a custom-format frame.
inline std::vector<uint8_t> WrapFRM(int32_t AFormat, int AWidth, int AHeight, const std::vector<uint8_t>& APayload) {
    std::vector<uint8_t> b(16, 0);
    std::memcpy(b.data(), "FRM", 3);
    b[3] = 1;
    std::memcpy(b.data() + 4, &AFormat, 4);
    uint16_t w = uint16_t(AWidth), h = uint16_t(AHeight);
    std::memcpy(b.data() + 8, &w, 2);
    std::memcpy(b.data() + 10, &h, 2);
    b.insert(b.end(), APayload.begin(), APayload.end());
    return b;
}

// A recorded H.264 picture of ACamera as playback loads it: APacket in the "FRM" wrapper, stamped
// AT0 plus 40 ms a picture, each picture referred to by the next (APrevious: the one before).
inline IKWVideoFramePtr LoadRecordedH264(const TGUID& ACamera, TUTCTime AT0, const TEncodedPacket& APacket, int AWidth,
                                         int AHeight, const IKWVideoFramePtr& APrevious) {
    IKWDataPtr item = CreateKWData();
    item->WriteUTCTime("TimeStamp", AT0 + APacket.Pts * 40);
    item->WriteString("FrameType", "Image");
    item->WriteBoolean("KeyFrame", APacket.Key);
    item->WriteBoolean("ReferenceFrame", true);
    const std::vector<uint8_t> block = WrapFRM(vfCustomVideoH264, AWidth, AHeight, APacket.Bytes);
    IKWMemPtr mem = CreateKWMem(int64_t(block.size()));
    std::memcpy(mem->GetPtr(), block.data(), block.size());
    item->WriteKWMem("Frame", mem);
    IKWVideoFramePtr frame;
    LoadPlaybackVideoFrame(ACamera, item, APacket.Key ? nullptr : APrevious, frame);
    return frame;
}

// A privacy zone of one rectangle from the top left corner to (AX, AY) in virtual units, as the
// camera manager hands out the zones a user may not see through.
inline TKWPrivacyMasks TopLeftZone(int32_t AX, int32_t AY) {
    IKWDataPtr entry = CreateKWData();
    entry->WriteString("Class", "AlarmDetectorPrivacyMask");
    IKWDataPtr area = entry->WriteKWData("Data")->WriteKWData("Zones")->AddKWData()->WriteKWData("Masks")->AddKWData();
    for (auto [x, y] : {std::pair{0, 0}, {AX, 0}, {AX, AY}, {0, AY}}) {
        IKWDataPtr point = area->AddKWData();
        point->WriteInteger("X", x);
        point->WriteInteger("Y", y);
    }
    return TKWPrivacyMasks(entry);
}

// A frame behind the system's own 112-byte frame header.
inline std::vector<uint8_t> WrapOwnHeader(uint16_t AFormat, int AWidth, int AHeight, const std::vector<uint8_t>& APayload) {
    std::vector<uint8_t> b(112, 0);
    uint32_t total = uint32_t(112 + APayload.size()), headerSize = 112, w = uint32_t(AWidth), h = uint32_t(AHeight);
    std::memcpy(b.data() + 4, &total, 4);
    std::memcpy(b.data() + 8, &headerSize, 4);
    std::memcpy(b.data() + 24, &AFormat, 2);
    std::memcpy(b.data() + 32, &w, 4);
    std::memcpy(b.data() + 36, &h, 4);
    b.insert(b.end(), APayload.begin(), APayload.end());
    return b;
}

// Output (stdout and stderr) and exit status of a shell command.
struct TRunResult {
    int Status = -1;
    std::string Output;
};
inline TRunResult RunCommand(const std::string& ACommand) {
    TRunResult r;
    std::FILE* p = ::popen((ACommand + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
    r.Status = ::pclose(p);
    return r;
}

inline std::string Quote(const std::string& S) {
    std::string q = "'";
    for (char c : S) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// ffprobe's stream fields ("0.codec_tag_string" -> "QZV1", ...); empty when ffprobe refused the file.
inline std::map<std::string, std::string> ProbeStreams(const std::string& AFile) {
    std::map<std::string, std::string> m;
    TRunResult r = RunCommand("ffprobe -v error -show_streams -of flat " + Quote(AFile));
    if (r.Status != 0) return m;
    std::istringstream in(r.Output);
    std::string line;
    while (std::getline(in, line)) {
        const std::string prefix = "streams.stream.";
        auto eq = line.find('=');
        if (line.rfind(prefix, 0) != 0 || eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        m[line.substr(prefix.size(), eq - prefix.size())] = v;
    }
    return m;
}

// Errors of a full decode by the ffmpeg program (empty: decoded cleanly).
inline std::string DecodeErrors(const std::string& AFile, const std::string& AOptions = "") {
    TRunResult r = RunCommand("ffmpeg -nostdin -v error -i " + Quote(AFile) + " " + AOptions + " -f null -");
    return r.Status == 0 ? r.Output : "status " + std::to_string(r.Status) + ": " + r.Output;
}

// The file's audio track AIndex decoded by the ffmpeg program (edit lists applied) as 16-bit
// mono samples at ARate; empty when it does not decode.
inline std::vector<int16_t> DecodedAudio(const std::string& AFile, int AIndex = 0, int ARate = 8000) {
    TRunResult r = RunCommand("ffmpeg -nostdin -v quiet -i " + Quote(AFile) + " -map 0:a:" + std::to_string(AIndex) +
                              " -f s16le -ac 1 -ar " + std::to_string(ARate) + " -");
    if (r.Status != 0) return {};
    std::vector<int16_t> pcm(r.Output.size() / 2);
    std::memcpy(pcm.data(), r.Output.data(), pcm.size() * 2);
    return pcm;
}

// Index of the first sample whose magnitude passes AThreshold; -1 when none does.
inline int64_t FirstLoudSample(const std::vector<int16_t>& APcm, int AThreshold = 2000) {
    for (size_t i = 0; i < APcm.size(); ++i)
        if (std::abs(int(APcm[i])) > AThreshold) return int64_t(i);
    return -1;
}

struct TReadPacket {
    int Stream = 0;
    int64_t Pts = 0, Dts = 0;
    bool Key = false;
    std::vector<uint8_t> Data;
};
struct TReadFile {
    bool Ok = false;
    std::vector<AVRational> TimeBases;
    std::vector<std::vector<uint8_t>> Extradata;
    std::vector<TReadPacket> Packets;
};
// Every packet of the file as libavformat's demuxer reads it.
inline TReadFile ReadFile(const std::string& AFile) {
    TReadFile r;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, AFile.c_str(), nullptr, nullptr) < 0) return r;
    avformat_find_stream_info(ctx, nullptr);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        r.TimeBases.push_back(ctx->streams[i]->time_base);
        auto* par = ctx->streams[i]->codecpar;
        r.Extradata.emplace_back(par->extradata, par->extradata + par->extradata_size);
    }
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(ctx, p) >= 0) {
        r.Packets.push_back({p->stream_index, p->pts, p->dts, (p->flags & AV_PKT_FLAG_KEY) != 0,
                             std::vector<uint8_t>(p->data, p->data + p->size)});
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&ctx);
    r.Ok = true;
    return r;
}

// A scratch folder removed at the end of the test.
class TScratchDir {
public:
    TScratchDir() {
        char tmpl[] = "/tmp/kwexport-XXXXXX";
        FPath = ::mkdtemp(tmpl);
    }
    ~TScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    std::string File(const std::string& AName) const { return FPath + "/" + AName; }
    // Names in the folder (temporary files included).
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (auto& e : std::filesystem::recursive_directory_iterator(FPath)) n.push_back(e.path().filename().string());
        return n;
    }

private:
    std::string FPath;
};

}  // namespace kw::exporttest
