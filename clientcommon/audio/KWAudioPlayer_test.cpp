#include "clientcommon/audio/KWAudioPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <thread>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "common/KWTestDebugLines.h"
#include "platform/WinClock.h"
#include "tools/test-site/KWTestSiteServer.h"
#include "tools/test-site/KWTestStreamSource.h"

using namespace kw;

namespace {

constexpr TUTCTime kT0 = 13'400'000'000'000;
const TGUID kMic = KW_GUID("{A0D10000-0000-4000-8000-000000000001}");
const TGUID kYard = KW_GUID("{A0D10000-0000-4000-8000-000000000002}");
constexpr int kQuarter = 32000;  // bytes: 0.5 s at 32000 Hz, the quarter of a 1000 ms preload

// 20 ms of 16-bit PCM at 8000 Hz: a 400 Hz tone of the given amplitude.
IKWAudioFramePtr Tone(TUTCTime ATime, TKWAudioFrameID AID, double AAmp = 0.3) {
    std::vector<uint8_t> d(320);
    for (int i = 0; i < 160; ++i) {
        auto s = uint16_t(int16_t(AAmp * 32767 * std::sin(2 * M_PI * 400 * (ATime - kT0 + i / 8.0) / 1000.0)));
        d[size_t(2 * i)] = uint8_t(s);
        d[size_t(2 * i + 1)] = uint8_t(s >> 8);
    }
    return Create<TKWAudioFrame, IKWAudioFrame>(ATime, AID, TKWAudioFormat{acPCM_S16, 8000, 128000, {}}, std::move(d));
}

int32_t MaxAbs(const std::vector<uint8_t>& AB, size_t AFrom, size_t ATo) {
    int32_t m = 0;
    for (size_t i = AFrom; i + 1 < ATo; i += 2) m = std::max(m, std::abs(int32_t(int16_t(AB[i] | AB[i + 1] << 8))));
    return m;
}

TEST(KWAudioPlayerBufferPropertiesTest, GeometryFollowsThePreload) {
    struct {
        int32_t Preload, Quarter;
    } cases[] = {{1000, 32000}, {250, 8000}, {333, 10624}};
    for (auto& c : cases) {
        TKWAudioPlayerBufferProperties p(c.Preload, 32000);
        EXPECT_EQ(p.FBufferSize, 4 * c.Quarter) << c.Preload;
        EXPECT_EQ(p.FNotificationPositions, (std::array<int32_t, 4>{0, c.Quarter, 2 * c.Quarter, 3 * c.Quarter}));
    }
}

TEST(KWAudioPlayerBufferPropertiesTest, SampleRateTrackingStaysWithinTenPercent) {
    // A card that plays 1.5 or 0.5 times as fast as it should, measured after 20 s.
    struct {
        double Speed;
        int32_t Rate;
    } cases[] = {{1.5, 35200}, {0.5, 28800}};
    for (auto& c : cases) {
        TManualClock clock(5000);
        TScopedClock scoped(clock);
        TKWAudioPlayerBufferProperties p(1000, 32000);
        p.Reset(kT0);
        p.UpdateSampleRate(1000);
        p.FReferenceOffset = int64_t(20 * 32000 * 2 * c.Speed);
        p.FWritePos = 64000;
        p.FWritePosTime = p.TimeOfPosition(64000);
        const TUTCTime before = p.FWritePosTime;
        clock.Advance(20000);
        p.UpdateSampleRate(21000);
        EXPECT_EQ(p.FAverageSampleRate, c.Rate) << c.Speed;
        EXPECT_EQ(p.TimeOfPosition(p.FWritePos), before);  // the write position keeps its time
    }
}

// A player over a simulated device whose cursors move only when the test pumps a manual clock.
struct PlayerTest : ::testing::Test {
    TManualClock Clock{1'000'000};
    TScopedClock Scoped{Clock};
    IDirectSoundPtr Device;
    IKWAudioPlayerPtr Player;

