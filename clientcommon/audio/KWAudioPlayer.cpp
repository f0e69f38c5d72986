/*
 * Keeps one looping sound buffer per source filled a quarter ahead of playback, driven by position
 * notifications. Starting playback fills the first quarter, starts the thread and then the
 * buffers; each notification then has all sources write the same byte range before the shared
 * write position moves on. A source fills its range from queued frames, decoded and resampled on
 * demand, or from noise when none is due. Bytes and times are converted through one shared
 * mapping, which is corrected once a round against the system tick count. The player's lock covers
 * refills, queueing and control calls, but must not be held by a caller that stops the player,
 * because the thread may need it to finish.
 */
#include "clientcommon/audio/KWAudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "clientcommon/audio/KWAudioResampler.h"
#include "clientcommon/audio/KWSoundDetection.h"
#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "platform/WinClock.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kw {

namespace {
constexpr int32_t kNominalSampleRate = 32000;
constexpr uint32_t kRateWindowMs = 10000;
constexpr int64_t kRateTrackingStartMs = 15000;
constexpr TUTCTime kSnapMs = 100;        // a frame this close to its slot plays in it
constexpr TUTCTime kLateMs = 140;        // a frame later than this is skipped
constexpr TUTCTime kNoiseMs = 100;       // comfort noise is made in blocks of this length
constexpr TUTCTime kKeepFramesMs = 60000;  // frames older than this before the write position go
}  // namespace

// ---- TKWAudioPlayerBufferProperties --------------------------------------------------------

TKWAudioPlayerBufferProperties::TKWAudioPlayerBufferProperties(int32_t ABufferPreloadInMS, int32_t ANominalSampleRate)
    : FNominalSampleRate(ANominalSampleRate) {
    // Dividing by 1000 before doubling keeps the quarter a whole number of 2-byte samples. A
    // preload of 1000 ms at 32000 Hz gives 500 * 32000 / 1000 * 2 = 32000 bytes, a buffer of
    // 128000 bytes (2 s) and notifications at 0, 32000, 64000 and 96000.
    const int32_t quarter = (ABufferPreloadInMS / 2) * ANominalSampleRate / 1000 * 2;
    FBufferSize = 4 * quarter;
    for (int i = 0; i < 4; ++i) FNotificationPositions[size_t(i)] = i * quarter;
    Reset(0);
}

// Makes byte 0 of the first round stand for AStartTime and forgets the measured rate. The clock
// value of -1 tells UpdateSampleRate that no start tick has been taken yet.
void TKWAudioPlayerBufferProperties::Reset(TUTCTime AStartTime) {
    FWritePos = 0;
    FReferenceOffset = 0;
    FReferenceBufferTime = FFirstBufferTime = FWritePosTime = AStartTime;
    FFirstClockTimeInMS = -1;
    FMeasuredSampleRateCounter = std::make_unique<TKWMovingAverageMeter>(kRateWindowMs);
    FAverageSampleRateCounter = std::make_unique<TKWMovingAverageMeter>(kRateWindowMs);
    FAverageSampleRate = FNominalSampleRate;
}

// Counts whole samples first, so the result is even. It is negative for times in rounds already
// completed. With 128000 bytes completed at 32000 Hz, a time 2500 ms after the reference is 160000
// - 128000 = 32000.
int64_t TKWAudioPlayerBufferProperties::PositionOfTime(TUTCTime ATime) const {
    return (ATime - FReferenceBufferTime) * FAverageSampleRate / 1000 * 2 - FReferenceOffset;
}

// The inverse: position 32000 after 128000 completed bytes is 80000 samples, or 2500 ms after the
// reference. The rate is a divisor and must stay above 0, which SetSampleRate sees to.
TUTCTime TKWAudioPlayerBufferProperties::TimeOfPosition(int64_t APosition) const {
    return (APosition + FReferenceOffset) / 2 * 1000 / FAverageSampleRate + FReferenceBufferTime;
}

