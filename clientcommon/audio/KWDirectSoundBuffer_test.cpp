/*
 * Plays through the wrapper on a simulated device and checks cursors, notifications, refusals and
 * recorded bytes against values worked out by hand. The device's pump thread is off, so sound
 * advances only in Step, which makes the positions exact to the byte. The fixture tests call Open
 * before anything else on the device, as Sound and Device are nil until then.
 */
#include "clientcommon/audio/KWDirectSoundBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "clientcommon/audio/KWDirectSound.h"
#include "platform/WinClock.h"

using namespace kw;

namespace {

TEST(KWDirectSoundHelperTest, ResultCodesFormatWithTheirDescription) {
    EXPECT_EQ(DirectSoundResultText(0x12345678), "[0x12345678] \"Unknown DirectSound error\"");
    EXPECT_EQ(DirectSoundResultText(DSERR_INVALIDCALL),
              "[0x88780032] \"This function is not valid for the current state of this object.\"");
    EXPECT_EQ(DirectSoundResultText(0), "[0x00000000] \"The request completed successfully.\"");
    // The cast is needed because the code has its top bit set, as failure codes do, and HRESULT is
    // signed.
    EXPECT_EQ(DirectSoundResultDescription(static_cast<HRESULT>(0x887800A0u)),
              "Another application has a higher priority level, preventing this call from succeeding");
    EKWDirectSoundBuffer e(DSERR_INVALIDPARAM, "Cannot SET volume to %d", {7});
    EXPECT_STREQ(e.what(), "Cannot SET volume to 7 ([0x80070057] \"An invalid parameter was passed to the returning function.\")");
    EXPECT_EQ(e.DSResultCode(), DSERR_INVALIDPARAM);
}

// A simulated device on a hand-driven clock: cursors move only when the test pumps.
struct SimDevice : ::testing::Test {
    // Declared before Scoped, which refers to it, and before the device, so it outlives both.
    TManualClock Clock{1'000'000};
    TScopedClock Scoped{Clock};
    std::string Wav;
    IDirectSoundPtr Device;
    IKWDirectSoundPtr Sound;

