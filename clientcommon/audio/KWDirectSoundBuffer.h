#pragma once
// One PCM buffer of the sound device with its position notifications. Every device failure
// raises EKWDirectSoundBuffer with the device's result code; the last code is kept.

#include <cstdint>
#include <vector>

#include "clientcommon/audio/KWDirectSoundHelper.h"
#include "common/KWClasses.h"
#include "common/KWInterlocked.h"

namespace kw {

class IKWDirectSoundBuffer : public virtual IKWInterface {
public:
    KW_IID("{74272468-C0A2-415E-BEA0-AC7ABD478F74}");
    virtual uint32_t GetSize() = 0;
    virtual int32_t GetChannels() = 0;
    virtual int32_t GetSamplesPerSec() = 0;
    virtual int32_t GetBitsPerSample() = 0;
    virtual bool IsPlaying() = 0;
    virtual uint32_t GetPosition() = 0;
    virtual void SetPosition(uint32_t APosition) = 0;
    virtual uint32_t GetFrequency() = 0;
    virtual void SetFrequency(uint32_t AFrequency) = 0;
    // Hundredths of a decibel: 0 (full) down to -10000.
    virtual int32_t GetVolume() = 0;
    virtual void SetVolume(int32_t AVolume) = 0;
    virtual void Clear(uint32_t AOffset, uint32_t ASize) = 0;
    // Copies ASize bytes to AOffset (wrapping at the end of the loop); zeros when AMemory is nil.
    virtual void LoadFromMemory(uint32_t AOffset, const void* AMemory, uint32_t ASize) = 0;
    // Nothing when already playing.
    virtual void Play(bool APlayFromStart, bool APlayWithLoop) = 0;
    virtual void Pause() = 0;
    // Pause, then back to position 0.
    virtual void Stop() = 0;
};
using IKWDirectSoundBufferPtr = IPtr<IKWDirectSoundBuffer>;

class TKWDirectSoundBuffer : public TKWInterfacedObject, public IKWDirectSoundBuffer {
    KW_INTERFACES(TKWInterfacedObject, IKWDirectSoundBuffer)
public:
    TKWDirectSoundBuffer(const IDirectSoundPtr& ADirectSound, int32_t AChannels, int32_t ASamplesPerSec,
                         int32_t ABitsPerSample, uint32_t ABufferSize,
                         const std::vector<DSBPOSITIONNOTIFY>& APositionNotifies);
    ~TKWDirectSoundBuffer() override;

    uint32_t GetSize() override { return FSize; }
    int32_t GetChannels() override { return FWaveFormatEx.nChannels; }
    int32_t GetSamplesPerSec() override { return int32_t(FWaveFormatEx.nSamplesPerSec); }
    int32_t GetBitsPerSample() override { return FWaveFormatEx.wBitsPerSample; }
    bool IsPlaying() override { return FPlaying.GetValue(); }
    uint32_t GetPosition() override;
    void SetPosition(uint32_t APosition) override;
    uint32_t GetFrequency() override;
    void SetFrequency(uint32_t AFrequency) override;
    int32_t GetVolume() override;
    void SetVolume(int32_t AVolume) override;
    void Clear(uint32_t AOffset, uint32_t ASize) override { LoadFromMemory(AOffset, nullptr, ASize); }
    void LoadFromMemory(uint32_t AOffset, const void* AMemory, uint32_t ASize) override;
    void Play(bool APlayFromStart, bool APlayWithLoop) override;
    void Pause() override;
    void Stop() override;

    HRESULT LastResult() const { return FDSResult; }
    // The device's own buffer (tests look into the simulated one).
    const IDirectSoundBufferPtr& DeviceBuffer() const { return FDirectSoundBuffer; }

private:
    void CheckBuffer();
    // Keeps the code; raises EKWDirectSoundBuffer with AMsg when it is a failure.
    void Check(HRESULT AResult, const std::string& AMsg, std::initializer_list<TVarRec> AArgs = {});

    HRESULT FDSResult = DS_OK;
    WAVEFORMATEX FWaveFormatEx;
    IDirectSoundPtr FDirectSound;
    IDirectSoundBufferPtr FDirectSoundBuffer;
    TKWInterlockedBoolean FPlaying;
    uint32_t FSize = 0;
};

}  // namespace kw
