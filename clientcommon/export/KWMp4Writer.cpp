#include "clientcommon/export/KWMp4Writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "clientcommon/media/KWVideoFormats.h"
#include "platform/WinDebug.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kw {

namespace {

// Bits of a parameter-set unit after its header, the emulation-prevention bytes taken out.
class TBitReader {
public:
    TBitReader(const uint8_t* AData, size_t ASize) {
        FBytes.reserve(ASize);
        int zeros = 0;
        for (size_t i = 0; i < ASize; ++i) {
            if (zeros >= 2 && AData[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = AData[i] == 0 ? zeros + 1 : 0;
            FBytes.push_back(AData[i]);
        }
    }
    bool Failed() const { return FFailed; }
    void Fail() { FFailed = true; }
    uint32_t Bits(int ACount) {
        uint32_t v = 0;
        for (int i = 0; i < ACount; ++i) v = v << 1 | Bit();
        return v;
    }
    uint32_t Bit() {
        if (FPos >= FBytes.size() * 8) {
            FFailed = true;
            return 0;
        }
        uint32_t b = (FBytes[FPos / 8] >> (7 - FPos % 8)) & 1;
        ++FPos;
        return b;
    }
    void Skip(size_t ACount) {
        FPos += ACount;
        if (FPos > FBytes.size() * 8) FFailed = true;
    }
    // Exp-Golomb codes; a value past 32 bits marks the unit as failed.
    uint32_t UE() {
        int zeros = 0;
        while (!FFailed && Bit() == 0)
            if (++zeros > 31) FFailed = true;
        if (FFailed) return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + Bits(zeros));
    }
    int32_t SE() {
        uint32_t v = UE();
        return v & 1 ? int32_t((v + 1) / 2) : -int32_t(v / 2);
    }

private:
    std::vector<uint8_t> FBytes;
    size_t FPos = 0;
    bool FFailed = false;
};

void SkipH264ScalingList(TBitReader& R, int ASize) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < ASize && !R.Failed(); ++j) {
        if (next != 0) next = (last + R.SE() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void SkipH264HRD(TBitReader& R) {
    const uint32_t count = R.UE() + 1;
    if (count > 32) return R.Fail();
    R.Skip(8);
    for (uint32_t i = 0; i < count && !R.Failed(); ++i) {
        R.UE();
        R.UE();
        R.Bit();
    }
    R.Skip(20);
}

// The reordering depth an H.264 sequence declares (its bitstream restriction's
// max_num_reorder_frames), 0 when it declares none, as a decoder starts with; -1 when the
// unit does not parse. ASPS starts after the unit's one-byte header.
int H264ReorderDepth(const uint8_t* ASPS, size_t ASize) {
    TBitReader r(ASPS, ASize);
    const uint32_t profile = r.Bits(8);
    r.Skip(16);  // constraint flags, level
    r.UE();      // sps id
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135) {
        const uint32_t chroma = r.UE();
        if (chroma == 3) r.Bit();
        r.UE();
        r.UE();
        r.Bit();
        if (r.Bit())
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !r.Failed(); ++i)
                if (r.Bit()) SkipH264ScalingList(r, i < 6 ? 16 : 64);
    }
    r.UE();  // log2_max_frame_num
    const uint32_t pocType = r.UE();
    if (pocType == 0) {
        r.UE();
    } else if (pocType == 1) {
        r.Bit();
        r.SE();
        r.SE();
        const uint32_t cycle = r.UE();
        if (cycle > 255) return -1;
        for (uint32_t i = 0; i < cycle; ++i) r.SE();
    }
    r.UE();  // max_num_ref_frames
    r.Bit();
    r.UE();
    r.UE();
    if (!r.Bit()) r.Bit();  // frame_mbs_only, else mb_adaptive_frame_field
    r.Bit();
    if (r.Bit())
        for (int i = 0; i < 4; ++i) r.UE();
    if (r.Failed()) return -1;
    if (!r.Bit()) return 0;  // no VUI
    if (r.Bit() && r.Bits(8) == 255) r.Skip(32);
    if (r.Bit()) r.Bit();
    if (r.Bit()) {
        r.Skip(4);
        if (r.Bit()) r.Skip(24);
    }
    if (r.Bit()) {
        r.UE();
        r.UE();
    }
    if (r.Bit()) r.Skip(65);
    const bool nalHRD = r.Bit();
    if (nalHRD) SkipH264HRD(r);
    const bool vclHRD = r.Bit();
    if (vclHRD) SkipH264HRD(r);
    if (nalHRD || vclHRD) r.Bit();
    r.Bit();  // pic_struct_present
    if (r.Failed()) return -1;
    if (!r.Bit()) return 0;
    r.Bit();
    for (int i = 0; i < 4; ++i) r.UE();
    const uint32_t reorder = r.UE();
    return r.Failed() ? -1 : int(std::min<uint32_t>(reorder, 16));
}

// The reordering depth of an HEVC sequence's highest sub-layer; -1 when the unit does not parse.
// ASPS starts after the unit's two-byte header.
int HEVCReorderDepth(const uint8_t* ASPS, size_t ASize) {
    TBitReader r(ASPS, ASize);
    r.Skip(4);
    const uint32_t subLayers = r.Bits(3);
    r.Bit();
    // profile_tier_level: the general part, the sub-layer flags and their parts.
    r.Skip(96);
    std::vector<bool> profilePresent(subLayers), levelPresent(subLayers);
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.Bit();
        levelPresent[i] = r.Bit();
    }
    if (subLayers > 0) r.Skip(2 * (8 - subLayers));
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) r.Skip(88);
        if (levelPresent[i]) r.Skip(8);
    }
    r.UE();  // sps id
    if (r.UE() == 3) r.Bit();
    r.UE();
    r.UE();
    if (r.Bit())
        for (int i = 0; i < 4; ++i) r.UE();
    r.UE();
    r.UE();
    r.UE();  // log2_max_pic_order_cnt_lsb_minus4
    const bool allLayers = r.Bit();
    uint32_t reorder = 0;
    for (uint32_t i = allLayers ? 0 : subLayers; i <= subLayers && !r.Failed(); ++i) {
        r.UE();
        reorder = r.UE();
        r.UE();
    }
    return r.Failed() ? -1 : int(std::min<uint32_t>(reorder, 16));
}

}  // namespace

