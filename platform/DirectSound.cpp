/*
 * Imitates a sound device in software: buffers hold PCM data, and their play cursors move with the
 * system clock. A Pump, from the device's own thread or from a caller, advances the playing
 * buffers, signals the notifications they passed, adds their samples into one mix and writes out
 * the part that is final, to a WAV file or an ALSA card. The device's FLock guards the device and
 * its buffers, and methods whose names end in Locked expect it to be held. The cooperative level
 * must be set before a buffer can be created, and the first Play fixes the output's format.
 */
#include "platform/DirectSound.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/AlsaPcm.h"
#include "platform/WinClock.h"
#include "platform/WinDebug.h"

namespace kw {

namespace {

std::mutex GSettingsLock;
// Kept per thread: the reason for a failed creation can be read only on the thread that tried it.
thread_local std::string GLastError;
// Callers hold GSettingsLock. The environment is read once, at the first call, and an empty
// KW_SOUND_DEVICE counts as unset, which leaves "default" as the name and DefaultDevice true.
TSimSoundSettings& Settings() {
    static TSimSoundSettings s = [] {
        TSimSoundSettings r;
        if (const char* wav = std::getenv("KW_SOUND_WAV")) r.WavFileName = wav;
        const char* device = std::getenv("KW_SOUND_DEVICE");
        r.DeviceName = device && *device ? device : "default";
        r.DefaultDevice = !(device && *device);
        return r;
    }();
    return s;
}

void PutLE(std::FILE* F, uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) std::fputc(int((AValue >> (8 * i)) & 0xFF), F);
}

// 16-bit PCM into a WAV file whose sizes are brought up to date whenever it is flushed.
class TWavSink {
public:
    ~TWavSink() { Close(); }
    bool IsOpen() const { return FFile != nullptr; }
    bool Open(const std::string& AFileName, uint32_t ARate, uint16_t AChannels) {
        FFile = std::fopen(AFileName.c_str(), "wb");
        if (!FFile) return false;
        FRate = ARate;
        FChannels = AChannels;
        WriteHeader();
        return true;
    }
    void Write(const int16_t* ASamples, size_t ACount) {
        if (!FFile || ACount == 0) return;
        std::vector<uint8_t> b(ACount * 2);
        for (size_t i = 0; i < ACount; ++i) {
            b[2 * i] = uint8_t(uint16_t(ASamples[i]));
            b[2 * i + 1] = uint8_t(uint16_t(ASamples[i]) >> 8);
        }
        FDataBytes += uint32_t(std::fwrite(b.data(), 1, b.size(), FFile));
    }
    void Flush() {
        if (!FFile) return;
        long end = std::ftell(FFile);
        WriteHeader();
        // WriteHeader leaves the file position just after the 44-byte header; without the way
        // back, the next samples would overwrite the first ones.
        std::fseek(FFile, end, SEEK_SET);
        std::fflush(FFile);
    }
    void Close() {
        if (!FFile) return;
        WriteHeader();
        std::fclose(FFile);
        FFile = nullptr;
    }

private:
    void WriteHeader() {
        std::fseek(FFile, 0, SEEK_SET);
        std::fwrite("RIFF", 1, 4, FFile);
        // 36 is the rest of the header after its first 8 bytes: 1000 data bytes give 1036 here and
        // 1000 in the data chunk.
        PutLE(FFile, 36 + FDataBytes, 4);
        std::fwrite("WAVEfmt ", 1, 8, FFile);
        PutLE(FFile, 16, 4);
        PutLE(FFile, WAVE_FORMAT_PCM, 2);
        PutLE(FFile, FChannels, 2);
        PutLE(FFile, FRate, 4);
        PutLE(FFile, FRate * FChannels * 2, 4);
        PutLE(FFile, FChannels * 2u, 2);
        PutLE(FFile, 16, 2);
        std::fwrite("data", 1, 4, FFile);
        PutLE(FFile, FDataBytes, 4);
    }

