/*
 * Muxes H.264 or HEVC camera frames into an mp4 without re-encoding, while an audio writer adds
 * its tracks to the same container. AddFrame picks the key frame to start from and passes frames
 * to WriteFrame, which may hold them back, opens the file through InitFile and turns image times
 * into millisecond positions for WritePacket. Tracks must exist before the header is written, so
 * the first video may have to wait for the audio formats. Output goes to a temporary file that
 * CloseFile commits or removes. With a fixed frame rate, audio is ignored.
 */
#include "clientcommon/export/KWMp4Writer.h"

#include <unistd.h>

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

TKWMp4Writer::TKWMp4Writer(const std::string& AFileName, int32_t AFPS, int32_t AFixFPSExport,
                           std::vector<TKWExportSubDeviceData> AAudioData, const TKWAudioInitFrames& AAudioInitFrames)
    : TKWBaseVideoWriter(AFileName, AFPS, AFixFPSExport),
      FAudioWriter(std::make_unique<TKWMPAAudioFileCreator>(AFileName, std::move(AAudioData), AAudioInitFrames, true)) {}

// A writer dropped without Close still finishes its file here. After Close or Discard there is no
// context and no held frame left, so this does nothing. The result is lost, so a caller that needs
// it calls Close itself.
TKWMp4Writer::~TKWMp4Writer() { Close(); }

// WriteFrame treats vfCustomVideoH265 as HEVC and whatever else passes this check as H.264, so a
// format added here must also be sorted there.
bool TKWMp4Writer::IsAcceptedVideoFormat(int32_t AVideoFormat) {
    return AVideoFormat == vfCustomVideoH264 || AVideoFormat == vfPrentilH264 ||
           AVideoFormat == vfH264_ || AVideoFormat == vfCustomVideoH265;
}

// Counts the payload bytes of written packets plus the audio writer's figure. Container overhead
// and frames still held are not in the video part.
int64_t TKWMp4Writer::GetFileSize() { return FFileSize + FAudioWriter->GetFileSize(); }

bool TKWMp4Writer::CompareVideoResolution(int32_t AWidth, int32_t AHeight) {
    // With no open stream there is nothing to differ from, so any size matches; after Close the
    // answer is true again.
    if (!FVideoStream || FWidth == -1 || FHeight == -1) return true;
    return AWidth == FWidth && AHeight == FHeight;
}

TKWExportResult TKWMp4Writer::AddAudioFrame(const TGUID& AAudioSourceID, const TKWExportAudioFrames& AAudioFrames,
                                            TUTCTime AExportStart, TUTCTime AExportEnd) {
    // Frames placed by count have no time that audio could be matched to, so audio is dropped and
    // reported as success.
    if (FFixFPSExport > 0) return erOk;
    TKWExportResult r = FAudioWriter->AddAudioFrame(AAudioSourceID, AAudioFrames, AExportStart, AExportEnd);
    // The last source whose format the file waited for: it opens now.
    if (r == erOk && !FTargetContext && !FHeldFrames.empty() && FAudioWriter->AllSourcesKnown()) r = WriteHeldFrames();
    return r;
}

// The order matters: context, video track, audio tracks, output, header. The header fixes the set
// of tracks, so none can be added after it. FVPS, FSPS and FPPS must already be filled from the
// frame that opens the file.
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
    // The sets go in as VPS, SPS, PPS with their start codes; the muxer converts them to the
    // configuration box. For H.264 the VPS stays empty.
    std::vector<uint8_t> extra = FVPS;
    extra.insert(extra.end(), FSPS.begin(), FSPS.end());
    extra.insert(extra.end(), FPPS.begin(), FPPS.end());
    if (!extra.empty()) {
        // The codec parameters own this buffer and free it with the context, so it must come from
        // libav's allocator. Its decoders and parsers may read past the end, hence the zeroed
        // padding beyond extradata_size.
        par->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) {
            CloseFile(false);
            return false;
        }
        std::memcpy(par->extradata, extra.data(), extra.size());
        par->extradata_size = int(extra.size());
    }
    FAudioWriter->CreateAudioStreams(FTargetContext, fmt->flags);
    // ffmpeg opens the file just made through its descriptor, never what the name leads to.
    const int fd = CreateTempFile();
    const bool opened = fd >= 0 && avio_open(&FTargetContext->pb, DescriptorURL(fd).c_str(), AVIO_FLAG_WRITE) >= 0;
    if (fd >= 0) ::close(fd);
    if (!opened) {
        OutputDebugString("MP4 Export. Cannot create output file.");
        CloseFile(false);
        return false;
    }
    AVDictionary* opts = nullptr;
    // Keeps the track at 1000 units per second. Left alone, the muxer may choose a finer time base
    // while writing the header, and the frame duration WritePacket computes in milliseconds would
    // no longer fit.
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

