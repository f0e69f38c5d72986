/*
 * Writes audio batches as tracks of a media file, either its own temporary file or a host's open
 * context. CreateAudioStreams makes one stream object per source; AddAudioFrame then drops frames
 * already written or out of range, fills the gap before the batch and sends each frame through the
 * stream, which copies or transcodes and stamps it. FFirstPacket is the time origin shared by the
 * tracks, and each transcoder's clock tells where its track ends. In stream-only mode batches wait
 * until the host file is open. Close flushes the transcoders, writes the trailer and only then
 * moves the temporary file to its target.
 */
#include "clientcommon/export/KWAudioFileWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/WinDebug.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace kw {

namespace {

void Log(const char* ARoutine, const std::string& AText) {
    OutputDebugString(std::string("[AudioFileExporter] ") + ARoutine + "() - " + AText);
}

// Counts samples at the frame's own rate, taking the raw formats as one channel: 320 bytes are 160
// samples of 16-bit PCM but 320 of G.711. Other codecs have to be decoded just to be counted, and
// give 0 when no frame comes out.
int64_t SamplesOfFrame(const IKWAudioFramePtr& AFrame, TKWAudioTranscoder& ATranscoder) {
    switch (AFrame->GetAudioFormat().AudioCodec) {
        case acAAC: return 1024;
        case acPCM_S16: return int64_t(AFrame->GetData().size() / 2);
        case acG711_PCMU:
        case acG711_PCMA: return int64_t(AFrame->GetData().size());  // one byte per sample
        default: {
            IKWAVFramePtr f = ATranscoder.DecodeFrame(AFrame);
            return f ? f->GetAVFrame()->nb_samples : 0;
        }
    }
}

}  // namespace

// ---- TKWBaseAudioStream --------------------------------------------------------------------