void TKWAudioPlayerBufferProperties::SetSampleRate(int32_t ARate) {
    if (ARate == FAverageSampleRate || ARate <= 0) return;
    FAverageSampleRate = ARate;
    // A new rate stretches or shrinks the time of all bytes since the reference, so the reference
    // moves by the difference. At 80000 samples, going from 32000 to 32100 Hz would turn 2500 ms
    // into 2492; adding 8 ms keeps the write position where it was. The new rate must be in place
    // before TimeOfPosition is called here.
    FReferenceBufferTime += FWritePosTime - TimeOfPosition(FWritePos);
}

void TKWAudioPlayerBufferProperties::UpdateSampleRate(int64_t AClockInMS) {
    if (FFirstClockTimeInMS < 0) {
        FFirstClockTimeInMS = AClockInMS;
        // Rounds completed before the first tick was taken must not count as played since then.
        // The start of the current round becomes the new reference; its time has to be computed
        // before the offset is cleared.
        if (FReferenceOffset > 0) {
            FReferenceBufferTime = FFirstBufferTime = TimeOfPosition(0);
            FReferenceOffset = 0;
        }
        return;
    }
    const int64_t elapsed = AClockInMS - FFirstClockTimeInMS;
    // Early on, a late wake-up would distort the rate too much: 100 ms is 5 percent of 2 s, but
    // less than 1 percent of 15 s.
    if (elapsed < kRateTrackingStartMs) return;
    const double lo = MinSampleRate(), hi = MaxSampleRate();
    // Samples of completed rounds per second of clock time. 512000 samples in 15900 ms give 32201
    // Hz. The clamp allows 28800 to 35200 Hz at the nominal 32000.
    const double measured = std::clamp(double(FReferenceOffset / 2) * 1000.0 / double(elapsed), lo, hi);
    FMeasuredSampleRateCounter->Add(measured);
    const double average = FMeasuredSampleRateCounter->GetAverage();
    const double value = average > 0 ? (average + 3 * measured) / 4 : measured;
    // How far the buffer's clock has run ahead of the wall clock pulls the rate gently along.
    const double drift = double(TimeOfPosition(0) - FFirstBufferTime) - double(elapsed);
    // A buffer clock that is ahead raises the rate, so that the same bytes cover less time. 80 ms
    // ahead at 32000 Hz adds 32000 * 80 / 1000 / 16 = 160 Hz; the limit is 5 percent, here 1600
    // Hz.
    const double correction = std::clamp(value * drift / 1000.0 / 16.0, -0.05 * value, 0.05 * value);
    FAverageSampleRateCounter->Add(value + correction);
    double rate = std::round(FAverageSampleRateCounter->GetAverage());
    if (rate == 0) rate = value + correction;
    // Clamped again, because the correction can push a value at the edge beyond it.
    SetSampleRate(int32_t(std::clamp(rate, lo, hi)));
}

// ---- TKWAudioPlayerAudioSource ---------------------------------------------------------------

TKWAudioPlayerAudioSource::TKWAudioPlayerAudioSource(TKWAudioPlayer* APlayer, const TGUID& AAudioSourceID)
    : FPlayer(APlayer), FAudioSourceID(AAudioSourceID) {
    // The events live as long as the source and are handed to each new buffer, so the handles the
    // player thread waits on outlast a single buffer.
    for (auto& e : FBufferNotifyEvents) e = std::make_unique<TWinEvent>(false, false);
}