// Ends the file on success and failure paths alike. A deliberate drop returns erOk; erFail means
// that finishing or closing the output went wrong, and the temporary file is then removed instead
// of committed.
TKWExportResult TKWMp4Writer::CloseFile(bool AKeep) {
    if (!FTargetContext) return erOk;
    // Remembered now because avio_closep resets pb to null.
    bool hadIO = FTargetContext->pb != nullptr;
    bool ok = true;
    if (hadIO) {
        if (FHeaderWritten && AKeep) {
            // The audio tracks' last samples are recorded audio too.
            ok = FAudioWriter->FlushStreams() >= 0;
            // The call stands left of "&& ok" so that the trailer is still written after a failed
            // audio flush; the earlier failure is kept all the same.
            ok = av_write_trailer(FTargetContext) >= 0 && ok;
            avio_flush(FTargetContext->pb);
            ok = FTargetContext->pb->error >= 0 && ok;
        }
        ok = avio_closep(&FTargetContext->pb) >= 0 && ok;
    }
    FAudioWriter->Discard();  // its tracks belong to this context
    // Frees the streams as well, so FVideoStream must be cleared along with the context.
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
    // Read after the held frames are written, since they may be what opens the file. A header
    // without a single written packet is not worth keeping, so such a file is dropped.
    return CloseFile(FHeaderWritten && FDataReceived);
}

void TKWMp4Writer::Discard() {
    // Cleared first, or the Close in the destructor would open a new file for these frames.
    FHeldFrames.clear();
    CloseFile(false);
}

int64_t TKWMp4Writer::PacketPosition(TUTCTime AImageTime) {
    const double unitsPerSecond = av_q2d(av_inv_q(FVideoStream->time_base));
    if (FReorderDelay == 0 || FFixFPSExport > 0) return VideoPacketPosition(AImageTime, unitsPerSecond);
    // Reordered frames keep their own presentation times; only a time that is already taken
    // (or lies before the origin) moves behind the latest one.
    if (FFirstPacket == 0) FFirstPacket = AImageTime;
    // At 1000 units per second this is the distance from the origin in milliseconds: a frame 80 ms
    // after FFirstPacket gets 80 * 1000 / 1000 = 80.
    int64_t pos = RoundHalfEven(double(AImageTime - FFirstPacket) * unitsPerSecond / 1000.0);
    // If 80 is taken and the latest position is 120, the frame gets 121.
    if (pos < 0 || FRecentPts.count(pos)) pos = FMaxPts + 1;
    FRecentPts.insert(pos);
    // Drops the smallest position, so the set stays bounded and checks against the 64 highest
    // ones.
    if (FRecentPts.size() > 64) FRecentPts.erase(FRecentPts.begin());
    FVideoLastPacketPos = pos;
    FVideoLastPacketTime = AImageTime;
    return pos;
}

int TKWMp4Writer::WritePacket(const uint8_t* AData, size_t ASize, int64_t APts, bool AKey) {
    // Without reordering, decoding and presentation order agree and one time serves for both.
    int64_t dts = APts;
    if (FReorderDelay > 0) {
        // Decoding time of packet i = the (i - delay)-th smallest presentation time; the first
        // `delay` packets count back from the first one by the frame duration.
        FPendingPts.push(APts);
        // With a delay of 2 at 25 fps, presentation times 0, 120, 40, 80 get decoding times -80,
        // -40, 0, 40. The third packet takes 0, the smallest of {0, 40, 120}, and the fourth takes
        // 40.
        if (FPacketIndex < FReorderDelay) {
            int64_t frame = std::max<int64_t>(1, RoundHalfEven(1000.0 / std::max(FFPS, 1)));
            if (FPacketIndex == 0) FFirstPts = APts;
            dts = FFirstPts - (FReorderDelay - FPacketIndex) * frame;
        } else {
            dts = FPendingPts.top();
            FPendingPts.pop();
        }
        // The muxer refuses decoding times that do not grow, so a tie moves one unit on.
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
    // The step from the previous packet, such as 40 between 40 and 80. The first packet and one
    // that steps back in presentation time get 0, which means unknown. The INT64_MIN test comes
    // first, so the subtraction cannot overflow.
    pkt->duration = FLastPts != INT64_MIN && APts > FLastPts ? APts - FLastPts : 0;
    FLastPts = APts;
    if (AKey) pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->stream_index = FVideoStream->index;
    // Writes directly, without libav's interleaving queue, so the borrowed bytes need to live only
    // for this call.
    return av_write_frame(FTargetContext, pkt.get());
}

TKWExportResult TKWMp4Writer::AddFrame(const TKWExportVideoFrame& AVideoFrame,
                                       const std::vector<TKWExportVideoFrame>* AFramesForDecode) {
    // Once creating the file has failed, later frames are refused here without another attempt.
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
        // Searched from the back, so the file starts at the key frame nearest to the asked frame
        // and carries as little lead-in as possible.
        auto key = std::find_if(AFramesForDecode->rbegin(), AFramesForDecode->rend(),
                                [](const TKWExportVideoFrame& F) { return F.KeyFrame; });
        if (key == AFramesForDecode->rend()) return erOk;
        // Turns the reverse iterator into an index. For five frames with the key at index 0,
        // rend() - key is 1, so first is 0, count is 5, and the frames go out with 5, 4, 3, 2, 1
        // still to come.
        const size_t first = size_t(AFramesForDecode->rend() - key) - 1;
        const size_t count = AFramesForDecode->size() - first;
        for (size_t i = first; i < AFramesForDecode->size(); ++i) {
            TKWExportResult r = WriteFrame((*AFramesForDecode)[i], AVideoFrame.ImageTime, int64_t(count - (i - first)));
            if (r != erOk) return r;
            if (!FTargetContext && FHeldFrames.empty()) return erOk;  // the key frame opened no file
        }
        return WriteFrame(AVideoFrame, AVideoFrame.ImageTime, 0);
    }
    // Once a key frame has been taken, the frames in between are ordinary content and go in ahead
    // of this one. The recursion passes no list, so it goes one level deep.
    if (FFirstKeyReceived && AFramesForDecode) {
        for (const auto& f : *AFramesForDecode) {
            TKWExportResult r = AddFrame(f, nullptr);
            if (r != erOk) return r;
        }
    }
    return WriteFrame(AVideoFrame, AVideoFrame.ImageTime, 0);
}

