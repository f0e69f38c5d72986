#pragma once
// Plays the audio of recorded and monitored sources in step with the caller's clock. Each source
// has its own looping sound buffer of 16-bit mono samples at a nominal 32000 Hz, cut in four
// quarters with a position notification at the start of each. The player thread wakes on the
// first source's notifications and refills, in every source's buffer, the quarter after the one
// about to play with the frames whose time stamps fall into it. Gaps are covered with soft noise,
// late frames are dropped, and the mapping between buffer bytes and time follows the sound
// card's measured sample rate.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "clientcommon/audio/KWAudioFrame.h"
#include "clientcommon/audio/KWDirectSound.h"
#include "common/KWMeters.h"
#include "platform/Thread.h"
#include "platform/WinSync.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWAudioPlayer, Exception);
KW_DECLARE_EXCEPTION(EKWAudioPlayerInvalidState, EKWAudioPlayer);

class IKWAudioPlayer : public virtual IKWInterface {
public:
    KW_IID("{423BA8D1-0E7A-43D5-A960-9C50BB210868}");
    virtual bool IsPlaying() = 0;
    // Refused while playing (EKWAudioPlayerInvalidState); a known source is not added twice.
    virtual void AddAudioSource(const TGUID& AAudioSourceID) = 0;
    virtual void RemoveAudioSource(const TGUID& AAudioSourceID) = 0;
    // 0..100; 100 for an unknown source.
    virtual int32_t GetVolume(const TGUID& AAudioSourceID) = 0;
    virtual void SetVolume(const TGUID& AAudioSourceID, int32_t AValue) = 0;
    // The last peak in percent; 0 for an unknown source.
    virtual int32_t GetPeakValue(const TGUID& AAudioSourceID) = 0;
    virtual std::vector<TKWAudioSourcePeakValue> GetAllPeakValue() = 0;
    // The time base of the next play: the buffers' byte 0 plays AStartTime.
    virtual void Reset(TUTCTime AStartTime, bool AClearFrames) = 0;
    virtual void Play() = 0;
    // Returns when the player thread has ended.
    virtual void Stop() = 0;
    virtual void AddFrame(const TGUID& AAudioSourceID, const IKWAudioFramePtr& AFrame) = 0;
    // Frames older than ADropTime (and than a minute before the write position) are dropped.
    virtual void AddFrames(const TGUID& AAudioSourceID, const IKWAudioFramesPtr& AFrames, TUTCTime ADropTime) = 0;
};
using IKWAudioPlayerPtr = IPtr<IKWAudioPlayer>;

// The buffer geometry shared by all sources and the mapping between positions (byte offsets in
// a buffer, 2 bytes per sample) and times.
class TKWAudioPlayerBufferProperties {
public:
    // A quarter holds half the preload: (ABufferPreloadInMS div 2) * ANominalSampleRate div 1000
    // samples.
    TKWAudioPlayerBufferProperties(int32_t ABufferPreloadInMS, int32_t ANominalSampleRate);

    void Reset(TUTCTime AStartTime);
    // Of the current round.
    int64_t PositionOfTime(TUTCTime ATime) const;
    TUTCTime TimeOfPosition(int64_t APosition) const;
    // At notification 0, with the tick count in ms: follows the rate at which the card really plays.
    void UpdateSampleRate(int64_t AClockInMS);
    // Keeps the time of the write position.
    void SetSampleRate(int32_t ARate);
    int32_t MinSampleRate() const { return FNominalSampleRate * 9 / 10; }
    int32_t MaxSampleRate() const { return FNominalSampleRate * 11 / 10; }

    int32_t FBufferSize = 0;
    int32_t FNominalSampleRate = 0;
    std::array<int32_t, 4> FNotificationPositions{};
    int32_t FWritePos = 0;
    TUTCTime FWritePosTime = 0;
    int64_t FFirstClockTimeInMS = -1;
    int64_t FReferenceOffset = 0;  // bytes of all completed rounds
    TUTCTime FReferenceBufferTime = 0;
    TUTCTime FFirstBufferTime = 0;
    std::unique_ptr<TKWMovingAverageMeter> FMeasuredSampleRateCounter;
    std::unique_ptr<TKWMovingAverageMeter> FAverageSampleRateCounter;
    int32_t FAverageSampleRate = 0;
};

class TKWAudioPlayer;