TKWAudioPlayerAudioSource::~TKWAudioPlayerAudioSource() {
    try {
        Stop();
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
}

// The buffer runs at the nominal rate for good; the measured rate changes only the mapping of
// bytes to times.
void TKWAudioPlayerAudioSource::CreateBuffer() {
    const auto& bp = FPlayer->FBufferProperties;
    std::vector<DSBPOSITIONNOTIFY> notifies(4);
    for (int i = 0; i < 4; ++i) {
        // A signal left from an earlier buffer would be taken for a quarter that has just begun to
        // play.
        FBufferNotifyEvents[size_t(i)]->ResetEvent();
        notifies[size_t(i)].dwOffset = uint32_t(bp.FNotificationPositions[size_t(i)]);
        notifies[size_t(i)].hEventNotify = FBufferNotifyEvents[size_t(i)].get();
    }
    FDirectSoundBuffer = FPlayer->FDirectSound->CreateSoundBuffer(1, bp.FNominalSampleRate, 16, uint32_t(bp.FBufferSize),
                                                                  notifies);
}

void TKWAudioPlayerAudioSource::Play() {
    if (!FDirectSoundBuffer) CreateBuffer();
    FDirectSoundBuffer->Play(true, true);
    // The new buffer knows nothing of a volume set before it existed, so the remembered one is
    // applied now.
    SetVolume(FVolume);
}

void TKWAudioPlayerAudioSource::Stop() {
    if (!FDirectSoundBuffer) return;
    // The member is cleared before the buffer is stopped, so even if stopping throws, the source
    // no longer holds it and FillBuffer does nothing.
    IKWDirectSoundBufferPtr b = std::move(FDirectSoundBuffer);
    FDirectSoundBuffer = nullptr;
    b->Stop();
}

// Remembered even without a buffer, for the next Play. A value of 50 becomes 5000 - 10000 = -5000,
// that is -50 dB; the value is not clamped here, so it has to be within 0..100.
void TKWAudioPlayerAudioSource::SetVolume(int32_t AValue) {
    FVolume = AValue;
    // Hundredths of a decibel: 100 is full level, 0 the quietest the card has.
    if (FDirectSoundBuffer) FDirectSoundBuffer->SetVolume(AValue * 10000 / 100 - 10000);
}

void TKWAudioPlayerAudioSource::Reset(bool AClearFrames) {
    if (AClearFrames) {
        std::lock_guard g(FFramesLock);
        FFrames.clear();
    }
    // Decoder state, leftover samples and the last ID belong to the old position in time and would
    // spoil the first frame at the new one. The volume stays.
    FAudioDecoder = nullptr;
    FDecodedFrameData.clear();
    FDecodedFrameOffset = 0;
    FLastFrameID = NoAudioFrameID;
    FLastRMSValue = 0;
    FLastFrameTime = 0;
}

void TKWAudioPlayerAudioSource::AddFrame(const IKWAudioFramePtr& AFrame, TUTCTime ADropTime) {
    if (!AFrame) return;
    // The later limit wins: with the write position at time 100000 and a drop time of 0, queued
    // frames before 40000 go. Only the front of the queue is tested, so frames are expected in
    // time order. The new frame is appended untested; PrepareData deals with it if it is late.
    const TUTCTime threshold = std::max(FPlayer->FBufferProperties.FWritePosTime - kKeepFramesMs, ADropTime);
    std::lock_guard g(FFramesLock);
    while (!FFrames.empty() && FFrames.front()->GetFrameTime() < threshold) FFrames.pop_front();
    FFrames.push_back(AFrame);
}

// Fills a gap with noise at an eighth of the last level: an RMS of 800 gives samples from -100 to
// 99. At 32000 Hz a block is 3200 samples, or 6400 bytes.
void TKWAudioPlayerAudioSource::MakeNoise() {
    const int32_t rate = FPlayer->FBufferProperties.FAverageSampleRate;
    // At least 1, so that the range -a..a-1 stays valid after silence.
    const int32_t a = std::max(1, FLastRMSValue / 8);
    const size_t count = size_t((rate * kNoiseMs / 1000 * 2) / 2);
    std::uniform_int_distribution<int32_t> dist(-a, a - 1);
    FDecodedFrameData.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const auto s = uint16_t(int16_t(dist(FNoise)));
        FDecodedFrameData[2 * i] = uint8_t(s);
        FDecodedFrameData[2 * i + 1] = uint8_t(s >> 8);
    }
    FDecodedFrameOffset = 0;
    // The next frame will not follow directly on the last one decoded, so it starts with a new
    // decoder.
    FAudioDecoder = nullptr;
    // Halved per block, so a long gap fades out: 800, 400, 200 and so on. The peak falls with it.
    FLastRMSValue /= 2;
    FLastPeakValue /= 2;
}