// Gives decode-only frames negative positions. At a fixed 25 fps one frame is 1000 / 25 = 40
// units, so the fifth frame before the origin lands at -200 and the last at -40. Otherwise the
// frame's own distance from FFirstPacket counts, which WriteFrame must have set.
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
    // The wait is measured in image time, not clock time. At 25 fps the first 125 frames are held,
    // and the one stamped 5000 ms after the first ends the wait.
    if (!FHeldFrames.empty() && AVideoFrame.ImageTime - FHeldFrames.front().Frame.ImageTime >= kMaxAudioWaitMs)
        return false;
    FHeldFrames.push_back({AVideoFrame, AOrigin, AFramesBefore});
    return true;
}

TKWExportResult TKWMp4Writer::WriteHeldFrames() {
    if (FWritingHeld || FHeldFrames.empty()) return erOk;
    std::vector<THeldFrame> held = std::move(FHeldFrames);
    FHeldFrames.clear();
    // Tells WriteFrame not to queue these frames again while they are being written.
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
    // The upper bound keeps the size within the int that WritePacket casts it to.
    if (payload.Size == 0 || payload.Size > INT32_MAX / 2) return erFail;
    const bool hevc = AVideoFrame.VideoFormat == vfCustomVideoH265;
    if (!FTargetContext && !FWritingHeld) {
        if (WaitForAudio(AVideoFrame, AOrigin, AFramesBefore)) return erOk;
        if (!FHeldFrames.empty()) {
            // The frame that ends the wait joins the back of the queue, so it is written after
            // those that came before it.
            FHeldFrames.push_back({AVideoFrame, AOrigin, AFramesBefore});
            return WriteHeldFrames();
        }
    }
    if (!FTargetContext) {
        // Runs for each frame until one opens the file. If a set occurs twice in a frame, the
        // later one wins.
        for (const auto& u : SplitNALUnits(payload.Data, payload.Size, hevc)) {
            std::vector<uint8_t> bytes(payload.Data + u.Start, payload.Data + u.Start + u.Size);
            if (hevc ? u.Type == 32 : false) FVPS = std::move(bytes);
            else if (u.Type == (hevc ? 33 : 7)) FSPS = std::move(bytes);
            else if (u.Type == (hevc ? 34 : 8)) FPPS = std::move(bytes);
        }
        const AVCodecID codec = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        const TKWStreamParameters stream = ReadStreamParameters(payload.Data, payload.Size, hevc);
        // Without a readable picture size no file is opened and no error is raised; the next frame
        // gets a new try.
        if (stream.Width <= 0 || stream.Height <= 0) return erOk;
        FReorderDelay = stream.ReorderDelay;
        FInitFileFailed = !InitFile(codec, stream.Width, stream.Height);
        if (FInitFileFailed) {
            OutputDebugString("MP4 Export. Cannot create the file.");
            return erCannotCreateFile;
        }
        if (FFixFPSExport <= 0) {
            // The origin is the asked frame's time, not that of the key frame opening the file.
            // Lead-in frames so fall below zero, and audio shares the same zero.
            FFirstPacket = AOrigin;
            FAudioWriter->SetTimeOrigin(FFirstPacket);
            // Audio that came before the file: it starts with the video, not a batch later.
            if (FAudioWriter->WritePendingAudio() != erOk) OutputDebugString("MP4 Export. Cannot write the early audio.");
        }
    }
    // The same frame delivered again (a locate and the step after it both hand it over) is one
    // picture: written twice, a difference frame would be applied twice.
    const size_t probe = std::min<size_t>(payload.Size, sizeof(FLastFrameHead));
    // Time, size and up to 64 bytes at each end must all match. A 10-byte payload is compared
    // whole. Frames with equal times but different content are still written. FDataReceived keeps
    // the initial zeros from counting as a frame.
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