    std::FILE* FFile = nullptr;
    uint32_t FRate = 0;
    uint16_t FChannels = 0;
    uint32_t FDataBytes = 0;
};

class TSimBuffer;

// FLock covers the mix, the outputs and the state of the buffers; FThreadLock covers only the
// thread's sleep and its stop flag. The two are not held together: Run lets go of FThreadLock
// before it pumps. FBuffers holds plain pointers, while a buffer holds a reference to the device,
// so the device outlives its buffers.
class TSimDevice : public TInterfacedObject, public IDirectSound, public ISimSoundDevice {
    KW_INTERFACES(TInterfacedObject, IDirectSound, ISimSoundDevice)
public:
    explicit TSimDevice(const TSimSoundSettings& ASettings) : FSettings(ASettings) {
        // A factor of zero or less would never move a cursor forward, so it counts as normal
        // speed.
        if (FSettings.ClockRateFactor <= 0) FSettings.ClockRateFactor = 1.0;
    }
    ~TSimDevice() override {
        // The thread has to end before FLock is taken, as its Pump needs that lock and the join
        // would wait forever. The rest of the mix is then written before the outputs close.
        StopThread();
        std::lock_guard g(FLock);
        FlushSinkLocked(true);
        FSink.Close();
        FCard.Close();
    }
    void StartThread() {
        if (FSettings.PumpThread) FThread = std::thread([this] { Run(); });
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* ADesc, IDirectSoundBufferPtr& ABuffer, IInterface* AOuter) override;
    HRESULT SetCooperativeLevel(HWND, uint32_t ALevel) override {
        if (ALevel < DSSCL_NORMAL || ALevel > 3) return DSERR_INVALIDPARAM;
        std::lock_guard g(FLock);
        FCooperativeLevel = ALevel;
        return DS_OK;
    }
    void Pump() override;
    std::vector<IDirectSoundBufferPtr> Buffers() override;
    uint32_t Underruns() override {
        std::lock_guard g(FLock);
        return FCard.Underruns();
    }

    // ---- used by the buffers, under FLock
    std::mutex FLock;
    std::vector<TSimBuffer*> FBuffers;
    // The sink's sample index of the present.
    int64_t SinkIndexLocked(uint64_t ANow) {
        // The first buffer to be mixed sets the epoch. The result counts frames, not single
        // values: 250 ms at 44100 Hz is index 11025. FSinkRate is known only after SinkTakes, so
        // Play asks that first.
        if (FSinkEpoch == UINT64_MAX) FSinkEpoch = ANow;
        return int64_t((ANow - FSinkEpoch) * FSinkRate / 1000);
    }
    bool SinkTakes(const WAVEFORMATEX& AFormat);
    void MixLocked(int64_t AIndex, const int32_t* ASamples, size_t ACount);
    void FlushSinkLocked(bool AAll);
    double RateFactor() const { return FSettings.ClockRateFactor; }
    uint32_t FCooperativeLevel = 0;

private:
    void Run() {
        std::unique_lock l(FThreadLock);
        while (!FStop) {
            FThreadWake.wait_for(l, std::chrono::milliseconds(2));
            if (FStop) break;
            l.unlock();
            Pump();
            l.lock();
        }
    }
    void StopThread() {
        {
            std::lock_guard g(FThreadLock);
            FStop = true;
        }
        FThreadWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }

    TSimSoundSettings FSettings;
    std::thread FThread;
    std::mutex FThreadLock;
    std::condition_variable FThreadWake;
    bool FStop = false;