TKWStreamParameters ReadStreamParameters(const uint8_t* AData, size_t ASize, bool AHEVC) {
    TKWStreamParameters p;
    if (!AData || ASize == 0 || ASize > INT32_MAX / 2) return p;
    int reorder = -1;
    for (const auto& u : SplitNALUnits(AData, ASize, AHEVC)) {
        const size_t header = 3 + (AHEVC ? 2 : 1);  // start code and unit header
        if (u.Type != (AHEVC ? 33 : 7) || u.Size <= header) continue;
        const uint8_t* body = AData + u.Start + header;
        reorder = AHEVC ? HEVCReorderDepth(body, u.Size - header) : H264ReorderDepth(body, u.Size - header);
    }
    if (reorder < 0) return p;
    // The size comes from FFmpeg's own parser of the stream, which reads the parameter sets
    // (cropping included) and the first slice header without decoding a picture.
    const AVCodecID codec = AHEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    std::unique_ptr<AVCodecParserContext, void (*)(AVCodecParserContext*)> parser(av_parser_init(codec), av_parser_close);
    TAVCodecContextPtr context(avcodec_alloc_context3(nullptr));
    if (!parser || !context) return p;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // The parser reads up to the padding behind the data.
    std::vector<uint8_t> padded(ASize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), AData, ASize);
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser.get(), context.get(), &out, &outSize, padded.data(), int(ASize), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (parser->width <= 0 || parser->height <= 0) return p;
    p.Width = parser->width;
    p.Height = parser->height;
    p.ReorderDelay = reorder;
    return p;
}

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
    TKWExportResult r = FAudioWriter->AddAudioFrame(AAudioSourceID, AAudioFrames, AExportStart, AExportEnd);
    // The last source whose format the file waited for: it opens now.
    if (r == erOk && !FTargetContext && !FHeldFrames.empty() && FAudioWriter->AllSourcesKnown()) r = WriteHeldFrames();
    return r;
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
        if (FHeaderWritten && AKeep) {
            // The audio tracks' last samples are recorded audio too.
            ok = FAudioWriter->FlushStreams() >= 0;
            ok = av_write_trailer(FTargetContext) >= 0 && ok;
            avio_flush(FTargetContext->pb);
            ok = FTargetContext->pb->error >= 0 && ok;
        }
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