// Ends in one of three ways: samples of a frame, a block of noise, or no data because a frame was
// taken and skipped. In the last case FillBuffer asks again for the same time and gets the next
// frame.
void TKWAudioPlayerAudioSource::PrepareData(TUTCTime ATime) {
    FDecodedFrameData.clear();
    FDecodedFrameOffset = 0;
    IKWAudioFramePtr f;
    TUTCTime ft = 0;
    {
        std::lock_guard g(FFramesLock);
        if (!FFrames.empty()) {
            f = FFrames.front();
            ft = f->GetFrameTime();
            const uint32_t missing = GetAudioFrameIDGap(f->GetFrameID(), FLastFrameID);
            // For time 1000, a frame at 1060 plays at once if no ID is missing before it. If one
            // is missing, it stays queued and noise covers the gap; at 1100 it is 40 ms late and
            // is then pulled into its slot.
            if (std::llabs(ft - ATime) < kSnapMs && (missing == 0 || ATime >= ft)) ft = ATime;
            // A frame still in the future stays at the front for a later call.
            if (ft <= ATime) FFrames.pop_front();
        }
    }
    if (!f || ft > ATime) {
        MakeNoise();
        return;
    }
    // Noted before the frame can be skipped, so the next frame's ID gap is counted from this one.
    FLastFrameTime = f->GetFrameTime();
    FLastFrameID = f->GetFrameID();
    // For time 1000, a frame at 859 is skipped and one at 860 goes on. Its successor starts with a
    // new decoder.
    if (ft < ATime - kLateMs) {
        FAudioDecoder = nullptr;
        return;
    }
    IKWAVFramePtr decoded;
    try {
        decoded = f->DecodeFrame(FAudioDecoder);
    } catch (const std::exception& e) {
        DebugPrintException(e);
        FAudioDecoder = nullptr;
    }
    const AVFrame* av = decoded ? decoded->GetAVFrame() : nullptr;
    // The rate reported by the decoder goes before the one in the frame's format.
    const int32_t sourceRate = av && av->sample_rate > 0 ? av->sample_rate : f->GetAudioFormat().SampleRate;
    if (!av || av->nb_samples <= 0 || sourceRate <= 0) return;
    const int32_t nominal = FPlayer->FBufferProperties.FNominalSampleRate;
    std::vector<uint8_t> pcm;
    try {
        // The output length follows from the ratio of the rates: 1024 samples at 16000 Hz become
        // 2048 at 32000. The product is formed in 64 bits.
        pcm = TKWAudioResampler::ResampleFrame(decoded, av->nb_samples,
                                               int32_t(int64_t(av->nb_samples) * nominal / sourceRate));
    } catch (const std::exception& e) {
        DebugPrintException(e);
        return;
    }
    TKWAudioPeakValue peak;
    const int32_t rms = TKWSoundDetection::CalculateRMSValue(pcm, peak);
    FLastPeakValue = peak.PeakValueInPercent();
    // Snapped frames have ft equal to ATime, so this concerns only those 100 to 140 ms late. With
    // a last RMS of 900, one of 400 is skipped, being under 450; the last RMS then stays at 900.
    if (ft < ATime && rms < FLastRMSValue / 2) {
        // A late frame much quieter than what played is more likely a stray than speech.
        FAudioDecoder = nullptr;
        return;
    }
    // Sets the level for the next noise block and for the next late frame's test.
    FLastRMSValue = rms;
    FDecodedFrameData = std::move(pcm);
}