    void SetUp() override {
        TSimSoundSettings s;
        s.PumpThread = false;
        Device = CreateSimDirectSound(s);
        Player = CreateAudioPlayer(Create<TKWDirectSound, IKWDirectSound>(Device, HWND(1)), 1000);
    }
    void TearDown() override { Player->Stop(); }
    IPtr<ISimSoundBuffer> Buffer(size_t AIndex = 0) {
        return Device.Query<ISimSoundDevice>()->Buffers().at(AIndex).Query<ISimSoundBuffer>();
    }
    // Moves the clock and waits until the player has refilled every buffer once more.
    void StepQuarter(int AQuarters = 1) {
        std::vector<uint32_t> before;
        auto buffers = Device.Query<ISimSoundDevice>()->Buffers();
        for (auto& b : buffers) before.push_back(b.Query<ISimSoundBuffer>()->UnlockCount());
        Clock.Advance(uint64_t(500 * AQuarters - (Started ? 0 : 499)));
        Started = true;
        Device.Query<ISimSoundDevice>()->Pump();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (size_t i = 0; i < buffers.size(); ++i)
            while (buffers[i].Query<ISimSoundBuffer>()->UnlockCount() < before[i] + uint32_t(AQuarters) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The first quarter plays from kT0 to kT0 + 500 with 25 tone frames (IDs 1..25).
    void StartWithOneQuarterOfTone(const TGUID& ASource = kMic) {
        Player->Reset(kT0, true);
        for (int i = 0; i < 25; ++i) Player->AddFrame(ASource, Tone(kT0 + i * 20, TKWAudioFrameID(i + 1)));
    }
    bool Started = false;
};

TEST_F(PlayerTest, PlayFillsTheFirstQuarterBeforeTheBuffersStart) {
    Player->AddAudioSource(kMic);
    Player->AddAudioSource(kYard);
    StartWithOneQuarterOfTone();
    Player->SetVolume(kYard, 50);
    Player->Play();
    EXPECT_TRUE(Player->IsPlaying());
    for (size_t i = 0; i < 2; ++i) {
        auto b = Buffer(i);
        std::vector<uint8_t> bytes = b->Snapshot();
        ASSERT_EQ(bytes.size(), 4u * kQuarter);
        EXPECT_EQ(b->UnlockCount(), 2u);  // cleared at creation, then the first quarter
        EXPECT_EQ(MaxAbs(bytes, kQuarter, bytes.size()), 0);
        int32_t volume = 0;
        Device.Query<ISimSoundDevice>()->Buffers()[i]->GetVolume(&volume);
        // The buffers were made in the order of the source IDs.
        EXPECT_EQ(volume, i == 0 ? 0 : -5000);
    }
    EXPECT_GT(MaxAbs(Buffer(0)->Snapshot(), 0, kQuarter), 9000);   // the tone, heard first
    EXPECT_LT(MaxAbs(Buffer(1)->Snapshot(), 0, kQuarter), 2);      // no frames: faint noise
    EXPECT_EQ(Player->GetVolume(kYard), 50);
    EXPECT_EQ(Player->GetVolume(KW_GUID("{A0D10000-0000-4000-8000-0000000000FF}")), 100);
    EXPECT_GE(Player->GetPeakValue(kMic), 30);  // the curved peak of a 0.3 tone

    struct {
        void (IKWAudioPlayer::*Call)(const TGUID&);
        const char* Text;
    } refused[] = {{&IKWAudioPlayer::AddAudioSource, "Cannot add audio source while playing."},
                   {&IKWAudioPlayer::RemoveAudioSource, "Cannot remove audio source while playing."}};
    for (auto& r : refused) {
        try {
            (Player.Get()->*r.Call)(kYard);
            ADD_FAILURE() << r.Text;
        } catch (const EKWAudioPlayerInvalidState& e) {
            EXPECT_STREQ(e.what(), r.Text);
        }
    }
    Player->Stop();
    EXPECT_FALSE(Player->IsPlaying());
    Player->RemoveAudioSource(kYard);
}

TEST_F(PlayerTest, LateFramesPlayWhileCloseAndAreSkippedWhenTooLate) {
    // The second quarter starts at kT0 + 500; frame 26 belongs there but is stamped earlier.
    struct {
        const char* Name;
        TUTCTime Late;
        double Amp;
        bool Plays;
    } cases[] = {
        {"80 ms late", 80, 0.3, true},
        {"200 ms late", 200, 0.3, false},
        {"120 ms late and much quieter", 120, 0.05, false},
        {"120 ms late and as loud", 120, 0.3, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        Started = false;
        Player->AddAudioSource(kMic);
        StartWithOneQuarterOfTone();
        Player->AddFrame(kMic, Tone(kT0 + 500 - c.Late, 26, c.Amp));
        Player->Play();
        StepQuarter();  // notification 0: the second quarter is filled
        std::vector<uint8_t> b = Buffer()->Snapshot();
        const int32_t slot = MaxAbs(b, kQuarter, kQuarter + 1280);  // 20 ms at 32000 Hz
        if (c.Plays) {
            EXPECT_GT(slot, int32_t(c.Amp * 32767 * 0.9));
        } else {
            EXPECT_LT(slot, 1000);  // noise at an eighth of the tone's RMS
        }
        Player->Stop();
    }
}

TEST_F(PlayerTest, SilenceOnTheNetworkGivesNoiseThatHalvesEvery100ms) {
    Player->AddAudioSource(kMic);
    StartWithOneQuarterOfTone();
    Player->Play();
    StepQuarter();
    std::vector<uint8_t> b = Buffer()->Snapshot();
    // 0.3 full scale: RMS 6951, so the first block is within +-868.
    int32_t level[5];
    for (int i = 0; i < 5; ++i) level[i] = MaxAbs(b, kQuarter + i * 6400, kQuarter + (i + 1) * 6400);
    EXPECT_NEAR(level[0], 868, 20);
    for (int i = 1; i < 5; ++i) EXPECT_NEAR(double(level[i]) / level[i - 1], 0.5, 0.1) << i;
}

TEST_F(PlayerTest, NotificationsThatCameEarlyAreHandledInOrder) {
    TKWTestDebugLines lines;
    Player->AddAudioSource(kMic);
    StartWithOneQuarterOfTone();
    Player->Play();
    StepQuarter();  // 0 handled: 1 is expected next
    // The cursor jumps past 1 and 2 and reaches 3 first.
    Device.Query<ISimSoundDevice>()->Buffers()[0]->SetCurrentPosition(3 * kQuarter - 64);
    const uint32_t before = Buffer()->UnlockCount();
    Clock.Advance(2);
    Device.Query<ISimSoundDevice>()->Pump();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Buffer()->UnlockCount() < before + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Buffer()->UnlockCount(), before + 3);
    EXPECT_EQ(lines.Count("Missed DirectSoundNotification: 1 (received=3)"), 1);
    EXPECT_EQ(lines.Count("Missed DirectSoundNotification: 2 (received=3)"), 1);
    EXPECT_EQ(lines.Count("Incorrect WritePos value"), 0);
}

// Where the live test's device plays: its WAV sink, or a sound card through ALSA. The card is
// ALSA's "file" plug-in over its "null" device, defined in an ALSA configuration of the test's
// own, so no sound card is needed: what the card is given lands in a raw file.
enum class TLiveSink { Wav, AlsaFile };

struct KWAudioPlayerLiveTest : ::testing::TestWithParam<TLiveSink> {
    std::string Out;
    TSimSoundSettings Settings;
    void SetUp() override {
        const std::filesystem::path dir = std::filesystem::temp_directory_path();
        const std::string base = "kw-player-" + std::to_string(::getpid());
        if (GetParam() == TLiveSink::Wav) {
            Out = (dir / (base + ".wav")).string();
            Settings.WavFileName = Out;
            return;
        }
        Out = (dir / (base + ".raw")).string();
        const std::string conf = (dir / (base + "-asound.conf")).string();
        std::ofstream(conf) << "pcm.kwtestcard {\n  type file\n  slave.pcm \"null\"\n  file \"" << Out
                            << "\"\n  format \"raw\"\n}\n";
        ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
        Settings.DeviceName = "kwtestcard";
        Conf = conf;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(Out, ec);
        if (!Conf.empty()) std::filesystem::remove(Conf, ec);
    }
    std::string Conf;
    // What was played, without the silent lead the card starts with.
    std::vector<int16_t> Played() {
        if (GetParam() == TLiveSink::Wav) return kw::audiotest::ReadWavSamples(Out);
        std::ifstream in(Out, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        const size_t lead = size_t(Settings.CardLeadMs) * 32;  // 32 samples a millisecond
        if (pcm.size() < lead) return {};
        return std::vector<int16_t>(pcm.begin() + std::ptrdiff_t(lead), pcm.end());
    }
};

// Live audio from a site server over TCP on 127.0.0.1: records of five 20 ms G.711 frames (a
// frame list) ten times a second, played on the real-time device into its sink.
TEST_P(KWAudioPlayerLiveTest, AudioFromTheSiteIsPlayedWithoutGaps) {
    using kw::testing::TKWTestSiteServer;
    using kw::testing::TKWTestStreamSource;
    const TKWAudioFormat mulaw{acG711_PCMU, 8000, 64000, {}};
    const TGUID stream = TGUID::NewGuid();

    TKWTestSiteServer server;
    server.AddUser("admin", "hash-of-secret");
    TKWTestStreamSource source(server, "Audio", [&](const TGUID&, int32_t ASequence, const IKWDataPtr& AData) {
        IKWAudioFrameListPtr list;
        for (int i = 0; i < 5; ++i) {
            const int n = ASequence * 5 + i;
            IKWAudioFramePtr f = Create<TKWAudioFrame, IKWAudioFrame>(
                kT0 + n * 20, TKWAudioFrameID(n + 1), mulaw, kw::audiotest::MuLawTone(n * 160, 160, 400, 0.3));
            if (list) {
                list->AddFrame(f);
            } else {
                list = Create<TKWAudioFrameList, IKWAudioFrameList>(f);
            }
        }
        TMemoryStream s;
        list->SaveToStream(s);
        AData->WriteRawData("AudioFrames", s.Bytes());
    });

    InitStreamReaderConnectThread();
    {
        TKWCommunicationSystem client;
        IKWConnectionPtr connection = client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", server.Port())});
        connection->Open();
        IKWLoginPtr login = connection->CreateLogin("admin", {"hash-of-secret", "", ""});

        IDirectSoundPtr device = CreateSimDirectSound(Settings);
        ASSERT_TRUE(device) << DirectSoundLastError();
        IKWAudioPlayerPtr player = CreateAudioPlayer(Create<TKWDirectSound, IKWDirectSound>(device, HWND(1)), 1000);
        player->AddAudioSource(kMic);
        player->Reset(kT0, true);

        std::mutex lock;
        std::condition_variable arrived;
        int records = 0;
        IKWAudioPlayerPtr reading = player;  // the reader's player, dropped before the player goes
        auto session = CreateStreamReaderServerTCPSession(
            stream, Create<TKWLoginSessionCreator, IKWStreamSessionCreator>(login), TGUID::NewGuid(), TGUID::NewGuid(),
            "AudioReader", nullptr, nullptr, nullptr, [&](const TKWStreamData& AData) {
                if (AData.StreamClass != "Audio" || !AData.Data) return;
                TMemoryStream s(AData.Data->ReadRawData("AudioFrames"));
                IKWAudioFrameListPtr frames = CreateAudioFrameListFromStream(s);
                std::lock_guard g(lock);
                if (reading) reading->AddFrames(kMic, frames, 0);
                ++records;
                arrived.notify_all();
            });
        ASSERT_TRUE(server.WaitForStream(stream, 20000));
        source.Start({stream}, 10, 60);
        {
            // The preload: a second of audio is there before the buffers start.
            std::unique_lock g(lock);
            ASSERT_TRUE(arrived.wait_for(g, std::chrono::seconds(30), [&] { return records >= 12; }));
        }
        player->Play();
        const auto started = std::chrono::steady_clock::now();
        // Three seconds have played once the sixth quarter after the first is being refilled.
        auto buffer = device.Query<ISimSoundDevice>()->Buffers().at(0).Query<ISimSoundBuffer>();
        const auto deadline = started + std::chrono::seconds(30);
        while (buffer->UnlockCount() < 2 + 7 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        player->Stop();
        const double playedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        source.Stop();
        {
            std::lock_guard g(lock);
            reading = nullptr;
        }
        session = nullptr;
        buffer = nullptr;
        player = nullptr;
        // The sink is complete, and a card has played out what it had queued.
        EXPECT_EQ(device.Query<ISimSoundDevice>()->Underruns(), 0u);
        device = nullptr;

        const std::vector<int16_t> pcm = Played();
        std::filesystem::remove(Out);
        ASSERT_FALSE(pcm.empty());

        // The device plays on the clock: never more than the time that passed (plus one pump
        // step), and at least the three seconds waited for. How far a loaded machine lets the
        // pump fall behind is no fault of the player, so there is no lower bound on the clock.
        const double wavMs = pcm.size() / 32.0;
        EXPECT_LE(wavMs, playedMs + 50);
        ASSERT_GE(wavMs, 3000);
        // The tone's level over the first three seconds: 0.3 of full scale, RMS 6951.
        EXPECT_NEAR(kw::audiotest::Rms(pcm, 0, 96000), 6951, 350);
        // No stretch of 10 ms blocks without the tone as long as a quarter (one notification).
        EXPECT_LT(kw::audiotest::LongestQuietMs(pcm, 96000, 32000, 3000), 500) << "ms without the tone";
    }
    StopStreamReaderConnectThread();
    FreeStreamReaderConnectThread();
}

INSTANTIATE_TEST_SUITE_P(Sinks, KWAudioPlayerLiveTest, ::testing::Values(TLiveSink::Wav, TLiveSink::AlsaFile),
                         [](const ::testing::TestParamInfo<TLiveSink>& AInfo) {
                             return AInfo.param == TLiveSink::Wav ? std::string("WavSink") : std::string("AlsaFilePlugin");
                         });

// A sound device the user names that is not there is one clear error, at once.
TEST(KWAudioPlayerDevice, ANamedSoundDeviceThatDoesNotExistIsOneClearError) {
    TSimSoundSettings settings;
    settings.DeviceName = "kw-no-such-card";
    EXPECT_FALSE(CreateSimDirectSound(settings));
    EXPECT_EQ(DirectSoundLastError(), "ALSA device \"kw-no-such-card\": No such file or directory");

    const TSimSoundSettings before = GetSimSoundSettings();
    SetSimSoundSettings(settings);
    try {
        TKWDirectSound device(HWND(1));
        ADD_FAILURE() << "a device over a missing card";
    } catch (const EKWDirectSound& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot initialize DirectSound: ALSA device \"kw-no-such-card\""),
                  std::string::npos)
            << e.what();
    }
    SetSimSoundSettings(before);
}

}  // namespace
