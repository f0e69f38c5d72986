/*
 * Writes an exported clip as an AVI with one video stream and an audio stream per source. The
 * first usable frame of either kind opens a temporary file and creates its stream; Close moves the
 * result to the target name, while Discard, or a close without data, removes it. Video times
 * become frame positions through VideoPacketPosition. Audio blocks are simply appended, so
 * PlaceFrame first fills the gap before a frame, WriteAudioBlock appends it, and Advance turns the
 * samples written back into a time. All audio streams count from the shared origin FFirstPacket.
 */
#include "clientcommon/export/KWAviWriter.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "clientcommon/audio/KWAudioTranscoder.h"
#include "platform/WinDebug.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kw {

namespace {

// Low byte first whatever the host's own order: 40 in four bytes gives 28 00 00 00 in hex. Bits
// above ABytes are dropped, so a two-byte field takes only the low 16.
void PutLE(std::vector<uint8_t>& B, uint32_t V, int ABytes) {
    for (int i = 0; i < ABytes; ++i) B.push_back(uint8_t(V >> (8 * i)));
}

// The 40 bytes of a BITMAPINFOHEADER in field order. ACompression lands at offset 16, after three
// fields of four bytes and two of two; CreateVideoStream relies on that offset, so the order here
// must not change.
std::vector<uint8_t> BitmapInfoHeader(int32_t AWidth, int32_t AHeight, uint32_t ACompression, uint32_t AImageSize) {
    std::vector<uint8_t> h;
    PutLE(h, 40, 4);
    PutLE(h, uint32_t(AWidth), 4);
    PutLE(h, uint32_t(AHeight), 4);
    PutLE(h, 1, 2);   // planes
    PutLE(h, 32, 2);  // bits per pixel
    PutLE(h, ACompression, 4);
    PutLE(h, AImageSize, 4);
    for (int i = 0; i < 4; ++i) PutLE(h, 0, 4);
    return h;
}

// A frame record carries its time by name; a time sample has just one unnamed time, found as the
// first value. A record with no values counts as time 0.
TUTCTime RecordTime(const IKWDataPtr& AData) {
    if (AData->GetValueByName("ImageTime")) return AData->ReadUTCTime("ImageTime");
    if (AData->GetCount() > 0) return AData->ReadUTCTime(0);
    return 0;
}

}  // namespace

TKWAviWriter::TKWAviWriter(const std::string& AFileName, int32_t AFPS, int32_t AFixFPSExport,
                           const TKWAviCompressOptions* ACompressionSettings,
                           std::vector<TKWExportSubDeviceData> AAudioData)
    : TKWBaseVideoWriter(AFileName, AFPS, AFixFPSExport), FAudioData(std::move(AAudioData)) {
    // Copied, so the caller's options need not outlive this call. With null the options stay zero
    // and the frame format keeps its own compression field.
    if (ACompressionSettings) FCompressionSettings = *ACompressionSettings;
    OutputDebugString("AVIWriter created");
}

// Without an earlier Close or Discard this commits what was written, and the result of the commit
// is lost. An export that is to be dropped has to call Discard first.
TKWAviWriter::~TKWAviWriter() {
    OutputDebugString("Destroying AVIWriter");
    Close();
}

// Finishes the file and decides whether it is kept. A second call, or one after Discard, finds
// FFileOpen cleared and does nothing, which lets the destructor call it again.
TKWExportResult TKWAviWriter::Close() {
    if (!FFileOpen) return erOk;
    FFileOpen = false;
    // The main header wants microseconds per frame: 25 fps gives 40000. The size may still be
    // negative when no video stream was made, hence the lower limit of 0.
    FFile.SetMainHeader(FFPS > 0 ? uint32_t(1000000 / FFPS) : 0, uint32_t(std::max(FWidth, 0)),
                        uint32_t(std::max(FHeight, 0)));
    bool ok = FFile.Close();
    // An export that received nothing is no error: the temporary file goes and the result is erOk.
    // Only a failed close gives erFail here.
    if (!ok || (!FDataReceived && FFrameCount == 0)) {
        RemoveTempFile();
        return ok ? erOk : erFail;
    }
    return CommitTempFile();
}

void TKWAviWriter::Discard() {
    FFile.Abandon();
    FFileOpen = false;
    RemoveTempFile();
}