// Writes from the shared write position up to AEnd, which must lie in the same round. It leaves
// FWritePos alone, since the other sources still need it. Decoded samples beyond AEnd stay with
// their offset and open the next quarter.
void TKWAudioPlayerAudioSource::FillBuffer(int32_t AEnd) {
    const auto& bp = FPlayer->FBufferProperties;
    const int32_t n = AEnd - bp.FWritePos;
    if (n < 1 || !FDirectSoundBuffer) return;
    std::vector<uint8_t> out(size_t(n), 0);
    int32_t filled = 0;
    TUTCTime t = bp.TimeOfPosition(bp.FWritePos);
    while (filled < n) {
        // The loop ends because a call that yields nothing has removed a frame from the queue, and
        // an empty queue yields noise.
        if (FDecodedFrameOffset >= FDecodedFrameData.size()) PrepareData(t);
        const size_t left = FDecodedFrameData.size() - std::min(FDecodedFrameOffset, FDecodedFrameData.size());
        const size_t m = std::min(left, size_t(n - filled));
        if (m == 0) continue;  // a skipped frame: prepare again for the same time
        std::copy_n(FDecodedFrameData.begin() + std::ptrdiff_t(FDecodedFrameOffset), m, out.begin() + filled);
        FDecodedFrameOffset += m;
        filled += int32_t(m);
        // Computed from the position rather than summed up, so that rounding errors do not pile
        // up.
        t = bp.TimeOfPosition(bp.FWritePos + filled);
    }
    FDirectSoundBuffer->LoadFromMemory(uint32_t(bp.FWritePos), out.data(), uint32_t(n));
}

// ---- TKWAudioPlayer ------------------------------------------------------------------------

class TKWAudioPlayer::TPlayerThread : public TThread {
public:
    explicit TPlayerThread(TKWAudioPlayer* APlayer) : TThread(true), FPlayer(APlayer) {}
    // The thread uses FPlayer until it ends, so it is joined here. Terminate alone does not wake a
    // waiting thread; Stop sets FSignalEvent for that.
    ~TPlayerThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { FPlayer->ThreadExecute(*this); }

private:
    TKWAudioPlayer* FPlayer;
};

TKWAudioPlayer::TKWAudioPlayer(const IKWDirectSoundPtr& ADirectSound, int32_t ABufferPreloadInMS)
    : FDirectSound(ADirectSound),
      FBufferPreloadInMS(ABufferPreloadInMS),
      FBufferProperties(ABufferPreloadInMS, kNominalSampleRate) {}

