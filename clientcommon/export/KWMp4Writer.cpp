#include "clientcommon/export/KWMp4Writer.h"

#include <cstring>

#include "clientcommon/media/KWVideoFormats.h"
#include "platform/WinDebug.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kw {

namespace {

// The picture size and the decoder's reorder depth, learnt by decoding the key frame.
struct TStreamProbe {
    int Width = 0, Height = 0, ReorderDelay = 0;
};

TStreamProbe ProbeKeyFrame(AVCodecID ACodec, const uint8_t* AData, size_t ASize) {
    TStreamProbe r;
    const AVCodec* dec = avcodec_find_decoder(ACodec);
    if (!dec || ASize == 0 || ASize > INT32_MAX / 2) return r;
    TAVCodecContextPtr c(avcodec_alloc_context3(dec));
    TAVPacketPtr pkt(av_packet_alloc());
    TAVFramePtr frame(av_frame_alloc());
    if (!c || !pkt || !frame) return r;
    c->thread_count = 1;
    if (avcodec_open2(c.get(), dec, nullptr) < 0 || av_new_packet(pkt.get(), int(ASize)) < 0) return r;
    std::memcpy(pkt->data, AData, ASize);
    if (avcodec_send_packet(c.get(), pkt.get()) < 0) return r;
    int got = avcodec_receive_frame(c.get(), frame.get());
    if (got != 0) {
        avcodec_send_packet(c.get(), nullptr);
        got = avcodec_receive_frame(c.get(), frame.get());
    }
    if (got == 0) {
        r.Width = frame->width;
        r.Height = frame->height;
        r.ReorderDelay = std::clamp(c->has_b_frames, 0, 16);
    }
    return r;
}

}  // namespace

std::vector<TKWNALUnit> SplitNALUnits(const uint8_t* AData, size_t ASize, bool AHEVC) {
    std::vector<TKWNALUnit> units;
    size_t p = 0;
    while (p + 4 < ASize) {
        if (AData[p + 1] != 0) {
            p += 2;
        } else if (AData[p] != 0 || AData[p + 2] != 1) {
            p += 1;
        } else {
            if (!units.empty()) units.back().Size = p - units.back().Start;
            int type = AHEVC ? (AData[p + 3] >> 1) & 0x3F : AData[p + 3] & 0x1F;
            units.push_back({type, p, 0});
            p += 4;
        }
    }
    if (!units.empty()) units.back().Size = ASize - units.back().Start;
    return units;
}

TKWMp4Writer::TKWMp4Writer(const std::string& AFileName, int32_t AFPS, int32_t AFixFPSExport,
                           std::vector<TKWExportSubDeviceData> AAudioData, const TKWAudioInitFrames& AAudioInitFrames)
    : TKWBaseVideoWriter(AFileName, AFPS, AFixFPSExport),
      FAudioWriter(std::make_unique<TKWMPAAudioFileCreator>(AFileName, std::move(AAudioData), AAudioInitFrames, true)) {}

TKWMp4Writer::~TKWMp4Writer() { Close(); }

bool TKWMp4Writer::IsAcceptedVideoFormat(int32_t AVideoFormat) {
    return AVideoFormat == vfCustomVideoH264 || AVideoFormat == vfPrentilH264 ||
           AVideoFormat == vfH264_ || AVideoFormat == vfCustomVideoH265;
}

int64_t TKWMp4Writer::GetFileSize() { return FFileSize + FAudioWriter->GetFileSize(); }

bool TKWMp4Writer::CompareVideoResolution(int32_t AWidth, int32_t AHeight) {
    if (!FVideoStream || FWidth == -1 || FHeight == -1) return true;
    return AWidth == FWidth && AHeight == FHeight;
}

TKWExportResult TKWMp4Writer::AddAudioFrame(const TGUID& AAudioSourceID, const TKWExportAudioFrames& AAudioFrames,
                                            TUTCTime AExportStart, TUTCTime AExportEnd) {
    if (FFixFPSExport > 0) return erOk;
    return FAudioWriter->AddAudioFrame(AAudioSourceID, AAudioFrames, AExportStart, AExportEnd);
}