TKWBaseAudioStream::TKWBaseAudioStream(AVStream* AAudioStream, const TKWAudioFormat& AAudioFormat, bool AGlobalHeader)
    : FAudioStream(AAudioStream), FAudioFormat(AAudioFormat) {
    if (!FTranscoder.Initialize(AAudioStream, AAudioFormat, AGlobalHeader))
        throw EAVWriterException("Cannot open the audio encoder of the track.");
    // AAC frames may carry ADTS headers, which an mp4 track does not take; this filter strips
    // them. Failing to set it up is not an error: the pointer stays null and AddFrame copies the
    // bytes as they are.
    if (AAudioFormat.AudioCodec == acAAC) {
        const AVBitStreamFilter* f = av_bsf_get_by_name("aac_adtstoasc");
        if (f && av_bsf_alloc(f, &FADTSFilter) == 0) {
            FADTSFilter->par_in->codec_type = AVMEDIA_TYPE_AUDIO;
            FADTSFilter->par_in->codec_id = AV_CODEC_ID_AAC;
            FADTSFilter->par_in->sample_rate = AAudioFormat.SampleRate;
            if (!AAudioFormat.ExtraData.empty()) {
                // The filter's parameters take over this block and free it with the filter, so it
                // must come from FFmpeg's allocator. The zeroed padding is there because FFmpeg's
                // bit readers may read past the end.
                auto* x = static_cast<uint8_t*>(av_mallocz(AAudioFormat.ExtraData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
                if (x) {
                    std::memcpy(x, AAudioFormat.ExtraData.data(), AAudioFormat.ExtraData.size());
                    FADTSFilter->par_in->extradata = x;
                    FADTSFilter->par_in->extradata_size = int(AAudioFormat.ExtraData.size());
                }
            }
            if (av_bsf_init(FADTSFilter) < 0) av_bsf_free(&FADTSFilter);
        }
    }
    BuildSilence();
}

TKWBaseAudioStream::~TKWBaseAudioStream() { av_bsf_free(&FADTSFilter); }

// Encodes one silent packet ahead of time, at the track's output settings but with an encoder of
// its own, so the track's encoder never sees these samples. On failure FSilence stays null and
// FillGaps repeats the last frame instead.
void TKWBaseAudioStream::BuildSilence() {
    AVCodecContext* out = FTranscoder.OutputContext();
    TAVCodecContextPtr enc = OpenAudioEncoder(out->codec_id, out->sample_rate, int32_t(out->bit_rate), out->sample_fmt);
    if (!enc) return;
    // PCM encoders report a frame size of 0 because they accept any length; 320 samples are used
    // then, which is 40 ms at 8000 Hz.
    FSilenceSampleCount = enc->frame_size > 0 ? enc->frame_size : 320;
    TAVPacketPtr p = EncodeSilentSamples(enc.get(), FSilenceSampleCount);
    if (!p || p->size <= 0) return;
    TKWAudioFormat format = FAudioFormat;
    format.SampleRate = out->sample_rate;
    format.BitRate = int32_t(out->bit_rate);
    FSilence = CreateAudioFrame(NoAudioFrameID, format, p->data, p->size, 0);
}

std::vector<TAVPacketPtr> TKWBaseAudioStream::AddFrame(const IKWAudioFramePtr& AFrame, TUTCTime AFirstPacketTime,
                                                       bool ASilence) {
    std::vector<TAVPacketPtr> packets;
    const TKWAudioFormat& format = AFrame->GetAudioFormat();
    const std::vector<uint8_t>& data = AFrame->GetData();
    const AVCodecParameters* par = FAudioStream->codecpar;
    // Once transcoding has begun, later real frames are transcoded too, even if they match the
    // track, because the transcoder may still hold earlier samples. A silence packet resets this,
    // and the next frame is judged anew.
    const bool passThrough = !FTranscoding && AudioCodecToAVCodecID(format.AudioCodec) == par->codec_id &&
                             format.SampleRate == par->sample_rate;
    // Frames without a time, such as the copies FillGaps makes, start from the origin.
    double packetTime = double(AFrame->GetFrameTime() != 0 ? AFrame->GetFrameTime() : AFirstPacketTime);
    // Silence is already encoded for the track, so it is copied whatever its format says, and its
    // duration comes from FSilenceSampleCount.
    if (passThrough || ASilence) {
        TAVPacketPtr p;
        if (!ASilence && format.AudioCodec == acAAC && FADTSFilter) {
            TAVPacketPtr in(av_packet_alloc());
            if (in && av_new_packet(in.get(), int(data.size())) == 0) {
                if (!data.empty()) std::memcpy(in->data, data.data(), data.size());
                if (av_bsf_send_packet(FADTSFilter, in.get()) == 0) {
                    TAVPacketPtr o(av_packet_alloc());
                    if (o && av_bsf_receive_packet(FADTSFilter, o.get()) == 0 && o->size > 0) p = std::move(o);
                }
            }
        }
        // Reached for data that needs no filter and also when the filter gave nothing, so a frame
        // the filter refuses still goes in with its bytes unchanged.
        if (!p) {
            p.reset(av_packet_alloc());
            if (!p || av_new_packet(p.get(), int(data.size())) < 0) return packets;
            if (!data.empty()) std::memcpy(p->data, data.data(), data.size());
        }
        int64_t duration = ASilence ? FSilenceSampleCount : SamplesOfFrame(AFrame, FTranscoder);
        FTranscoder.UpdateFIFOTimes(packetTime, duration);
        p->duration = duration;
        packets.push_back(std::move(p));
        FTranscoding = false;
    } else {
        // Only the first frame of a transcoded run clears the FIFO; clearing it later would lose
        // samples waiting for a full encoder frame.
        if (!FTranscoding) FTranscoder.ClearFIFO();
        FTranscoding = true;
        packets = FTranscoder.Transcode(AFrame, packetTime);
    }
    Stamp(packets, packetTime, AFirstPacketTime, FTranscoding);
    // Silence is not remembered, so a later short gap repeats real sound.
    if (!ASilence) FLastFrame = AFrame;
    return packets;
}

void TKWBaseAudioStream::Stamp(std::vector<TAVPacketPtr>& APackets, double APacketTime, TUTCTime AFirstPacketTime,
                               bool ATranscoded) {
    if (APackets.empty()) return;
    // Read on each call, since avformat_write_header may replace the time base asked for in
    // CreateAudioStreams.
    const AVRational tb = FAudioStream->time_base;
    const AVRational sampleBase{1, FTranscoder.SampleRate()};
    // Milliseconds since the origin become track units: 500 ms at a time base of 1/8000 is 4000. A
    // transcoded packet with an encoder delay of 1024 samples at 8000 Hz then starts at 2976, and
    // one packet of 1024 samples later at 4000.
    int64_t base = std::llround((APacketTime - double(AFirstPacketTime)) / 1000.0 / av_q2d(tb));
    // The encoder's priming stands before the first sample: the track starts before its time
    // origin by that much, and the file's edit list skips it.
    if (ATranscoded) base -= av_rescale_q(FTranscoder.EncoderDelay(), sampleBase, tb);
    // Muxers refuse time stamps that go backwards, so a packet that would start at or before the
    // last one is moved one unit past it. INT64_MIN means that nothing has been stamped yet.
    if (FLastPTS != INT64_MIN && base <= FLastPTS) base = FLastPTS + 1;
    for (auto& p : APackets) {
        p->pts = base;
        int64_t d = p->duration > 0 ? av_rescale_q(p->duration, sampleBase, tb) : 0;
        if (d > 0) {
            FLastPTS = base;
            base += d;
        }
        p->duration = d;
        p->dts = p->pts;
        p->flags |= AV_PKT_FLAG_KEY;
        p->stream_index = FAudioStream->index;
    }
}

std::vector<TAVPacketPtr> TKWBaseAudioStream::Flush(TUTCTime AFirstPacketTime) {
    // A track whose last packet was copied has nothing to drain.
    if (!FTranscoding) return {};
    double packetTime = 0;
    std::vector<TAVPacketPtr> packets = FTranscoder.Flush(packetTime);
    Stamp(packets, packetTime, AFirstPacketTime, true);
    return packets;
}

// ---- TKWBaseAudioFileCreator ---------------------------------------------------------------

TKWBaseAudioFileCreator::TKWBaseAudioFileCreator(const std::string& AFileName,
                                                 std::vector<TKWExportSubDeviceData> AAudioData,
                                                 const TKWAudioInitFrames& AAudioInitFrames, bool ACreateStreamOnly)
    : TKWBaseAudioWriter(AFileName),
      FCreateStreamOnly(ACreateStreamOnly),
      FAudioData(std::move(AAudioData)),
      FAudioInitFrames(AAudioInitFrames) {}

TKWBaseAudioFileCreator::~TKWBaseAudioFileCreator() {
    // Inside a destructor the virtual call below reaches this class's Close. A creator destroyed
    // without Close or Discard therefore still finishes its file; after either of them the context
    // is gone and nothing more is written.
    FAudioFramesBeforeInit.clear();
    Close();
}

// Must run from the concrete constructors, because the container and codec come from virtual
// methods that the base constructor cannot reach. Tracks are made before the temporary file, so a
// source list without audio creates no file. That case sets only FInitFileFailed and later calls
// still return erOk; a file that cannot be opened or given a header also sets FOpenFailed, which
// they report as erCannotCreateFile.
void TKWBaseAudioFileCreator::OpenOwnFile() {
    FOwnTargetFile = true;
    // The string goes in as the muxer's short name, the first argument, not as a MIME type.
    const AVOutputFormat* fmt = av_guess_format(GetOutputMIMEType(), nullptr, nullptr);
    if (!fmt) {
        Log("InitTargetFile", "Guess format error.");
        FInitFileFailed = true;
        return;
    }
    if (avformat_alloc_output_context2(&FTargetContext, fmt, nullptr, TempFileName().c_str()) < 0 || !FTargetContext) {
        Log("InitTargetFile", "AVFormatContext alloc error.");
        FInitFileFailed = true;
        return;
    }
    if (!CreateAudioStreams(nullptr, fmt->flags)) {
        Log("InitTargetFile", "No audio streams.");
        CloseOwnFile(false);
        FInitFileFailed = true;
        return;
    }
    // ffmpeg opens the file just made through its descriptor, never what the name leads to.
    const int fd = CreateTempFile();
    const bool opened = fd >= 0 && avio_open(&FTargetContext->pb, DescriptorURL(fd).c_str(), AVIO_FLAG_WRITE) >= 0;
    // FFmpeg writes through pb from here on; the descriptor is closed on success and failure alike
    // so that it does not leak.
    if (fd >= 0) ::close(fd);
    if (!opened) {
        Log("InitTargetFile", "Cannot create output file.");
        CloseOwnFile(false);
        FInitFileFailed = FOpenFailed = true;
        return;
    }
    FTempFileOpen = true;
    if (avformat_write_header(FTargetContext, nullptr) < 0) {
        Log("InitTargetFile", "Cannot write the file header.");
        CloseOwnFile(false);
        FInitFileFailed = FOpenFailed = true;
        return;
    }
    FHeaderWritten = true;
}

void TKWBaseAudioFileCreator::CloseOwnFile(bool AKeep) {
    if (!FOwnTargetFile || !FTargetContext) return;
    if (FTargetContext->pb) {
        if (FHeaderWritten && AKeep) av_write_trailer(FTargetContext);
        avio_closep(&FTargetContext->pb);
    }
    // The stream objects point to AVStreams that the context owns, so they go first. The file was
    // closed above because freeing the context does not close pb.
    FAudioStreams.clear();
    avformat_free_context(FTargetContext);
    FTargetContext = nullptr;
    FHeaderWritten = false;
    // Nothing of the temporary file stays unless it was moved to the target first.
    if (FTempFileOpen) RemoveTempFile();
    FTempFileOpen = false;
}

int TKWBaseAudioFileCreator::FlushStreams() {
    if (!FTargetContext || !FTargetContext->pb) return 0;
    for (auto& [id, stream] : FAudioStreams) {
        auto packets = stream->Flush(FFirstPacket);
        if (int r = WritePackets(packets); r < 0) {
            Log("Close", "WritePackets failed with result: " + std::to_string(r));
            return r;
        }
    }
    return 0;
}

TKWExportResult TKWBaseAudioFileCreator::Close() {
    if (!FOwnTargetFile) {
        FAudioStreams.clear();  // the host closes its own file
        return erOk;
    }
    // No context means that the file was never opened or is already closed, so a repeated Close
    // writes nothing.
    if (!FTargetContext) return FOpenFailed ? erCannotCreateFile : erOk;
    // A file that lost a write is not complete: it is not kept.
    TKWExportResult r = FWriteFailed ? erFail : erOk;
    // Without any packet written there is nothing worth keeping: the temporary file is removed
    // below and the result is still erOk.
    if (FDataReceived && FHeaderWritten && r == erOk) {
        if (FlushStreams() < 0) r = erFail;
        if (av_write_trailer(FTargetContext) < 0) r = erFail;
        FHeaderWritten = false;
        // The last buffered bytes reach the file only now: a full disk shows here.
        avio_flush(FTargetContext->pb);
        if (FTargetContext->pb->error < 0) r = erFail;
        if (avio_closep(&FTargetContext->pb) < 0) r = erFail;
        if (r == erOk) r = CommitTempFile();
        // Clearing the flag is what keeps CloseOwnFile from removing the file just moved. After
        // any failure it stays set and the temporary file goes.
        if (r == erOk) FTempFileOpen = false;
    }
    CloseOwnFile(false);
    return r;
}

void TKWBaseAudioFileCreator::Discard() {
    // In stream-only mode the context belongs to the host and is left alone; only the stream
    // objects are dropped.
    if (FOwnTargetFile) CloseOwnFile(false);
    FAudioStreams.clear();
}

// With a host context this may run only once, as a second call finds FTargetContext set and
// throws. With null it uses the context OpenOwnFile has just allocated. Sources that fail are
// skipped one by one, and the result is false only if none got a track.
bool TKWBaseAudioFileCreator::CreateAudioStreams(AVFormatContext* ATargetContext, int AFormatFlags) {
    if (ATargetContext) {
        if (FTargetContext)
            throw EAVWriterException("TKWBaseAudioFileCreator.CreateAudioStreams() cannot call in stream only mode.");
        FTargetContext = ATargetContext;
    }
    if (!FTargetContext) return false;
    bool any = false;
    for (const auto& src : FAudioData) {
        // A source whose first audio came only after the creator was made, but before the host
        // file opened, is known by the batches waiting for that file.
        const TKWExportAudioFrames* initFrames = nullptr;
        if (auto init = FAudioInitFrames.find(src.SubDeviceID); init != FAudioInitFrames.end() && !init->second.empty())
            initFrames = &init->second;
        else if (auto pending = FAudioFramesBeforeInit.find(src.SubDeviceID);
                 pending != FAudioFramesBeforeInit.end() && !pending->second.empty())
            initFrames = &pending->second.front().Frames;
        // A source that has given no frames has no known format, so it gets no track.
        if (!initFrames) continue;
        const TKWAudioFormat& format = initFrames->front()->GetAudioFormat();
        const int32_t codecID = GetOutputCodecID(*initFrames);
        const AVCodec* enc = avcodec_find_encoder(AVCodecID(codecID));
        // A track whose encoder does not open for this source is not added at all: a muxer
        // refuses a track without parameters.
        TAVCodecContextPtr probe = enc ? OpenAudioEncoder(codecID, format.SampleRate, format.BitRate,
                                                          codecID == AV_CODEC_ID_AAC ? AV_SAMPLE_FMT_FLTP
                                                                                     : AV_SAMPLE_FMT_S16)
                                       : nullptr;
        AVStream* st = probe && IsValidAudioSampleRate(format.SampleRate) ? avformat_new_stream(FTargetContext, enc) : nullptr;
        if (!st) {
            Log("InitTargetFile", "Cannot add audio stream.");
            continue;
        }
        std::string title = AudioTrackTitle(src.DisplayName);
        av_dict_set(&st->metadata, "title", title.c_str(), 0);
        av_dict_set(&st->metadata, "handler", title.c_str(), 0);
        // The name the mp4 muxer writes into the track's handler box.
        av_dict_set(&st->metadata, "handler_name", title.c_str(), 0);
        // One unit per sample, so packet durations convert without rounding as long as the muxer
        // keeps this time base.
        st->time_base = AVRational{1, format.SampleRate};
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = AVCodecID(codecID);
        try {
            // The right side is evaluated first, so a constructor that throws leaves no null entry
            // in the map for AddAudioFrame to find.
            FAudioStreams[src.SubDeviceID] = std::make_unique<TKWBaseAudioStream>(st, format,
                                                                         (AFormatFlags & AVFMT_GLOBALHEADER) != 0);
            any = true;
        } catch (const Exception& e) {
            Log("InitTargetFile", e.what());
            // The track is already part of the context and is not taken out again, so it is marked
            // as discarded data instead.
            st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
            st->discard = AVDISCARD_ALL;
        }
    }
    return any;
}

int TKWBaseAudioFileCreator::WritePackets(std::vector<TAVPacketPtr>& APackets) {
    for (auto& p : APackets) {
        int64_t size = p->size;
        // av_write_frame leaves the packet with the caller, so the smart pointers still free it.
        // FFileSize counts the payload of packets that were written, without the container's own
        // bytes.
        int r = av_write_frame(FTargetContext, p.get());
        if (r < 0) return r;
        FFileSize += size;
    }
    return 0;
}

// Brings the track's clock up to ABatchStart. Gaps up to 60 ms are ignored, those under 100 ms
// repeat the last frame, and longer ones get silence; if silence could not be encoded, the last
// frame serves there too. The first call also sets the time origin if the host has not.
int TKWBaseAudioFileCreator::FillGaps(TKWBaseAudioStream& S, TUTCTime ABatchStart) {
    if (FFirstPacket == 0) FFirstPacket = ABatchStart;
    auto& tr = S.GetTranscoder();
    // A clock still at zero means that the track is empty, so the gap is measured from the origin
    // and a source that starts late gets filler in front.
    auto reference = [&] { return tr.FIFOTimeEndMs() < 0.001 ? double(FFirstPacket) : tr.FIFOTimeEndMs(); };
    double gap = double(ABatchStart) - reference();
    if (gap <= 60) return 0;
    IKWAudioFramePtr filler;
    bool silence = false;
    if (gap < 100 && S.GetLastFrame()) {
        filler = S.GetLastFrame();
    } else if (S.GetSilenceFrame()) {
        filler = S.GetSilenceFrame();
        silence = true;
    } else if (S.GetLastFrame()) {
        filler = S.GetLastFrame();
    }
    if (!filler) return 0;
    // A copy without a time: fillers are stamped from the stream's clock (and the last frame
    // changes as they are written).
    const IKWAudioFramePtr fill = Create<TKWAudioFrame, IKWAudioFrame>(TUTCTime(0), filler->GetFrameID(),
                                                                       filler->GetAudioFormat(), filler->GetData());
    // Whole fillers only, so the end may overshoot: with the clock at 10000 and a batch at 10080,
    // four frames of 20 ms fit exactly, while a gap of 500 ms takes four silent packets of 128 ms
    // and ends 12 ms late.
    while (reference() < double(ABatchStart)) {
        double before = reference();
        auto packets = S.AddFrame(fill, FFirstPacket, silence);
        int r = WritePackets(packets);
        if (r < 0) return r;
        // A filler that neither decodes nor encodes does not move the clock: the fill ends.
        if (reference() <= before) break;
    }
    return 0;
}

TKWExportResult TKWBaseAudioFileCreator::AddAudioFrame(const TGUID& AAudioSourceID,
                                                       const TKWExportAudioFrames& AAudioFrames, TUTCTime AExportStart,
                                                       TUTCTime AExportEnd) {
    if (FOwnTargetFile && FOpenFailed) return erCannotCreateFile;
    if (AAudioFrames.empty()) return erOk;
    // Relies on the frames being in time order: the first and last alone show whether the batch
    // touches the export range.
    if (AAudioFrames.front()->GetFrameTime() > AExportEnd || AAudioFrames.back()->GetFrameTime() < AExportStart) return erOk;
    auto it = FAudioStreams.find(AAudioSourceID);
    if (FCreateStreamOnly && (it == FAudioStreams.end() || !FTargetContext || !FTargetContext->pb)) {
        // The host file is not open yet: the batches wait for it (the same batch delivered
        // again replaces its copy; the oldest go when too many wait).
        auto& pending = FAudioFramesBeforeInit[AAudioSourceID];
        const TUTCTime first = AAudioFrames.front()->GetFrameTime();
        auto same = std::find_if(pending.begin(), pending.end(),
                                 [&](const TPendingBatch& B) { return B.Frames.front()->GetFrameTime() == first; });
        if (same != pending.end()) *same = {AAudioFrames, AExportStart, AExportEnd};
        else pending.push_back({AAudioFrames, AExportStart, AExportEnd});
        // The limit is 16 batches per source; a seventeenth pushes out the first in the list.
        if (pending.size() > kMaxPendingBatches) pending.erase(pending.begin());
        return erOk;
    }
    // With an own file, a source without a track is ignored and not treated as an error.
    if (it == FAudioStreams.end() || !FTargetContext || !FTargetContext->pb) return erOk;
    TKWBaseAudioStream& S = *it->second;
    if (FCreateStreamOnly) {
        // Waiting batches go in before this one. They are older, and once LastWrittenTime had
        // passed them they would be dropped as already written.
        if (TKWExportResult r = WritePendingAudio(AAudioSourceID); r != erOk) return r;
    }
    // A batch delivered again would be appended a second time (frames are placed by the
    // stream's clock, not by their times).
    if ((S.GetLastFrame() && S.GetLastFrameTime() == AAudioFrames.front()->GetFrameTime()) ||
        S.LastBatchStart == AAudioFrames.front()->GetFrameTime())
        return erOk;
    // The first frame the batch writes: the file's time origin is a written sample, not the
    // start of a batch that began before the range.
    auto kept = [&](const IKWAudioFramePtr& F) {
        const TUTCTime t = F->GetFrameTime();
        if (t > AExportEnd || (S.LastWrittenTime != 0 && t <= S.LastWrittenTime)) return false;
        // While no origin is set, the start of the export range alone decides.
        if (FFirstPacket == 0) return t >= AExportStart;
        if (t >= FFirstPacket) return t >= AExportStart;
        // The frame that holds the origin's sample goes in: the track starts with the video
        // (its samples before the origin lie before the track's start).
        const double ms = double(SamplesOfFrame(F, S.GetTranscoder())) * 1000.0 / std::max(1, F->GetAudioFormat().SampleRate);
        // Only for the track's first frame: with the origin at 10000, a frame of 20 ms at 9990
        // ends at 10010 and is kept, while one at 9980 ends exactly at the origin and is dropped.
        return S.LastWrittenTime == 0 && double(t) + ms > double(FFirstPacket);
    };
    auto first = std::find_if(AAudioFrames.begin(), AAudioFrames.end(), kept);
    if (first == AAudioFrames.end()) return erOk;
    // Stored apart from the last frame's time, which reads 0 after FillGaps has repeated a frame.
    S.LastBatchStart = AAudioFrames.front()->GetFrameTime();
    // The gap ends at the first frame that will be written, not at the batch's start, which may
    // lie before the range.
    int r = FillGaps(S, (*first)->GetFrameTime());
    if (r < 0) {
        Log("AddAudioFrame", "FillGaps failed with result: " + std::to_string(r));
        FWriteFailed = true;
        return erFail;
    }
    for (auto f = first; f != AAudioFrames.end(); ++f) {
        const TUTCTime t = (*f)->GetFrameTime();
        if (t > AExportEnd) break;
        // Asked again for each frame because the origin and LastWrittenTime have moved since the
        // search, which also drops a repeated time within the batch.
        if (!kept(*f)) continue;
        auto packets = S.AddFrame(*f, FFirstPacket);
        S.LastWrittenTime = std::max(S.LastWrittenTime, t);
        r = WritePackets(packets);
        if (r < 0) {
            Log("AddAudioFrame", "WritePackets failed with result: " + std::to_string(r));
            FWriteFailed = true;
            return erFail;
        }
        // Transcoding may give no packet until enough samples are gathered. Close keeps the file
        // only if this flag is set.
        if (!packets.empty()) FDataReceived = true;
    }
    return erOk;
}

TKWExportResult TKWBaseAudioFileCreator::WritePendingAudio(const TGUID& AAudioSourceID) {
    auto pending = FAudioFramesBeforeInit.find(AAudioSourceID);
    if (pending == FAudioFramesBeforeInit.end()) return erOk;
    // The batches are taken out and the entry erased before writing, because AddAudioFrame calls
    // this method again for the same source and would otherwise never end. If the host file is
    // still not open, AddAudioFrame puts them back in the waiting list.
    std::vector<TPendingBatch> batches = std::move(pending->second);
    FAudioFramesBeforeInit.erase(pending);
    for (const auto& b : batches)
        if (TKWExportResult r = AddAudioFrame(AAudioSourceID, b.Frames, b.ExportStart, b.ExportEnd); r != erOk) return r;
    return erOk;
}

bool TKWBaseAudioFileCreator::AllSourcesKnown() const {
    // Looks in the same two places as CreateAudioStreams, so true means that each source has a
    // format to make its track from. An empty source list also gives true.
    return std::all_of(FAudioData.begin(), FAudioData.end(), [&](const TKWExportSubDeviceData& A) {
        auto init = FAudioInitFrames.find(A.SubDeviceID);
        auto pending = FAudioFramesBeforeInit.find(A.SubDeviceID);
        return (init != FAudioInitFrames.end() && !init->second.empty()) ||
               (pending != FAudioFramesBeforeInit.end() && !pending->second.empty());
    });
}

TKWExportResult TKWBaseAudioFileCreator::WritePendingAudio() {
    // The ids are copied first because writing a source erases its entry, which would invalidate
    // the iterator of a loop over the map.
    std::vector<TGUID> sources;
    for (const auto& [id, batches] : FAudioFramesBeforeInit) sources.push_back(id);
    for (const auto& id : sources)
        if (TKWExportResult r = WritePendingAudio(id); r != erOk) return r;
    return erOk;
}

// ---- Concrete creators ---------------------------------------------------------------------

TKWMPAAudioFileCreator::TKWMPAAudioFileCreator(const std::string& AFileName,
                                               std::vector<TKWExportSubDeviceData> AAudioData,
                                               const TKWAudioInitFrames& AAudioInitFrames, bool ACreateStreamOnly)
    : TKWBaseAudioFileCreator(AFileName, std::move(AAudioData), AAudioInitFrames, ACreateStreamOnly) {
    // In stream-only mode nothing is opened here; the tracks come later, when CreateAudioStreams
    // gets the host's context.
    if (!ACreateStreamOnly) OpenOwnFile();
}

int32_t TKWMPAAudioFileCreator::GetOutputCodecID(const TKWExportAudioFrames&) { return AV_CODEC_ID_AAC; }

TKWWAVAudioFileCreator::TKWWAVAudioFileCreator(const std::string& AFileName,
                                               std::vector<TKWExportSubDeviceData> AAudioData,
                                               const TKWAudioInitFrames& AAudioInitFrames)
    : TKWBaseAudioFileCreator(AFileName, std::move(AAudioData), AAudioInitFrames, false) {
    OpenOwnFile();
}

// The first frame alone decides. G.711 keeps its codec, so frames at the track's rate are copied
// unchanged; a source that starts with AAC gets a 16-bit PCM track and is transcoded.
int32_t TKWWAVAudioFileCreator::GetOutputCodecID(const TKWExportAudioFrames& AInitFrames) {
    if (!AInitFrames.empty()) {
        const TKWAudioCodec codec = AInitFrames.front()->GetAudioFormat().AudioCodec;
        if (codec == acG711_PCMU) return AV_CODEC_ID_PCM_MULAW;
        if (codec == acG711_PCMA) return AV_CODEC_ID_PCM_ALAW;
    }
    return AV_CODEC_ID_PCM_S16LE;
}

}  // namespace kw