class TKWAudioPlayerAudioSource : public TKWInterfacedObject {
public:
    TKWAudioPlayerAudioSource(TKWAudioPlayer* APlayer, const TGUID& AAudioSourceID);
    ~TKWAudioPlayerAudioSource() override;

    void CreateBuffer();
    void Play();
    void Stop();
    void Reset(bool AClearFrames);
    void AddFrame(const IKWAudioFramePtr& AFrame, TUTCTime ADropTime);
    void FillBuffer(int32_t AEnd);
    void SetVolume(int32_t AValue);
    int32_t Volume() const { return FVolume; }
    int32_t LastPeakValue() const { return FLastPeakValue; }
    TWinEvent* NotifyEvent(int AIndex) { return FBufferNotifyEvents[size_t(AIndex)].get(); }

private:
    // Leaves decoded samples for ATime in FDecodedFrameData (frame, or 100 ms of noise), or
    // nothing when it skipped a frame.
    void PrepareData(TUTCTime ATime);
    void MakeNoise();

    TKWAudioPlayer* FPlayer;
    TGUID FAudioSourceID;
    std::mutex FFramesLock;
    std::deque<IKWAudioFramePtr> FFrames;
    IKWDirectSoundBufferPtr FDirectSoundBuffer;
    std::array<std::unique_ptr<TWinEvent>, 4> FBufferNotifyEvents;
    IKWAudioDecoderPtr FAudioDecoder;
    std::vector<uint8_t> FDecodedFrameData;
    size_t FDecodedFrameOffset = 0;
    TKWAudioFrameID FLastFrameID = NoAudioFrameID;
    TUTCTime FLastFrameTime = 0;
    int32_t FLastRMSValue = 0;
    int32_t FLastPeakValue = 0;
    int32_t FVolume = 100;
    std::minstd_rand FNoise{12345};
};
using TKWAudioPlayerAudioSourcePtr = IPtr<TKWAudioPlayerAudioSource>;

class TKWAudioPlayer : public TKWInterfacedObject, public IKWAudioPlayer {
    KW_INTERFACES(TKWInterfacedObject, IKWAudioPlayer)
public:
    TKWAudioPlayer(const IKWDirectSoundPtr& ADirectSound, int32_t ABufferPreloadInMS);
    ~TKWAudioPlayer() override;

    bool IsPlaying() override { return FPlaying.load(); }
    void AddAudioSource(const TGUID& AAudioSourceID) override;
    void RemoveAudioSource(const TGUID& AAudioSourceID) override;
    int32_t GetVolume(const TGUID& AAudioSourceID) override;
    void SetVolume(const TGUID& AAudioSourceID, int32_t AValue) override;
    int32_t GetPeakValue(const TGUID& AAudioSourceID) override;
    std::vector<TKWAudioSourcePeakValue> GetAllPeakValue() override;
    void Reset(TUTCTime AStartTime, bool AClearFrames) override;
    void Play() override;
    void Stop() override;
    void AddFrame(const TGUID& AAudioSourceID, const IKWAudioFramePtr& AFrame) override;
    void AddFrames(const TGUID& AAudioSourceID, const IKWAudioFramesPtr& AFrames, TUTCTime ADropTime) override;

private:
    friend class TKWAudioPlayerAudioSource;
    class TPlayerThread;

    void HandleNotification(int AIndex, bool AFromThread);
    void HandleOneNotification(int AIndex, bool AFromThread);
    TKWAudioPlayerAudioSourcePtr FindSource(const TGUID& AAudioSourceID);
    // The events the player thread waits on: the first source's notifications, then the signal.
    std::vector<TWinEvent*> WaitHandles();
    void ThreadExecute(TThread& AThread);

    IKWDirectSoundPtr FDirectSound;
    [[maybe_unused]] int32_t FBufferPreloadInMS;
    std::map<TGUID, TKWAudioPlayerAudioSourcePtr> FAudioSources;
    std::recursive_mutex FLock;
    TKWAudioPlayerBufferProperties FBufferProperties;
    int FExpectedNotificationIndex = 0;
    std::unique_ptr<TThread> FPlayerThread;
    std::atomic<bool> FPlaying{false};
    TWinEvent FPlayerThreadTerminatedEvent{true, true};
    TWinEvent FSignalEvent{false, false};
};

IKWAudioPlayerPtr CreateAudioPlayer(const IKWDirectSoundPtr& ADirectSound, int32_t ABufferPreloadInMS);

}  // namespace kw