    TWavSink FSink;
    TAlsaPcm FCard;
    bool FSinkTried = false;
    uint32_t FSinkRate = 0;
    uint16_t FSinkChannels = 0;
    uint64_t FSinkEpoch = UINT64_MAX;
    int64_t FMixBase = 0;  // sink index of FMix[0]
    std::vector<int32_t> FMix;
};

// A ring of PCM bytes with a play cursor. AdvanceLocked computes the cursor from the clock and
// stores it, so GetCurrentPosition sees it where the last Pump left it. FPosition stays on a frame
// boundary below the buffer's size.
class TSimBuffer : public TInterfacedObject, public IDirectSoundBuffer, public IDirectSoundNotify, public ISimSoundBuffer {
    KW_INTERFACES(TInterfacedObject, IDirectSoundBuffer, IDirectSoundNotify, ISimSoundBuffer)
public:
    TSimBuffer(TSimDevice* ADevice, const DSBUFFERDESC& ADesc)
        : FDevice(ADevice), FFlags(ADesc.dwFlags), FFormat(*ADesc.lpwfxFormat), FBytes(ADesc.dwBufferBytes, 0),
          FFrequency(FFormat.nSamplesPerSec) {
        std::lock_guard g(FDevice->FLock);
        FDevice->FBuffers.push_back(this);
    }
    ~TSimBuffer() override {
        // The device's list holds plain pointers, so the buffer leaves it here under the lock.
        // FDeviceRef is released after this body, so the device and its mutex still exist.
        std::lock_guard g(FDevice->FLock);
        auto& v = FDevice->FBuffers;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }

    HRESULT GetCurrentPosition(uint32_t* APlayCursor, uint32_t* AWriteCursor) override {
        std::lock_guard g(FDevice->FLock);
        if (APlayCursor) *APlayCursor = FPosition;
        // The device reads a little ahead of the play cursor; writes belong behind that.
        if (AWriteCursor) {
            // 10 ms of sound, cut to whole frames: at 44100 bytes per second and 4 bytes a frame,
            // 441 becomes 440. A stopped buffer has no lead.
            uint32_t lead = FPlaying ? FFormat.nAvgBytesPerSec / 100 / FFormat.nBlockAlign * FFormat.nBlockAlign : 0;
            *AWriteCursor = uint32_t((uint64_t(FPosition) + lead) % FBytes.size());
        }
        return DS_OK;
    }
    HRESULT SetCurrentPosition(uint32_t ANewPosition) override {
        std::lock_guard g(FDevice->FLock);
        if (ANewPosition >= FBytes.size()) return DSERR_INVALIDPARAM;
        FPosition = ANewPosition / FFormat.nBlockAlign * FFormat.nBlockAlign;
        RestartClockLocked();
        return DS_OK;
    }
    HRESULT GetFrequency(uint32_t* AFrequency) override {
        if (!(FFlags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        if (!AFrequency) return DSERR_INVALIDPARAM;
        std::lock_guard g(FDevice->FLock);
        *AFrequency = FFrequency;
        return DS_OK;
    }
    HRESULT SetFrequency(uint32_t AFrequency) override {
        if (!(FFlags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        if (AFrequency != DSBFREQUENCY_ORIGINAL && (AFrequency < DSBFREQUENCY_MIN || AFrequency > DSBFREQUENCY_MAX))
            return DSERR_INVALIDPARAM;
        std::lock_guard g(FDevice->FLock);
        FFrequency = AFrequency == DSBFREQUENCY_ORIGINAL ? FFormat.nSamplesPerSec : AFrequency;
        // FAdvanced counts bytes since the clock's start at the old rate; compared with a total at
        // the new rate it would make the cursor jump or stand still.
        RestartClockLocked();
        return DS_OK;
    }
    HRESULT GetVolume(int32_t* AVolume) override {
        if (!(FFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (!AVolume) return DSERR_INVALIDPARAM;
        std::lock_guard g(FDevice->FLock);
        *AVolume = FVolume;
        return DS_OK;
    }
    HRESULT SetVolume(int32_t AVolume) override {
        if (!(FFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (AVolume < DSBVOLUME_MIN || AVolume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        std::lock_guard g(FDevice->FLock);
        FVolume = AVolume;
        return DS_OK;
    }
    HRESULT Lock(uint32_t AOffset, uint32_t ABytes, void** APart1, uint32_t* ABytes1, void** APart2, uint32_t* ABytes2,
                 uint32_t) override {
        if (!APart1 || !ABytes1) return DSERR_INVALIDPARAM;
        std::lock_guard g(FDevice->FLock);
        const uint32_t size = uint32_t(FBytes.size());
        if (AOffset >= size || ABytes == 0 || ABytes > size) return DSERR_INVALIDPARAM;
        if (FLocked) return DSERR_INVALIDCALL;
        // A range past the end wraps: 300 bytes at 900 in a buffer of 1000 give 100 bytes in the
        // first part and 200 from the start in the second.
        uint32_t n1 = std::min(ABytes, size - AOffset), n2 = ABytes - n1;
        if (n2 && (!APart2 || !ABytes2)) return DSERR_INVALIDPARAM;
        // The caller fills a copy, so that the mixer never reads bytes while they are written.
        FStaging.assign(FBytes.begin() + AOffset, FBytes.begin() + AOffset + n1);
        // Both parts lie end to end in the staging copy and start with the present contents, so
        // bytes the caller leaves alone go back unchanged.
        FStaging.insert(FStaging.end(), FBytes.begin(), FBytes.begin() + n2);
        FLocked = true;
        FLockOffset = AOffset;
        *APart1 = FStaging.data();
        *ABytes1 = n1;
        if (APart2) *APart2 = n2 ? FStaging.data() + n1 : nullptr;
        if (ABytes2) *ABytes2 = n2;
        return DS_OK;
    }
    HRESULT Unlock(void* APart1, uint32_t ABytes1, void*, uint32_t ABytes2) override {
        std::lock_guard g(FDevice->FLock);
        if (!FLocked || APart1 != FStaging.data() || uint64_t(ABytes1) + ABytes2 > FStaging.size())
            return DSERR_INVALIDPARAM;
        for (uint32_t i = 0; i < ABytes1 + ABytes2; ++i) FBytes[(FLockOffset + i) % FBytes.size()] = FStaging[i];
        FLocked = false;
        ++FUnlockCount;
        return DS_OK;
    }
    HRESULT Play(uint32_t, uint32_t, uint32_t AFlags) override {
        std::lock_guard g(FDevice->FLock);
        FLooping = (AFlags & DSBPLAY_LOOPING) != 0;
        if (FPlaying) return DS_OK;
        FPlaying = true;
        RestartClockLocked();
        // Sound enters the mix at the present index. With -1 there is no output or the format does
        // not fit it: the cursor and the position notifications still run, but the buffer is not
        // heard.
        FSinkNext = FDevice->SinkTakes(FFormat) ? FDevice->SinkIndexLocked(GetTickCount64()) : -1;
        return DS_OK;
    }
    HRESULT Stop() override {
        std::lock_guard g(FDevice->FLock);
        if (!FPlaying) return DS_OK;
        // Cleared before the flush, so this buffer no longer holds back the samples waiting in the
        // mix.
        FPlaying = false;
        for (auto& n : FNotify)
            if (n.dwOffset == DSBPN_OFFSETSTOP) n.hEventNotify->SetEvent();
        FDevice->FlushSinkLocked(false);
        return DS_OK;
    }
    HRESULT SetNotificationPositions(uint32_t ACount, const DSBPOSITIONNOTIFY* APositions) override {
        if (ACount && !APositions) return DSERR_INVALIDPARAM;
        std::lock_guard g(FDevice->FLock);
        if (FPlaying) return DSERR_INVALIDCALL;
        std::vector<DSBPOSITIONNOTIFY> v(APositions, APositions + ACount);
        for (auto& n : v)
            if (!n.hEventNotify || (n.dwOffset != DSBPN_OFFSETSTOP && n.dwOffset >= FBytes.size()))
                return DSERR_INVALIDPARAM;
        // Only a wholly valid list replaces the old one. The events are plain pointers and have to
        // exist as long as the buffer may signal them.
        FNotify = std::move(v);
        return DS_OK;
    }
    std::vector<uint8_t> Snapshot() override {
        std::lock_guard g(FDevice->FLock);
        return FBytes;
    }
    uint32_t UnlockCount() override {
        std::lock_guard g(FDevice->FLock);
        return FUnlockCount;
    }
    uint32_t Flags() override { return FFlags; }

    // Moves the cursor to ANow: notifications, mixing and, for a buffer that does not loop, the
    // stop at its end.
    void AdvanceLocked(uint64_t ANow) {
        if (!FPlaying) return;
        const uint32_t align = FFormat.nBlockAlign;
        const double bytesPerMs = double(FFrequency) * align * FDevice->RateFactor() / 1000.0;
        // Measured from the clock's start rather than step by step, so rounding does not add up.
        // With 44100 Hz, 4 bytes a frame and factor 1, 5 ms is 882 bytes, cut to 880; at 10 ms the
        // total is 1764 and the step 884.
        int64_t total = int64_t(double(ANow - FClockStart) * bytesPerMs) / align * align;
        int64_t delta = total - FAdvanced;
        if (delta <= 0) return;
        const int64_t size = int64_t(FBytes.size());
        if (!FLooping) delta = std::min<int64_t>(delta, size - FPosition);
        FAdvanced = total;
        // Notifications whose offset the cursor reached, in cursor order.
        std::vector<std::pair<int64_t, TWinEvent*>> hit;
        for (auto& n : FNotify) {
            if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
            // Distance ahead of the cursor around the ring: with size 8000 and the cursor at 7000,
            // offset 7500 is 500 away and offset 500 is 1500 away, so a looping step of 1764
            // reaches both, in that order.
            int64_t dist = (int64_t(n.dwOffset) - FPosition + size) % size;
            if (dist < delta) hit.emplace_back(dist, n.hEventNotify);
        }
        std::sort(hit.begin(), hit.end(), [](auto& a, auto& b) { return a.first < b.first; });
        // Has to run before FPosition moves, as it reads the played bytes from there.
        if (FSinkNext >= 0) MixPlayedLocked(delta);
        int64_t end = FPosition + delta;
        FPosition = uint32_t(end % size);
        for (auto& h : hit) h.second->SetEvent();
        if (!FLooping && end >= size) {
            FPlaying = false;
            FPosition = 0;
        }
    }
    bool Playing() const { return FPlaying; }
    int64_t SinkNext() const { return FSinkNext; }

private:
    void RestartClockLocked() {
        FClockStart = GetTickCount64();
        FAdvanced = 0;
    }
    void MixPlayedLocked(int64_t ABytes) {
        const int64_t size = int64_t(FBytes.size());
        const bool eight = FFormat.wBitsPerSample == 8;
        const size_t bytesPerValue = eight ? 1 : 2;
        // FVolume is in hundredths of a decibel: 0 gives a gain of 1, and -2000 gives 0.1.
        const double gain = std::pow(10.0, FVolume / 2000.0);
        std::vector<int32_t> v(size_t(ABytes) / bytesPerValue);
        for (size_t i = 0; i < v.size(); ++i) {
            int64_t p = (FPosition + int64_t(i * bytesPerValue)) % size;
            // 8-bit samples are unsigned with silence at 128, so 200 becomes 72 * 256 = 18432;
            // 16-bit ones are signed, low byte first.
            int32_t s = eight ? (int32_t(FBytes[p]) - 128) << 8 : int16_t(uint16_t(FBytes[p]) | uint16_t(FBytes[(p + 1) % size]) << 8);
            v[i] = int32_t(std::lround(s * gain));
        }
        FDevice->MixLocked(FSinkNext * FFormat.nChannels, v.data(), v.size());
        FSinkNext += int64_t(v.size()) / FFormat.nChannels;
    }

    TSimDevice* FDevice;  // kept alive by FDeviceRef
    IDirectSoundPtr FDeviceRef{FDevice};
    const uint32_t FFlags;
    const WAVEFORMATEX FFormat;
    std::vector<uint8_t> FBytes;
    std::vector<uint8_t> FStaging;
    std::vector<DSBPOSITIONNOTIFY> FNotify;
    uint32_t FFrequency;
    int32_t FVolume = 0;
    uint32_t FPosition = 0;
    bool FPlaying = false;
    bool FLooping = false;
    bool FLocked = false;
    uint32_t FLockOffset = 0;
    uint32_t FUnlockCount = 0;
    uint64_t FClockStart = 0;
    int64_t FAdvanced = 0;
    int64_t FSinkNext = -1;  // sink index of the next sample this buffer plays; -1: not mixed
};

HRESULT TSimDevice::CreateSoundBuffer(const DSBUFFERDESC* ADesc, IDirectSoundBufferPtr& ABuffer, IInterface* AOuter) {
    ABuffer = nullptr;
    if (AOuter) return CLASS_E_NOAGGREGATION;
    if (!ADesc || ADesc->dwSize != DSBUFFERDESC_SIZE || !ADesc->lpwfxFormat) return DSERR_INVALIDPARAM;
    {
        // The lock ends with this block, as the buffer's constructor takes FLock itself and the
        // mutex is not recursive.
        std::lock_guard g(FLock);
        if (FCooperativeLevel == 0) return DSERR_INVALIDCALL;
    }
    const WAVEFORMATEX& f = *ADesc->lpwfxFormat;
    // The later arithmetic relies on these checks: it divides by the frame size, which cannot be
    // zero here, and reads values of either 1 or 2 bytes.
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2 ||
        (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nSamplesPerSec < DSBFREQUENCY_MIN ||
        f.nSamplesPerSec > DSBFREQUENCY_MAX || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 ||
        f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign)
        return DSERR_BADFORMAT;
    if (ADesc->dwBufferBytes < 4 || ADesc->dwBufferBytes > 0x0FFFFFFF || ADesc->dwBufferBytes % f.nBlockAlign)
        return DSERR_INVALIDPARAM;
    TSimBuffer* b = new TSimBuffer(this, *ADesc);
    b->AfterConstruction();
    ABuffer = IDirectSoundBufferPtr(b);
    return DS_OK;
}

bool TSimDevice::SinkTakes(const WAVEFORMATEX& AFormat) {
    // Tried once, whatever the outcome: the first buffer played sets the rate and channels, a file
    // name goes before a card, and buffers of another format stay out of the mix.
    if (!FSinkTried) {
        FSinkTried = true;
        FSinkRate = AFormat.nSamplesPerSec;
        FSinkChannels = AFormat.nChannels;
        if (!FSettings.WavFileName.empty()) {
            FSink.Open(FSettings.WavFileName, FSinkRate, FSinkChannels);
        } else if (!FSettings.DeviceName.empty()) {
            // The card plays at the first buffer's format; ALSA converts where the card cannot.
            const std::string why = FCard.Open(FSettings.DeviceName, FSinkRate, FSinkChannels, FSettings.CardLeadMs);
            if (!why.empty()) OutputDebugString("Sound output: " + why + "; nothing is heard");
        }
    }
    return (FSink.IsOpen() || FCard.IsOpen()) && AFormat.nSamplesPerSec == FSinkRate && AFormat.nChannels == FSinkChannels;
}

void TSimDevice::MixLocked(int64_t AIndex, const int32_t* ASamples, size_t ACount) {
    // Values below FMixBase have gone to the output and are dropped: base 1000, index 990 and 20
    // values skip 10 and add the other 10 from FMix[0]. An index past the end leaves a gap of
    // zeros, which is silence.
    int64_t skip = std::max<int64_t>(0, FMixBase - AIndex);  // already written out
    if (skip >= int64_t(ACount)) return;
    int64_t at = AIndex + skip - FMixBase;
    if (size_t(at) + ACount - skip > FMix.size()) FMix.resize(size_t(at) + ACount - skip, 0);
    for (size_t i = size_t(skip); i < ACount; ++i) FMix[size_t(at) + i - skip] += ASamples[i];
}

void TSimDevice::FlushSinkLocked(bool AAll) {
    if (!FSink.IsOpen() && !FCard.IsOpen()) return;
    // Samples are final once every playing buffer has passed them.
    int64_t frontier = FMixBase + int64_t(FMix.size());
    bool anyPlaying = false;
    if (!AAll)
        for (TSimBuffer* b : FBuffers)
            if (b->Playing() && b->SinkNext() >= 0) {
                anyPlaying = true;
                // With buffers at stereo frames 800 and 1000, and 2000 values in a mix that starts
                // at 0, 1600 are final; the last 400 wait, as the buffer that is behind can still
                // add to them.
                frontier = std::min(frontier, b->SinkNext() * FSinkChannels);
            }
    size_t n = size_t(std::clamp<int64_t>(frontier - FMixBase, 0, int64_t(FMix.size())));
    if (n == 0) return;
    std::vector<int16_t> out(n);
    // Clipped only here: the mix has 32 bits, so loud buffers can add up and later ones can still
    // bring the sum back into range.
    for (size_t i = 0; i < n; ++i) out[i] = int16_t(std::clamp(FMix[i], -32768, 32767));
    FSink.Write(out.data(), n);
    FCard.Write(out.data(), n);
    FMix.erase(FMix.begin(), FMix.begin() + std::ptrdiff_t(n));
    FMixBase += int64_t(n);
    if (!anyPlaying) FSink.Flush();
}

void TSimDevice::Pump() {
    std::lock_guard g(FLock);
    // Read under the lock, so no buffer can have restarted its clock after this time, which would
    // make the unsigned elapsed time wrap around.
    uint64_t now = GetTickCount64();
    for (TSimBuffer* b : FBuffers) b->AdvanceLocked(now);
    FlushSinkLocked(false);
}

std::vector<IDirectSoundBufferPtr> TSimDevice::Buffers() {
    std::lock_guard g(FLock);
    std::vector<IDirectSoundBufferPtr> r;
    for (TSimBuffer* b : FBuffers)
        if (b->RefCount() > 0) r.emplace_back(b);
    return r;
}

}  // namespace

void SetSimSoundSettings(const TSimSoundSettings& ASettings) {
    std::lock_guard g(GSettingsLock);
    Settings() = ASettings;
}

TSimSoundSettings GetSimSoundSettings() {
    std::lock_guard g(GSettingsLock);
    return Settings();
}

IDirectSoundPtr CreateSimDirectSound(const TSimSoundSettings& ASettings) {
    GLastError.clear();
    // A copy, as the name of a missing default card is cleared below; the device then runs its
    // cursors and events without output.
    TSimSoundSettings settings = ASettings;
    if (settings.WavFileName.empty() && !settings.DeviceName.empty()) {
        // A device named by the user that is not there is an error now, not silence later.
        std::string why = TAlsaPcm::Probe(settings.DeviceName);
        if (!why.empty()) {
            if (!settings.DefaultDevice) {
                GLastError = why;
                OutputDebugString("Sound output: " + why);
                return nullptr;
            }
            OutputDebugString("Sound output: " + why + "; nothing is heard");
            settings.DeviceName.clear();
        }
    }
    auto* d = new TSimDevice(settings);
    d->AfterConstruction();
    d->StartThread();
    return IDirectSoundPtr(d);
}

HRESULT DirectSoundCreate(const TGUID* AGuid, IDirectSoundPtr& ADevice, IInterface* AOuter) {
    ADevice = nullptr;
    if (AOuter) return CLASS_E_NOAGGREGATION;
    if (AGuid && !(*AGuid == TGUID{})) return DSERR_NODRIVER;
    ADevice = CreateSimDirectSound(GetSimSoundSettings());
    return ADevice ? DS_OK : DSERR_NODRIVER;
}

std::string DirectSoundLastError() { return GLastError; }

}  // namespace kw