TKWAudioPlayer::~TKWAudioPlayer() {
    try {
        Stop();
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
}

// Called with FLock held.
TKWAudioPlayerAudioSourcePtr TKWAudioPlayer::FindSource(const TGUID& AAudioSourceID) {
    auto it = FAudioSources.find(AAudioSourceID);
    return it == FAudioSources.end() ? nullptr : it->second;
}

void TKWAudioPlayer::AddAudioSource(const TGUID& AAudioSourceID) {
    std::lock_guard g(FLock);
    // The set of sources is fixed while playing: buffers are created and prefilled in Play, and
    // the thread waits on events owned by the first source.
    if (IsPlaying()) throw EKWAudioPlayerInvalidState("Cannot add audio source while playing.");
    if (FAudioSources.count(AAudioSourceID)) return;
    FAudioSources[AAudioSourceID] = Create<TKWAudioPlayerAudioSource>(this, AAudioSourceID);
}

void TKWAudioPlayer::RemoveAudioSource(const TGUID& AAudioSourceID) {
    std::lock_guard g(FLock);
    if (IsPlaying()) throw EKWAudioPlayerInvalidState("Cannot remove audio source while playing.");
    FAudioSources.erase(AAudioSourceID);
}

int32_t TKWAudioPlayer::GetVolume(const TGUID& AAudioSourceID) {
    std::lock_guard g(FLock);
    auto s = FindSource(AAudioSourceID);
    return s ? s->Volume() : 100;
}

void TKWAudioPlayer::SetVolume(const TGUID& AAudioSourceID, int32_t AValue) {
    std::lock_guard g(FLock);
    if (auto s = FindSource(AAudioSourceID)) s->SetVolume(AValue);
}

int32_t TKWAudioPlayer::GetPeakValue(const TGUID& AAudioSourceID) {
    std::lock_guard g(FLock);
    auto s = FindSource(AAudioSourceID);
    return s ? s->LastPeakValue() : 0;
}

std::vector<TKWAudioSourcePeakValue> TKWAudioPlayer::GetAllPeakValue() {
    std::lock_guard g(FLock);
    std::vector<TKWAudioSourcePeakValue> r;
    for (auto& [id, s] : FAudioSources) r.push_back({id, s->LastPeakValue()});
    return r;
}

void TKWAudioPlayer::Reset(TUTCTime AStartTime, bool AClearFrames) {
    std::lock_guard g(FLock);
    DebugPrint("RESET: " + UTCTimeToString(AStartTime));
    FBufferProperties.Reset(AStartTime);
    for (auto& [id, s] : FAudioSources) s->Reset(AClearFrames);
}

// Expects the write position at 0, as Reset leaves it, because the new buffers start playing at
// byte 0.
void TKWAudioPlayer::Play() {
    std::lock_guard g(FLock);
    if (IsPlaying()) return;
    DebugPrint("PLAY");
    for (auto& [id, s] : FAudioSources) s->CreateBuffer();
    // The first quarter is filled before the buffers start, so that it is heard first.
    FExpectedNotificationIndex = 3;
    // Index 3 stands for the last quarter starting to play, which refills the first one: from 0 to
    // position 1. It also makes 0 the next index expected, the one that fires when the buffers
    // start.
    HandleNotification(3, false);
    FPlayerThread = std::make_unique<TPlayerThread>(this);
    FPlaying = true;
    // Reset before the thread starts; done later, it could wipe out the signal of a thread that
    // has already ended, and Stop would wait forever.
    FPlayerThreadTerminatedEvent.ResetEvent();
    FPlayerThread->Start();
    for (auto& [id, s] : FAudioSources) s->Play();
}

void TKWAudioPlayer::Stop() {
    std::unique_ptr<TThread> thread;
    {
        std::lock_guard g(FLock);
        DebugPrint("STOP");
        for (auto& [id, s] : FAudioSources) s->Stop();
        if (FPlayerThread) {
            FPlayerThread->Terminate();
            // Wakes the thread from its endless wait so that it sees the termination.
            FSignalEvent.SetEvent();
        } else {
            // Without a thread nobody else would set the event, and the wait below has to return.
            FPlayerThreadTerminatedEvent.SetEvent();
        }
        thread = std::move(FPlayerThread);
    }
    // Outside the lock, so that the thread can finish a refill it has begun.
    WaitForSingleObject(FPlayerThreadTerminatedEvent, INFINITE);
    thread.reset();
    // Cleared only once the thread is gone, so until then sources cannot be added or removed.
    FPlaying = false;
}

void TKWAudioPlayer::AddFrame(const TGUID& AAudioSourceID, const IKWAudioFramePtr& AFrame) {
    std::lock_guard g(FLock);
    // A drop time of 0 leaves only the one-minute limit in force.
    if (auto s = FindSource(AAudioSourceID)) s->AddFrame(AFrame, 0);
}

void TKWAudioPlayer::AddFrames(const TGUID& AAudioSourceID, const IKWAudioFramesPtr& AFrames, TUTCTime ADropTime) {
    if (!AFrames) return;
    std::lock_guard g(FLock);
    auto s = FindSource(AAudioSourceID);
    if (!s) return;
    for (int32_t i = 0; i < AFrames->GetCount(); ++i) s->AddFrame(AFrames->GetFrame(i), ADropTime);
}

std::vector<TWinEvent*> TKWAudioPlayer::WaitHandles() {
    std::lock_guard g(FLock);
    std::vector<TWinEvent*> h;
    if (!FAudioSources.empty()) {
        auto& first = FAudioSources.begin()->second;
        // The order matters: handles 0 to 3 match the notification indices, and ThreadExecute
        // passes the index of the signalled handle straight on. Without sources, only the signal
        // is waited on.
        for (int i = 0; i < 4; ++i) h.push_back(first->NotifyEvent(i));
    }
    h.push_back(&FSignalEvent);
    return h;
}

void TKWAudioPlayer::ThreadExecute(TThread& AThread) {
    std::vector<TWinEvent*> handles = WaitHandles();
    while (!AThread.Terminated()) {
        try {
            SetCurrentThreadPriority(TThreadPriority::tpTimeCritical);
            uint32_t r = WaitForMultipleObjects(uint32_t(handles.size()), handles.data(), false, INFINITE);
            SetCurrentThreadPriority(TThreadPriority::tpHigher);
            if (r >= WAIT_OBJECT_0 + handles.size()) continue;
            const size_t index = r - WAIT_OBJECT_0;
            if (handles[index] == &FSignalEvent) {
                handles = WaitHandles();
                continue;
            }
            std::lock_guard g(FLock);
            // Stop may have run between the wake-up and the lock, so the flag is tested again
            // before a refill.
            if (!AThread.Terminated()) HandleNotification(int(index), true);
        } catch (const std::exception& e) {
            // A failed refill is logged and the loop goes on, so one error does not end playback.
            DebugPrintException(e);
        }
    }
    // Stop waits for this, so it is set after the last use of the lock and the sources.
    FPlayerThreadTerminatedEvent.SetEvent();
}

void TKWAudioPlayer::HandleNotification(int AIndex, bool AFromThread) {
    // Makes up for missed quarters in order: expecting 1 and receiving 3 handles 1, 2 and then 3.
    // The same index twice in a row runs through a whole round. AIndex must be 0..3, or the loop
    // would not end.
    while (AIndex != FExpectedNotificationIndex) {
        DebugPrintFmt("Missed DirectSoundNotification: %d (received=%d)", {int32_t(FExpectedNotificationIndex), int32_t(AIndex)});
        // Not counted as coming from the thread, because the current tick count does not belong to
        // the missed moment.
        HandleOneNotification(FExpectedNotificationIndex, false);
    }
    HandleOneNotification(AIndex, AFromThread);
}

void TKWAudioPlayer::HandleOneNotification(int AIndex, bool AFromThread) {
    auto& bp = FBufferProperties;
    FExpectedNotificationIndex = (AIndex + 1) % 4;
    // The wrap is put off until the next refill. Offset and position change by the same amount, so
    // the time of the write position does not jump.
    if (bp.FWritePos == bp.FBufferSize) {
        bp.FReferenceOffset += bp.FBufferSize;
        bp.FWritePos = 0;
    }
    // At index 0 playback has just begun a round, so the bytes of completed rounds match what has
    // been played. It runs before the refill, which then uses the new rate.
    if (AFromThread && AIndex == 0) bp.UpdateSampleRate(int64_t(GetTickCount64()));
    const int32_t expected = bp.FNotificationPositions[size_t((AIndex + 1) % 4)];
    if (expected != bp.FWritePos)
        DebugPrintFmt("Incorrect WritePos value: Notify=%d, WritePos=%d (expected=%d)",
                      {int32_t(AIndex), bp.FWritePos, expected});
    // The quarter after the one now starting is filled. With quarters of 32000 bytes, index 0
    // fills 32000 to 64000; index 2 gives position 0, which stands for the end of the buffer,
    // 128000.
    int32_t end = bp.FNotificationPositions[size_t((AIndex + 2) % 4)];
    if (end == 0) end = bp.FBufferSize;
    for (auto& [id, s] : FAudioSources) s->FillBuffer(end);
    // Moved only after all sources have filled the same range. The time stored with it is what
    // SetSampleRate preserves and AddFrame measures the age of frames against.
    bp.FWritePos = end;
    bp.FWritePosTime = bp.TimeOfPosition(end);
}

IKWAudioPlayerPtr CreateAudioPlayer(const IKWDirectSoundPtr& ADirectSound, int32_t ABufferPreloadInMS) {
    return Create<TKWAudioPlayer, IKWAudioPlayer>(ADirectSound, ABufferPreloadInMS);
}

}  // namespace kw