bool TKWMp4Writer::InitFile(int32_t ACodecID, int32_t AWidth, int32_t AHeight) {
    const AVOutputFormat* fmt = av_guess_format("mp4", nullptr, nullptr);
    if (!fmt) {
        OutputDebugString("MP4 Export. Guess format error.");
        return false;
    }
    if (avformat_alloc_output_context2(&FTargetContext, fmt, nullptr, TempFileName().c_str()) < 0 || !FTargetContext) {
        OutputDebugString("MP4 Export. AVFormatContext alloc error.");
        return false;
    }
    FWidth = AWidth;
    FHeight = AHeight;
    FVideoStream = avformat_new_stream(FTargetContext, nullptr);
    if (!FVideoStream) {
        OutputDebugString("MP4 Export. Cannot create new stream.");
        CloseFile(false);
        return false;
    }
    AVCodecParameters* par = FVideoStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AVCodecID(ACodecID);
    par->width = AWidth;
    par->height = AHeight;
    FVideoStream->time_base = AVRational{1, 1000};
    std::vector<uint8_t> extra = FVPS;
    extra.insert(extra.end(), FSPS.begin(), FSPS.end());
    extra.insert(extra.end(), FPPS.begin(), FPPS.end());
    if (!extra.empty()) {
        par->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) {
            CloseFile(false);
            return false;
        }
        std::memcpy(par->extradata, extra.data(), extra.size());
        par->extradata_size = int(extra.size());
    }
    FAudioWriter->CreateAudioStreams(FTargetContext, fmt->flags);
    if (!ForceTargetDirectory() || avio_open(&FTargetContext->pb, TempFileName().c_str(), AVIO_FLAG_WRITE) < 0) {
        OutputDebugString("MP4 Export. Cannot create output file.");
        CloseFile(false);
        return false;
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "video_track_timescale", "1000", 0);
    int r = avformat_write_header(FTargetContext, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        OutputDebugString("MP4 Export. Cannot write the file header.");
        CloseFile(false);
        return false;
    }
    FHeaderWritten = true;
    return true;
}

TKWExportResult TKWMp4Writer::CloseFile(bool AKeep) {
    if (!FTargetContext) return erOk;
    bool hadIO = FTargetContext->pb != nullptr;
    bool ok = true;
    if (hadIO) {
        if (FHeaderWritten && AKeep) ok = av_write_trailer(FTargetContext) >= 0;
        ok = avio_closep(&FTargetContext->pb) >= 0 && ok;
    }
    FAudioWriter->Discard();  // its tracks belong to this context
    avformat_free_context(FTargetContext);
    FTargetContext = nullptr;
    FVideoStream = nullptr;
    FHeaderWritten = false;
    if (!hadIO) return erOk;
    if (AKeep && ok) return CommitTempFile();
    RemoveTempFile();
    return ok ? erOk : erFail;
}

TKWExportResult TKWMp4Writer::Close() { return CloseFile(FHeaderWritten && FDataReceived); }

void TKWMp4Writer::Discard() { CloseFile(false); }

int64_t TKWMp4Writer::PacketPosition(TUTCTime AImageTime) {
    const double unitsPerSecond = av_q2d(av_inv_q(FVideoStream->time_base));
    if (FReorderDelay == 0 || FFixFPSExport > 0) return VideoPacketPosition(AImageTime, unitsPerSecond);
    // Reordered frames keep their own presentation times; only a time that is already taken
    // (or lies before the origin) moves behind the latest one.
    if (FFirstPacket == 0) FFirstPacket = AImageTime;
    int64_t pos = RoundHalfEven(double(AImageTime - FFirstPacket) * unitsPerSecond / 1000.0);
    if (pos < 0 || FRecentPts.count(pos)) pos = FMaxPts + 1;
    FRecentPts.insert(pos);
    if (FRecentPts.size() > 64) FRecentPts.erase(FRecentPts.begin());
    FVideoLastPacketPos = pos;
    FVideoLastPacketTime = AImageTime;
    return pos;
}