TKWExportResult TKWMp4Writer::Close() {
    // Video that waited for audio that never came is written without it.
    WriteHeldFrames();
    return CloseFile(FHeaderWritten && FDataReceived);
}

void TKWMp4Writer::Discard() {
    FHeldFrames.clear();
    CloseFile(false);
}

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
    pkt->duration = FLastPts != INT64_MIN && APts > FLastPts ? APts - FLastPts : 0;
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
    if (!FFirstKeyReceived && !AVideoFrame.KeyFrame) {
        // A range that starts inside a group of pictures: the file starts at the key frame the
        // frame decodes from. The frames before it are stamped before the track's start, so
        // players decode them and show the range from the asked frame on.
        if (!AFramesForDecode) return erOk;
        auto key = std::find_if(AFramesForDecode->rbegin(), AFramesForDecode->rend(),
                                [](const TKWExportVideoFrame& F) { return F.KeyFrame; });
        if (key == AFramesForDecode->rend()) return erOk;
        const size_t first = size_t(AFramesForDecode->rend() - key) - 1;
        const size_t count = AFramesForDecode->size() - first;
        for (size_t i = first; i < AFramesForDecode->size(); ++i) {
            TKWExportResult r = WriteFrame((*AFramesForDecode)[i], AVideoFrame.ImageTime, int64_t(count - (i - first)));
            if (r != erOk) return r;
            if (!FTargetContext && FHeldFrames.empty()) return erOk;  // the key frame opened no file
        }
        return WriteFrame(AVideoFrame, AVideoFrame.ImageTime, 0);
    }
    if (FFirstKeyReceived && AFramesForDecode) {
        for (const auto& f : *AFramesForDecode) {
            TKWExportResult r = AddFrame(f, nullptr);
            if (r != erOk) return r;
        }
    }
    return WriteFrame(AVideoFrame, AVideoFrame.ImageTime, 0);
}

int64_t TKWMp4Writer::PreRollPosition(TUTCTime AImageTime, int64_t AFramesBefore) {
    const double unitsPerSecond = av_q2d(av_inv_q(FVideoStream->time_base));
    const int64_t frame = std::max<int64_t>(
        1, RoundHalfEven(unitsPerSecond / double(FFixFPSExport > 0 ? FFixFPSExport : std::max(FFPS, 1))));
    int64_t pos = FFixFPSExport > 0 ? -AFramesBefore * frame
                                    : RoundHalfEven(double(AImageTime - FFirstPacket) * unitsPerSecond / 1000.0);
    // Before the origin, one unit at least per frame still to come, and never running backwards.
    pos = std::min(pos, -AFramesBefore);
    if (FPreRollLast != INT64_MIN && pos <= FPreRollLast) pos = FPreRollLast + 1;
    FPreRollLast = pos;
    return pos;
}

bool TKWMp4Writer::WaitForAudio(const TKWExportVideoFrame& AVideoFrame, TUTCTime AOrigin, int64_t AFramesBefore) {
    if (FFixFPSExport > 0 || FAudioWriter->AllSourcesKnown()) return false;
    if (!FHeldFrames.empty() && AVideoFrame.ImageTime - FHeldFrames.front().Frame.ImageTime >= kMaxAudioWaitMs)
        return false;
    FHeldFrames.push_back({AVideoFrame, AOrigin, AFramesBefore});
    return true;
}

