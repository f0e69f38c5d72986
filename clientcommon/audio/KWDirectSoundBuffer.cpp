/*
 * Wraps one PCM buffer: the constructor describes the format, creates the buffer, silences it and
 * registers the notifications, and the methods then move its cursor, settings and samples. Device
 * results go through Check, which stores the code and raises on failure; only the start in Play
 * does this by hand. FPlaying is the wrapper's own record of the play state, and Play and Pause
 * decide by it without asking the device.
 */
#include "clientcommon/audio/KWDirectSoundBuffer.h"

#include <algorithm>
#include <cstring>

namespace kw {

namespace {
// Position notifications, every control the player may use, a true play cursor and sound that
// keeps playing when the window loses the focus.
constexpr uint32_t kBufferFlags = DSBCAPS_TRUEPLAYPOSITION | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY |
                                  DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
static_assert(kBufferFlags == 0x000881E0);
}  // namespace

TKWDirectSoundBuffer::TKWDirectSoundBuffer(const IDirectSoundPtr& ADirectSound, int32_t AChannels,
                                           int32_t ASamplesPerSec, int32_t ABitsPerSample, uint32_t ABufferSize,
                                           const std::vector<DSBPOSITIONNOTIFY>& APositionNotifies)
    : FDirectSound(ADirectSound), FSize(ABufferSize) {
    if (!FDirectSound) throw EKWDirectSoundBuffer(DSERR_UNINITIALIZED, "DirectSound is not initialized");
    FWaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
    FWaveFormatEx.nChannels = uint16_t(AChannels);
    FWaveFormatEx.nSamplesPerSec = uint32_t(ASamplesPerSec);
    FWaveFormatEx.wBitsPerSample = uint16_t(ABitsPerSample);
    // Bytes per sample across the channels: 1 channel of 16 bits gives 2, which at 32000 Hz makes
    // 64000 bytes per second.
    FWaveFormatEx.nBlockAlign = uint16_t(AChannels * ABitsPerSample / 8);
    FWaveFormatEx.nAvgBytesPerSec = FWaveFormatEx.nSamplesPerSec * FWaveFormatEx.nBlockAlign;
    FWaveFormatEx.cbSize = 0;
    DSBUFFERDESC desc;
    desc.dwSize = DSBUFFERDESC_SIZE;
    desc.dwFlags = kBufferFlags;
    desc.dwBufferBytes = ABufferSize;
    desc.lpwfxFormat = &FWaveFormatEx;
    Check(FDirectSound->CreateSoundBuffer(&desc, FDirectSoundBuffer, nullptr), "Cannot create DirectSoundBuffer");
    // The contents of a new buffer are not defined, and a Play before the first load would sound
    // them.
    Clear(0, FSize);
    if (!APositionNotifies.empty()) {
        // DirectSound takes notification positions only while the buffer is stopped, so they are
        // set before a caller can reach Play.
        IDirectSoundNotifyPtr notify = FDirectSoundBuffer.Query<IDirectSoundNotify>();
        Check(notify ? DS_OK : E_NOINTERFACE, "Cannot query IDirectSoundNotify");
        Check(notify->SetNotificationPositions(uint32_t(APositionNotifies.size()), APositionNotifies.data()),
              "Cannot set DirectSoundBuffer notifications");
    }
}

TKWDirectSoundBuffer::~TKWDirectSoundBuffer() {
    // Stop raises on a device failure, and an exception that left a destructor would end the
    // program.
    try {
        if (FDirectSoundBuffer) Stop();
    } catch (const std::exception&) {
        // A buffer that cannot stop is released all the same.
    }
}

void TKWDirectSoundBuffer::CheckBuffer() {
    if (!FDirectSoundBuffer) throw EKWDirectSoundBuffer(DSERR_UNINITIALIZED, "DirectSound is not initialized");
}

void TKWDirectSoundBuffer::Check(HRESULT AResult, const std::string& AMsg, std::initializer_list<TVarRec> AArgs) {
    // Stored before the test, so LastResult also tells the code of a failure. Positive codes count
    // as success.
    FDSResult = AResult;
    if (AResult < 0) throw EKWDirectSoundBuffer(AResult, AMsg, AArgs);
}

uint32_t TKWDirectSoundBuffer::GetPosition() {
    CheckBuffer();
    uint32_t play = 0, write = 0;
    Check(FDirectSoundBuffer->GetCurrentPosition(&play, &write), "Cannot GET position");
    return play;
}

void TKWDirectSoundBuffer::SetPosition(uint32_t APosition) {
    CheckBuffer();
    Check(FDirectSoundBuffer->SetCurrentPosition(APosition), "Cannot SET position to %d", {int32_t(APosition)});
}

uint32_t TKWDirectSoundBuffer::GetFrequency() {
    CheckBuffer();
    uint32_t f = 0;
    Check(FDirectSoundBuffer->GetFrequency(&f), "");
    return f;
}

void TKWDirectSoundBuffer::SetFrequency(uint32_t AFrequency) {
    CheckBuffer();
    Check(FDirectSoundBuffer->SetFrequency(AFrequency), "Cannot SET frequency to %d Hz", {int32_t(AFrequency)});
}

int32_t TKWDirectSoundBuffer::GetVolume() {
    CheckBuffer();
    int32_t v = 0;
    Check(FDirectSoundBuffer->GetVolume(&v), "Cannot GET volume");
    return v;
}

void TKWDirectSoundBuffer::SetVolume(int32_t AVolume) {
    CheckBuffer();
    Check(FDirectSoundBuffer->SetVolume(AVolume), "Cannot SET volume to %d", {AVolume});
}

void TKWDirectSoundBuffer::LoadFromMemory(uint32_t AOffset, const void* AMemory, uint32_t ASize) {
    CheckBuffer();
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // A range that runs past the end comes back in two pieces: in a 1000-byte buffer, 300 bytes
    // from offset 900 give n1 = 100 up to the end and n2 = 200 from the start. Without a wrap the
    // second piece is empty.
    Check(FDirectSoundBuffer->Lock(AOffset, ASize, &p1, &n1, &p2, &n2, 0), "DirectSoundBuffer.Lock failed");
    const auto* src = static_cast<const uint8_t*>(AMemory);
    if (src) {
        std::memcpy(p1, src, n1);
        if (p2 && n2) std::memcpy(p2, src + n1, n2);
    } else {
        std::memset(p1, 0, n1);
        if (p2 && n2) std::memset(p2, 0, n2);
    }
    Check(FDirectSoundBuffer->Unlock(p1, n1, p2, n2), "DirectSoundBuffer.Unlock failed");
}

void TKWDirectSoundBuffer::Play(bool APlayFromStart, bool APlayWithLoop) {
    CheckBuffer();
    // Returns before the rewind, so a second Play with APlayFromStart does not restart running
    // sound.
    if (FPlaying.GetValue()) return;
    if (APlayFromStart) SetPosition(0);
    HRESULT r = FDirectSoundBuffer->Play(0, 0, APlayWithLoop ? DSBPLAY_LOOPING : 0);
    FDSResult = r;
    // The flag is settled before the raise, which is why Check is not used: it would raise first.
    // A failed start leaves the flag false.
    FPlaying.SetValue(r >= 0);
    if (r < 0) throw EKWDirectSoundBuffer(r, "DirectSoundBuffer.Play failed");
}

void TKWDirectSoundBuffer::Pause() {
    CheckBuffer();
    if (!FPlaying.GetValue()) return;
    Check(FDirectSoundBuffer->Stop(), "DirectSoundBuffer.Stop failed");
    // Cleared only once the device has stopped; after a failure the flag stays true and Pause can
    // be tried again.
    FPlaying.SetValue(false);
}

void TKWDirectSoundBuffer::Stop() {
    Pause();
    // Runs even when Pause had nothing to do, so a paused buffer is rewound too.
    SetPosition(0);
}

}  // namespace kw