int TKWMp4Writer::WritePacket(const uint8_t* AData, size_t ASize, int64_t APts, bool AKey) {
    int64_t dts = APts;
    if (FReorderDelay > 0) {
        // Decoding time of packet i = the (i - delay)-th smallest presentation time; the first
        // `delay` packets count back from the first one by the frame duration.
        FPendingPts.push(APts);
        if (FPacketIndex < FReorderDelay) {
            int64_t frame = std::max<int64_t>(1, RoundHalfEven(1000.0 / std::max(FFPS, 1)));
            if (FPacketIndex == 0) FFirstPts = APts;
            dts = FFirstPts - (FReorderDelay - FPacketIndex) * frame;
        } else {
            dts = FPendingPts.top();
            FPendingPts.pop();
        }
        if (dts <= FLastDts) dts = FLastDts + 1;
        if (dts > APts) APts = dts;  // never presented before it is decoded
    }
    ++FPacketIndex;
    FLastDts = dts;
    FMaxPts = std::max(FMaxPts, APts);
    TAVPacketPtr pkt(av_packet_alloc());
    if (!pkt) return AVERROR(ENOMEM);
    // The packet only borrows the frame's bytes: the muxer copies what it keeps.
    pkt->data = const_cast<uint8_t*>(AData);
    pkt->size = int(ASize);
    pkt->pts = APts;
    pkt->dts = dts;
    pkt->duration = FLastPts >= 0 && APts > FLastPts ? APts - FLastPts : 0;
    FLastPts = APts;
    if (AKey) pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->stream_index = FVideoStream->index;
    return av_write_frame(FTargetContext, pkt.get());
}

TKWExportResult TKWMp4Writer::AddFrame(const TKWExportVideoFrame& AVideoFrame,
                                       const std::vector<TKWExportVideoFrame>* AFramesForDecode) {
    if (FInitFileFailed) return erCannotCreateFile;
    if (!IsAcceptedVideoFormat(AVideoFrame.VideoFormat)) {
        OutputDebugString("MP4 Export. Unsupported video format: " + std::to_string(AVideoFrame.VideoFormat));
        return erSourceFormatInvalid;
    }
    if (!FFirstKeyReceived && !AVideoFrame.KeyFrame) return erOk;
    if (FFirstKeyReceived && AFramesForDecode) {
        for (const auto& f : *AFramesForDecode) {
            TKWExportResult r = AddFrame(f, nullptr);
            if (r != erOk) return r;
        }
    }
    FFirstKeyReceived = true;
    TKWPayload payload = UnpackVideoPayload(AVideoFrame);
    if (AVideoFrame.VideoFormat == vfPrentilH264 && payload.Size >= 4) {
        // Two field pictures behind their length: together they are the frame's access unit.
        payload.Data += 4;
        payload.Size -= 4;
    }
    if (payload.Size == 0 || payload.Size > INT32_MAX / 2) return erFail;
    const bool hevc = AVideoFrame.VideoFormat == vfCustomVideoH265;
    if (!FTargetContext) {
        for (const auto& u : SplitNALUnits(payload.Data, payload.Size, hevc)) {
            std::vector<uint8_t> bytes(payload.Data + u.Start, payload.Data + u.Start + u.Size);
            if (hevc ? u.Type == 32 : false) FVPS = std::move(bytes);
            else if (u.Type == (hevc ? 33 : 7)) FSPS = std::move(bytes);
            else if (u.Type == (hevc ? 34 : 8)) FPPS = std::move(bytes);
        }
        const AVCodecID codec = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        TStreamProbe probe = ProbeKeyFrame(codec, payload.Data, payload.Size);
        if (probe.Width <= 0 || probe.Height <= 0) return erOk;
        FReorderDelay = probe.ReorderDelay;
        FInitFileFailed = !InitFile(codec, probe.Width, probe.Height);
        if (FInitFileFailed) {
            OutputDebugString("MP4 Export. Cannot create the file.");
            return erCannotCreateFile;
        }
        if (FFixFPSExport <= 0) {
            FFirstPacket = AVideoFrame.ImageTime;
            FAudioWriter->SetTimeOrigin(FFirstPacket);
        }
    }
    TKWExportResult result = erOk;
    int r = WritePacket(payload.Data, payload.Size, PacketPosition(AVideoFrame.ImageTime), AVideoFrame.KeyFrame);
    if (r < 0) {
        OutputDebugString("TKWMp4Writer.AddFrame failed with " + std::to_string(r));
        result = erFail;
    } else {
        FFileSize += int64_t(payload.Size);
        FDataReceived = true;
    }
    ++FFrameCount;
    return result;
}

}  // namespace kw