TKWExportResult TKWMp4Writer::WriteHeldFrames() {
    if (FWritingHeld || FHeldFrames.empty()) return erOk;
    std::vector<THeldFrame> held = std::move(FHeldFrames);
    FHeldFrames.clear();
    FWritingHeld = true;
    TKWExportResult result = erOk;
    // In the order they came: the first opens the file.
    for (const auto& h : held)
        if (TKWExportResult r = WriteFrame(h.Frame, h.Origin, h.FramesBefore); r != erOk && result == erOk) result = r;
    FWritingHeld = false;
    return result;
}

TKWExportResult TKWMp4Writer::WriteFrame(const TKWExportVideoFrame& AVideoFrame, TUTCTime AOrigin,
                                         int64_t AFramesBefore) {
    FFirstKeyReceived = true;
    TKWPayload payload = UnpackVideoPayload(AVideoFrame);
    if (AVideoFrame.VideoFormat == vfPrentilH264 && payload.Size >= 4) {
        // Two field pictures behind their length: together they are the frame's access unit.
        payload.Data += 4;
        payload.Size -= 4;
    }
    if (payload.Size == 0 || payload.Size > INT32_MAX / 2) return erFail;
    const bool hevc = AVideoFrame.VideoFormat == vfCustomVideoH265;
    if (!FTargetContext && !FWritingHeld) {
        if (WaitForAudio(AVideoFrame, AOrigin, AFramesBefore)) return erOk;
        if (!FHeldFrames.empty()) {
            FHeldFrames.push_back({AVideoFrame, AOrigin, AFramesBefore});
            return WriteHeldFrames();
        }
    }
    if (!FTargetContext) {
        for (const auto& u : SplitNALUnits(payload.Data, payload.Size, hevc)) {
            std::vector<uint8_t> bytes(payload.Data + u.Start, payload.Data + u.Start + u.Size);
            if (hevc ? u.Type == 32 : false) FVPS = std::move(bytes);
            else if (u.Type == (hevc ? 33 : 7)) FSPS = std::move(bytes);
            else if (u.Type == (hevc ? 34 : 8)) FPPS = std::move(bytes);
        }
        const AVCodecID codec = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        const TKWStreamParameters stream = ReadStreamParameters(payload.Data, payload.Size, hevc);
        if (stream.Width <= 0 || stream.Height <= 0) return erOk;
        FReorderDelay = stream.ReorderDelay;
        FInitFileFailed = !InitFile(codec, stream.Width, stream.Height);
        if (FInitFileFailed) {
            OutputDebugString("MP4 Export. Cannot create the file.");
            return erCannotCreateFile;
        }
        if (FFixFPSExport <= 0) {
            FFirstPacket = AOrigin;
            FAudioWriter->SetTimeOrigin(FFirstPacket);
            // Audio that came before the file: it starts with the video, not a batch later.
            if (FAudioWriter->WritePendingAudio() != erOk) OutputDebugString("MP4 Export. Cannot write the early audio.");
        }
    }
    // The same frame delivered again (a locate and the step after it both hand it over) is one
    // picture: written twice, a difference frame would be applied twice.
    const size_t probe = std::min<size_t>(payload.Size, sizeof(FLastFrameHead));
    if (FDataReceived && AVideoFrame.ImageTime == FLastFrameTime && payload.Size == FLastFrameSize &&
        std::memcmp(payload.Data, FLastFrameHead, probe) == 0 &&
        std::memcmp(payload.Data + payload.Size - probe, FLastFrameTail, probe) == 0)
        return erOk;
    FLastFrameTime = AVideoFrame.ImageTime;
    FLastFrameSize = payload.Size;
    std::memcpy(FLastFrameHead, payload.Data, probe);
    std::memcpy(FLastFrameTail, payload.Data + payload.Size - probe, probe);
    const int64_t pts = AFramesBefore > 0 ? PreRollPosition(AVideoFrame.ImageTime, AFramesBefore)
                                          : PacketPosition(AVideoFrame.ImageTime);
    TKWExportResult result = erOk;
    int r = WritePacket(payload.Data, payload.Size, pts, AVideoFrame.KeyFrame);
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