// Can be called before every write, since an open file is kept. After a failure FFileOpen stays
// false, so the next frame tries again.
TKWExportResult TKWAviWriter::OpenFile() {
    if (FFileOpen) return erOk;
    if (!FFile.Open(CreateTempFile())) {
        RemoveTempFile();
        return erCannotCreateFile;
    }
    FFileOpen = true;
    return erOk;
}

void TKWAviWriter::FailFirstVideoWrite() {
    // A file whose video stream could not be made is of no use: nothing stays behind.
    FAudioStreams.clear();
    // The audio streams cleared above held stream numbers of the file abandoned here. With the map
    // empty, the next audio batch creates its stream anew.
    Discard();
}

// Fixes the size for the whole file: later bitmaps are stretched to it. If either side is zero,
// both are replaced, so 0 x 480 becomes 640 x 480.
TKWExportResult TKWAviWriter::CreateVideoStream(int32_t AWidth, int32_t AHeight, const std::vector<uint8_t>& AFormat) {
    FWidth = AWidth != 0 && AHeight != 0 ? AWidth : 640;
    FHeight = AWidth != 0 && AHeight != 0 ? AHeight : 480;
    TKWAviRiffWriter::TStreamInfo info;
    info.fccType = MakeFourCC('v', 'i', 'd', 's');
    // The compressed stream carries the codec the options name.
    info.fccHandler = FCompressionSettings.fccHandler;
    info.dwScale = 1;
    // Rate over scale is the frame rate, so one position in the stream lasts one frame. The lower
    // limit keeps the rate from being zero.
    info.dwRate = uint32_t(std::max(FFPS, 1));
    // Room for one uncompressed picture at four bytes a pixel: 640 x 480 gives 1228800. The
    // product is taken in 64 bits so that large sizes don't overflow on the way.
    info.dwSuggestedBufferSize = uint32_t(int64_t(FWidth) * std::abs(FHeight) * 4);
    info.dwQuality = 0xFFFFFFFF;
    info.rcFrame[2] = int16_t(FWidth);
    info.rcFrame[3] = int16_t(FHeight);
    info.Format = AFormat;
    // Offset 16 is the compression field of the bitmap header, so the format names the same codec
    // as fccHandler. Without a codec in the options the caller's value stays.
    if (FCompressionSettings.fccHandler != 0 && info.Format.size() >= 20)
        std::memcpy(info.Format.data() + 16, &FCompressionSettings.fccHandler, 4);
    FVideoStream = FFile.CreateStream(info);
    if (FVideoStream < 0) return erCreateStreamError;
    FInitalized = true;
    return erOk;
}