    void Open(const std::string& AWav = {}) {
        TSimSoundSettings s;
        s.PumpThread = false;
        s.WavFileName = AWav;
        Device = CreateSimDirectSound(s);
        Sound = Create<TKWDirectSound, IKWDirectSound>(Device, HWND(1));
    }
    void Step(uint64_t AMs) {
        Clock.Advance(AMs);
        // The clock must move first: Pump plays the time that has passed.
        Device.Query<ISimSoundDevice>()->Pump();
    }
};

TEST_F(SimDevice, PlayTwiceDoesNotRestartAndStopRewinds) {
    Open();
    // 128000 bytes at 32000 Hz x 2 bytes hold 2 s of sound.
    IKWDirectSoundBufferPtr b = Sound->CreateSoundBuffer(1, 32000, 16, 128000, {});
    EXPECT_EQ(b.Query<IKWDirectSoundBuffer>()->GetSize(), 128000u);
    b->Play(true, true);
    Step(250);
    EXPECT_EQ(b->GetPosition(), 16000u);  // 250 ms at 64000 bytes per second
    b->Play(true, true);
    Step(250);
    // A restart would have shown 16000 again.
    EXPECT_EQ(b->GetPosition(), 32000u);
    Step(1750);
    EXPECT_EQ(b->GetPosition(), 16000u);  // looped: 2.25 s into a 2 s loop
    b->Stop();
    EXPECT_FALSE(b->IsPlaying());
    EXPECT_EQ(b->GetPosition(), 0u);
    b->SetVolume(-5000);
    EXPECT_EQ(b->GetVolume(), -5000);
    try {
        b->SetVolume(1);
        ADD_FAILURE() << "a volume above 0 was taken";
    } catch (const EKWDirectSoundBuffer& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot SET volume to 1 ([0x80070057]", 0), 0u) << e.what();
    }
}

TEST_F(SimDevice, NotificationsFireWhenTheCursorReachesThem) {
    Open();
    TWinEvent e[4] = {{false, false}, {false, false}, {false, false}, {false, false}};
    std::vector<DSBPOSITIONNOTIFY> n;
    // Offsets 0, 32000, 64000 and 96000: one notification per 500 ms of the loop.
    for (uint32_t i = 0; i < 4; ++i) n.push_back({i * 32000, &e[i]});
    IKWDirectSoundBufferPtr b = Sound->CreateSoundBuffer(1, 32000, 16, 128000, n);
    auto fired = [&] {
        std::string s;
        // A wait of 0 ms only polls, and it resets the event it finds set, so each string shows
        // what fired since the last call.
        for (int i = 0; i < 4; ++i) s += WaitForSingleObject(e[i], 0) == WAIT_OBJECT_0 ? char('0' + i) : '.';
        return s;
    };
    b->Play(true, true);
    Step(1);
    EXPECT_EQ(fired(), "0...");  // the cursor starts on the first one
    Step(499);
    EXPECT_EQ(fired(), "....");  // exactly at 32000: not reached yet
    Step(1);
    EXPECT_EQ(fired(), ".1..");
    Step(1000);
    EXPECT_EQ(fired(), "..23");
    Step(500);
    // 2001 ms is byte 128064, which wraps to 64, just past the first one.
    EXPECT_EQ(fired(), "0...");  // round two
}

TEST_F(SimDevice, BadBuffersAreRefusedWithTheDeviceCode) {
    Open();
    TWinEvent ev(false, false);
    // The first four cases fail when the buffer is created, before the notification is looked at;
    // 1001 bytes, for one, do not divide into 2-byte samples. The last case gets its buffer and
    // fails afterwards, because offset 1000 is one past the last byte, 999.
    struct {
        const char* Name;
        int32_t Channels, Rate, Bits;
        uint32_t Size;
        uint32_t NotifyOffset;
        const char* Text;
    } cases[] = {
        {"no bytes", 1, 32000, 16, 0, 0, "Cannot create DirectSoundBuffer ([0x80070057]"},
        {"odd size for 16 bits", 1, 32000, 16, 1001, 0, "Cannot create DirectSoundBuffer ([0x80070057]"},
        {"12-bit samples", 1, 32000, 12, 1000, 0, "Cannot create DirectSoundBuffer ([0x88780064]"},
        {"rate 0", 1, 0, 16, 1000, 0, "Cannot create DirectSoundBuffer ([0x88780064]"},
        {"notification past the end", 1, 32000, 16, 1000, 1000, "Cannot set DirectSoundBuffer notifications ([0x80070057]"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            Sound->CreateSoundBuffer(c.Channels, c.Rate, c.Bits, c.Size, {{c.NotifyOffset, &ev}});
            ADD_FAILURE() << "made";
        } catch (const EKWDirectSoundBuffer& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.Text, 0), 0u) << e.what();
        }
    }
}

TEST_F(SimDevice, TheWavSinkHoldsWhatWasPlayed) {
    const std::string wav = (std::filesystem::temp_directory_path() / ("kw-sim-" + std::to_string(::getpid()) + ".wav")).string();
    Open(wav);
    std::vector<uint8_t> ramp(16000);
    for (size_t i = 0; i < ramp.size(); i += 2) {
        // Sample k has the value k, low byte first: for k = 300, i is 600, giving 44 and 1, and
        // 256 + 44 = 300. A shifted or repeated piece would therefore show.
        ramp[i] = uint8_t(i / 2);
        ramp[i + 1] = uint8_t(i / 512);
    }
    IKWDirectSoundBufferPtr b = Sound->CreateSoundBuffer(1, 8000, 16, uint32_t(ramp.size()), {});
    b->LoadFromMemory(0, ramp.data(), uint32_t(ramp.size()));
    b->Play(true, true);
    for (int i = 0; i < 150; ++i) Step(10);  // 1.5 s of a 1 s loop
    b->Stop();
    // The buffer, the wrapper and the fixture each hold the device, so all three let go before the
    // file is read.
    b = nullptr;
    Sound = nullptr;
    Device = nullptr;  // the file is complete

    std::ifstream f(wav, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    std::filesystem::remove(wav);
    // 44 bytes of WAV header, then 1500 ms at 16 bytes per ms.
    ASSERT_EQ(bytes.size(), 44u + 24000);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    auto u32 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24); };
    EXPECT_EQ(u32(24), 8000u);   // rate
    EXPECT_EQ(u32(40), 24000u);  // data bytes
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), bytes.begin() + 44));
    // After the full 16000-byte loop comes its first half again.
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.begin() + 8000, bytes.begin() + 44 + 16000));
}

}  // namespace