std::vector<uint8_t> TKWAviWriter::FrameRecord(const IKWDataPtr& AData, bool AIsKeyFrame) {
    std::vector<uint8_t> body = AData->SaveToBytes();
    std::vector<uint8_t> out;
    out.reserve(body.size() + 8);
    PutLE(out, uint32_t(AData->GetSize()), 4);
    PutLE(out, AIsKeyFrame ? 16u : 0u, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The main video path; the frame object form ends here too. A null record is accepted and ignored
// before any file is made.
TKWExportResult TKWAviWriter::AddFrame(const IKWDataPtr& AData, int32_t AWidth, int32_t AHeight, bool AIsKeyFrame) {
    if (!AData) return erOk;
    TKWExportResult r = OpenFile();
    if (r != erOk) return r;
    if (!FInitalized) {
        r = CreateVideoStream(AWidth, AHeight, BitmapInfoHeader(AWidth, AHeight, 0, 0));
        if (r != erOk) {
            FailFirstVideoWrite();
            return r;
        }
    }
    std::vector<uint8_t> sample = FrameRecord(AData, AIsKeyFrame);
    TUTCTime t = RecordTime(AData);
    // Whole seconds without a frame get a time sample each, so that players of the system's
    // codec keep the clock running.
    if (FFixFPSExport <= 0 && FVideoLastPacketTime != 0 && t - FVideoLastPacketTime >= 1000) {
        TUTCTime prev = FVideoLastPacketTime;
        int64_t n = (t - prev) / 1000;
        for (int64_t i = 1; i <= n && prev + i * 1000 < t; ++i) {
            IKWDataPtr ts = CreateKWData();
            ts->AddUTCTime(prev + i * 1000);
            std::vector<uint8_t> tsSample = FrameRecord(ts, false);
            int64_t pos = VideoPacketPosition(prev + i * 1000, FFPS);
            // A time sample that can't be written is passed over without an error. Those written
            // add to the file size but not to FFrameCount, which counts pictures.
            if (FFile.Write(FVideoStream, pos, 1, tsSample.data(), tsSample.size(), 0)) FFileSize += FFile.LastWriteBytes();
        }
    }
    // Asked for only after the time samples have theirs: positions go forward only, so asking
    // earlier would push the samples behind this frame.
    int64_t pos = VideoPacketPosition(t, FFPS);
    if (!FFile.Write(FVideoStream, pos, 1, sample.data(), sample.size(), AIsKeyFrame ? AVIIF_KEYFRAME : 0))
        return erAddFrameError;
    ++FFrameCount;
    FFileSize += FFile.LastWriteBytes();
    FDataReceived = true;
    return erOk;
}

TKWExportResult TKWAviWriter::AddFrame(const std::vector<uint8_t>& ABitmap, int32_t AWidth, int32_t AHeight,
                                       TUTCTime AImageTime) {
    if (ABitmap.empty()) return erOk;
    // Four bytes per pixel without row padding are expected. A shorter buffer is refused here
    // because the copy below reads up to its last row.
    if (AWidth <= 0 || AHeight <= 0 || ABitmap.size() < size_t(AWidth) * AHeight * 4) return erAddFrameError;
    TKWExportResult r = OpenFile();
    if (r != erOk) return r;
    if (!FInitalized) {
        r = CreateVideoStream(AWidth, AHeight, BitmapInfoHeader(AWidth, AHeight, 0, uint32_t(AWidth * AHeight * 4)));
        if (r != erOk) {
            FailFirstVideoWrite();
            return r;
        }
    }
    // Pictures of another size are stretched to the stream's (nearest pixel); rows bottom-up as
    // device-independent bitmaps keep them.
    std::vector<uint8_t> dib(size_t(FWidth) * FHeight * 4);
    for (int32_t y = 0; y < FHeight; ++y) {
        // Maps a stream row to a source row, rounding down: from 4 rows to 2, rows 0 and 1 take
        // source rows 0 and 2. The result stays below AHeight, and the columns work the same way.
        int32_t sy = int32_t(int64_t(y) * AHeight / FHeight);
        const uint8_t* src = ABitmap.data() + size_t(sy) * AWidth * 4;
        uint8_t* dst = dib.data() + size_t(FHeight - 1 - y) * FWidth * 4;
        for (int32_t x = 0; x < FWidth; ++x) std::memcpy(dst + x * 4, src + size_t(int64_t(x) * AWidth / FWidth) * 4, 4);
    }
    int64_t pos = VideoPacketPosition(AImageTime, FFPS);
    // Each bitmap is a whole picture that needs no earlier one, so each is a key frame.
    if (!FFile.Write(FVideoStream, pos, 1, dib.data(), dib.size(), AVIIF_KEYFRAME)) return erAddFrameError;
    ++FFrameCount;
    FFileSize += FFile.LastWriteBytes();
    FDataReceived = true;
    return erOk;
}

// Packs the frame into a named record and hands it to the record form, which finds the time again
// under "ImageTime".
TKWExportResult TKWAviWriter::AddFrame(const TKWExportVideoFrame& AVideoFrame, int32_t AWidth, int32_t AHeight,
                                       const std::string& ASiteName, const std::string& ACameraName) {
    IKWDataPtr rec = CreateKWData();
    // Numbered by the pictures written to this file so far. The count rises only after a
    // successful write, so the number of a failed frame is used again.
    rec->WriteInteger("FrameIndex", FFrameCount);
    rec->WriteString("FrameType", "Image");
    rec->WriteBoolean("KeyFrame", AVideoFrame.KeyFrame);
    rec->WriteUTCTime("ImageTime", AVideoFrame.ImageTime);
    rec->WriteRawData("Frame", AVideoFrame.Data);
    rec->WriteString("SiteName", ASiteName);
    rec->WriteString("CameraName", ACameraName);
    return AddFrame(rec, AWidth, AHeight, AVideoFrame.KeyFrame);
}

bool TKWAviWriter::CompareVideoResolution(int32_t AWidth, int32_t AHeight) {
    // Before the stream exists any size fits, since the first frame will set it.
    if (!FInitalized || FWidth == -1 || FHeight == -1) return true;
    return AWidth == FWidth && AHeight == FHeight;
}

// ---- Audio ---------------------------------------------------------------------------------

int64_t TKWAviWriter::SampleCount(const TAudioStream& S, size_t ABytes) const {
    // An AAC packet has a fixed number of samples whatever its size in bytes. Otherwise the bytes
    // decide: 320 bytes at 8 bits are 320 samples.
    if (IsAACWaveFormatTag(S.FormatTag)) return S.BlockAlign;
    return S.BitsPerSample ? int64_t(ABytes) * 8 / S.BitsPerSample : 0;
}

// Encodes one block of silence that PlaceFrame can write again and again. It needs BitsPerSample,
// so it runs after the format is settled. If no encoder or packet is available, Silence stays
// empty and PlaceFrame uses zero bytes instead.
void TKWAviWriter::BuildSilence(TAudioStream& S) {
    const auto& f = S.SourceFormat;
    int32_t id = AudioCodecToAVCodecID(f.AudioCodec);
    bool aac = f.AudioCodec == acAAC;
    int32_t bitRate = S.BitsPerSample ? int32_t(S.BitsPerSample) * f.SampleRate : f.BitRate;
    if (aac) bitRate = f.BitRate > 0 ? f.BitRate : f.SampleRate * 6;
    TAVCodecContextPtr enc = OpenAudioEncoder(id, f.SampleRate, bitRate, aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16);
    if (!enc) return;
    int bpcs = enc->bits_per_coded_sample > 0 ? enc->bits_per_coded_sample : S.BitsPerSample;
    // About 40 ms of encoded sound: 8000 Hz at 8 bits gives 320 bytes. An encoder with a frame
    // size of its own decides the sample count itself.
    int64_t targetBytes = std::llround(f.SampleRate * 0.04 * bpcs / 8);
    int64_t samples = enc->frame_size > 1 ? enc->frame_size : targetBytes;
    TAVPacketPtr p = EncodeSilentSamples(enc.get(), samples);
    if (!p) return;
    if (aac) {
        S.Silence.assign(p->data, p->data + p->size);
    } else {
        size_t keep = std::min<size_t>(size_t(p->size), size_t(std::max<int64_t>(targetBytes, 0)));
        S.Silence.assign(p->data, p->data + keep);
        // After cutting the block the samples are counted again from the bytes kept; a wrong count
        // would shift all audio after the filler.
        if (keep < size_t(p->size) && bpcs > 0) samples = int64_t(keep) * 8 / bpcs;
    }
    S.SilenceSampleCount = S.Silence.empty() ? 0 : samples;
}

TKWExportResult TKWAviWriter::CreateAudioStream(const TGUID& AID, const TKWAudioFormat& AFormat,
                                                const IKWAudioFramePtr& AFirstFrame) {
    auto s = std::make_unique<TAudioStream>();
    s->SourceFormat = AFormat;
    // Checked before anything else because the rate is a divisor below.
    if (!IsValidAudioSampleRate(AFormat.SampleRate)) return erCreateStreamError;
    int64_t bitRate = AFormat.BitRate;
    // Without a stated bit rate the first frame supplies it, by its decoded length if possible:
    // 320 bytes for 320 samples at 8000 Hz give 64000. Undecodable AAC is taken as 1024 samples a
    // packet.
    if (bitRate == 0) {
        IKWAudioDecoderPtr dec;
        IKWAVFramePtr decoded = DecodeAudioFrame(AFirstFrame, dec);
        const size_t bytes = AFirstFrame->GetData().size();
        if (decoded && decoded->GetAVFrame()->nb_samples > 0)
            bitRate = std::llround(bytes * 8 / (double(decoded->GetAVFrame()->nb_samples) / AFormat.SampleRate));
        else if (AFormat.AudioCodec == acAAC)
            bitRate = std::llround(bytes * 8.0 * AFormat.SampleRate / 1024);
        else
            bitRate = AFormat.SampleRate;
    }
    s->FormatTag = AudioCodecToWaveFormatTag(AFormat.AudioCodec);
    s->SamplesPerSec = uint32_t(AFormat.SampleRate);
    std::vector<uint8_t> wfx;
    uint32_t avgBytes;
    TKWAviRiffWriter::TStreamInfo info;
    info.fccType = MakeFourCC('a', 'u', 'd', 's');
    info.dwRate = s->SamplesPerSec;
    info.dwQuality = 0xFFFFFFFF;
    if (IsAACWaveFormatTag(s->FormatTag)) {
        // Zero bits mark a stream without a fixed sample size. BlockAlign holds the samples per
        // packet here, which is how SampleCount reads it.
        s->BitsPerSample = 0;
        s->BlockAlign = 1024;
        avgBytes = s->SamplesPerSec;
        info.dwScale = s->BlockAlign;
        info.dwSampleSize = 1;
        info.dwSuggestedBufferSize = 8192;
    } else {
        // 64000 / 8000 gives 8 bits. The lower limit matters when the bit rate is below the sample
        // rate: zero bits would lead to a division by zero two steps on.
        s->BitsPerSample = uint16_t(std::clamp<int64_t>(bitRate / AFormat.SampleRate, 1, 0xFFFF));
        // The smallest number of whole bytes that holds whole samples: 8 bits need 1 byte, 5 bits
        // need 5 bytes for 8 samples. dwScale is then the number of samples in such a block.
        s->BlockAlign = uint16_t(1 * std::lcm(int(s->BitsPerSample), 8) / 8);
        avgBytes = uint32_t(s->BlockAlign) * s->SamplesPerSec;
        info.dwScale = uint32_t(s->BlockAlign) * 8 / s->BitsPerSample;
        info.dwSampleSize = s->BlockAlign;
    }
    size_t extra = IsAACWaveFormatTag(s->FormatTag) ? AFormat.ExtraData.size() : 0;
    // A WAVEFORMATEX for one channel, field by field. The last field gives the length of the codec
    // data after it, which only AAC has.
    PutLE(wfx, s->FormatTag, 2);
    PutLE(wfx, 1, 2);
    PutLE(wfx, s->SamplesPerSec, 4);
    PutLE(wfx, avgBytes, 4);
    PutLE(wfx, s->BlockAlign, 2);
    PutLE(wfx, s->BitsPerSample, 2);
    PutLE(wfx, uint32_t(extra), 2);
    if (extra) wfx.insert(wfx.end(), AFormat.ExtraData.begin(), AFormat.ExtraData.end());
    info.Format = std::move(wfx);
    for (auto& d : FAudioData)
        if (d.SubDeviceID == AID) info.Name = AudioTrackTitle(d.DisplayName).substr(0, 63);
    s->Stream = FFile.CreateStream(info);
    if (s->Stream < 0) return erCreateStreamError;
    BuildSilence(*s);
    // Registered only once all has succeeded, so after a failure the next batch of this source
    // tries to create the stream again.
    FAudioStreams[AID] = std::move(s);
    return erOk;
}

// Sound and filler both pass through here. The position moves only after a successful write, so it
// stays at the end of what the file holds.
bool TKWAviWriter::WriteAudioBlock(TAudioStream& S, const void* AData, size_t ASize, int64_t ASamples) {
    if (!FFile.Write(S.Stream, S.BufferWritePosition, ASamples, AData, ASize, AVIIF_KEYFRAME)) return false;
    FFileSize += FFile.LastWriteBytes();
    Advance(S, ASamples);
    return true;
}

void TKWAviWriter::Advance(TAudioStream& S, int64_t ASamples) {
    S.BufferWritePosition += ASamples;
    // Worked out from the total each time, so rounding to milliseconds doesn't add up: 1024
    // samples at 44100 Hz last 23.2 ms, and adding 23 per block would drift.
    S.BufferWritePositionTime = FFirstPacket + S.BufferWritePosition * 1000 / S.SamplesPerSec;
}

// Brings the stream up to the time of AFrame by writing filler, and may move T to the write
// position. The caller goes on with the changed T.
void TKWAviWriter::PlaceFrame(TAudioStream& S, const IKWAudioFramePtr& AFrame, TUTCTime& T) {
    if (FFirstPacket == 0) {
        FFirstPacket = T;
        S.BufferWritePositionTime = T;
    }
    // Sample 0 stands for the shared origin, so a source that starts later is filled from there.
    if (S.BufferWritePositionTime == 0) S.BufferWritePositionTime = FFirstPacket;
    uint32_t missing = GetAudioFrameIDGap(AFrame->GetFrameID(), S.AudioLastFrameID);
    // Small deviations are taken as jitter: with the position at 80 ms, a frame at 110 ms follows
    // directly if no frame is missing. With one missing, the 30 ms are filled.
    if (std::llabs(T - S.BufferWritePositionTime) < 60 && (missing == 0 || S.BufferWritePositionTime >= T))
        T = S.BufferWritePositionTime;
    // Settled once before the loop; tested inside it, the last 100 ms of a long gap would repeat
    // old sound instead of staying silent.
    const bool shortGap = T - S.BufferWritePositionTime < 100;
    while (S.BufferWritePositionTime < T) {
        bool ok;
        if (shortGap && S.LastFrame && SampleCount(S, S.LastFrame->GetData().size()) > 0) {
            const auto& last = S.LastFrame->GetData();
            ok = WriteAudioBlock(S, last.data(), last.size(), SampleCount(S, last.size()));
        } else if (!S.Silence.empty() && S.SilenceSampleCount > 0) {
            ok = WriteAudioBlock(S, S.Silence.data(), S.Silence.size(), S.SilenceSampleCount);
        } else {
            // About 40 ms again, 320 samples at 8000 Hz, and at least one so that the loop moves
            // on.
            int64_t samples = IsAACWaveFormatTag(S.FormatTag) ? S.BlockAlign : std::max<int64_t>(1, S.SamplesPerSec / 25);
            size_t bytes = IsAACWaveFormatTag(S.FormatTag) ? S.BlockAlign : size_t((samples * S.BitsPerSample + 7) / 8);
            std::vector<uint8_t> zero(bytes, 0);
            ok = WriteAudioBlock(S, zero.data(), zero.size(), samples);
        }
        if (!ok) {
            OutputDebugString("AVI AudioNoise Write Error. Code = " + std::to_string(errno));
            break;  // a filler that cannot be written would never close the gap
        }
    }
    S.AudioLastFrameID = AFrame->GetFrameID();
}

// Writes the frames of one batch that lie within the export range. Frames must be in time order,
// since the range test looks at the first and last only and the loop stops at the first one past
// the end.
TKWExportResult TKWAviWriter::AddAudioFrame(const TGUID& AAudioSourceID, const TKWExportAudioFrames& AAudioFrames,
                                            TUTCTime AExportStart, TUTCTime AExportEnd) {
    if (FFixFPSExport > 0 || AAudioFrames.empty()) return erOk;
    if (AAudioFrames.front()->GetFrameTime() > AExportEnd || AAudioFrames.back()->GetFrameTime() < AExportStart) return erOk;
    auto it = FAudioStreams.find(AAudioSourceID);
    if (it == FAudioStreams.end()) {
        TKWExportResult r = OpenFile();
        if (r != erOk) return r;
        r = CreateAudioStream(AAudioSourceID, AAudioFrames.front()->GetAudioFormat(), AAudioFrames.front());
        if (r != erOk) return r;
        it = FAudioStreams.find(AAudioSourceID);
    }
    TAudioStream& S = *it->second;
    // A batch is recognised by the time of its first frame alone, so the same batch handed in
    // twice is written once.
    if (AAudioFrames.front()->GetFrameTime() == S.AudioLastPacket) return erOk;
    S.AudioLastPacket = AAudioFrames.front()->GetFrameTime();

    TKWExportResult result = erOk;
    for (const auto& frame : AAudioFrames) {
        TUTCTime t = frame->GetFrameTime();
        if (t < AExportStart) continue;
        if (t > AExportEnd) break;
        // The origin is position 0 and nothing can be placed before it. Such a frame is skipped,
        // and later ones may still fit.
        if (FFirstPacket != 0 && t < FFirstPacket) {
            OutputDebugString("AVI Audio Write Error. Invalid timestamps 2.");
            continue;
        }
        if (AudioCodecToWaveFormatTag(frame->GetAudioFormat().AudioCodec) != S.FormatTag) return erFormatChanged;
        PlaceFrame(S, frame, t);
        // An overlap of up to 100 ms is tolerated and the frame is simply appended. Beyond that
        // the rest of the batch is dropped, with the result so far.
        if (t < S.BufferWritePositionTime - 100) {
            OutputDebugString("AVI Audio Write Error. Invalid timestamps.");
            return result;
        }
        const auto& data = frame->GetData();
        int64_t samples = SampleCount(S, data.size());
        // Comes after PlaceFrame, so even an empty frame has the gap before it filled.
        if (data.empty() || samples <= 0) continue;
        if (!WriteAudioBlock(S, data.data(), data.size(), samples)) {
            OutputDebugString("AVI Audio Write Error. Code = " + std::to_string(errno));
            // The error is kept for the return value while later frames are still tried.
            result = erFail;
            continue;
        }
        S.LastFrame = frame;
        FDataReceived = true;
    }
    return result;
}

}  // namespace kw
