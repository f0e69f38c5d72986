#include "tools/test-site/KWTestMediaLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/test-site/KWTestSceneObjects.h"
#include "tools/test-site/KWTestSiteAnalytics.h"
#include "tools/test-site/KWTestSite.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/motion_vector.h>
}

using namespace kw;
using namespace kw::testing;

// libx265 keeps a few blocks of every encoder it opens past x265_encoder_close; they are its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace {

struct TDecoded {
    int32_t Width = 0, Height = 0;
    int32_t Counter = -1, Time = -1;
    std::vector<uint8_t> Luma;  // Width x Height
};

// Reads the burnt-in numbers from the luma plane.
int32_t ReadBits(const AVFrame* AFrame, const TKWTestBurnIn& ABurn, int32_t ARow, int32_t ACount) {
    int32_t value = 0;
    for (int32_t i = 0; i < ACount; ++i) {
        const uint8_t luma = AFrame->data[0][ptrdiff_t(ABurn.Y(ARow)) * AFrame->linesize[0] + ABurn.X(i)];
        value = value << 1 | (luma > 128 ? 1 : 0);
    }
    return value;
}

// Decodes the payloads with libavcodec, in order, flushing at the end, reading the numbers burnt
// in as ABurn places them. AStrict: the decoder fails on any fault it finds in the stream instead
// of concealing it.
std::vector<TDecoded> DecodePayloads(const std::vector<std::vector<uint8_t>>& APayloads, AVCodecID ACodec,
                                     const TKWTestBurnIn& ABurn, bool AStrict) {
    const AVCodec* codec = avcodec_find_decoder(ACodec);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    if (AStrict) c->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CRCCHECK;
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<TDecoded> out;
    auto receive = [&] {
        while (avcodec_receive_frame(c, frame) == 0) {
            TDecoded d{frame->width, frame->height, ReadBits(frame, ABurn, 0, TKWTestBurnIn::FrameBits),
                       ReadBits(frame, ABurn, 1, TKWTestBurnIn::TimeBits), {}};
            for (int32_t y = 0; y < frame->height; ++y) {
                const uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
                d.Luma.insert(d.Luma.end(), row, row + frame->width);
            }
            out.push_back(std::move(d));
            av_frame_unref(frame);
        }
    };
    for (size_t i = 0; i < APayloads.size(); ++i) {
        const std::vector<uint8_t>& payload = APayloads[i];
        if (av_new_packet(packet, static_cast<int>(payload.size())) != 0) break;
        std::memcpy(packet->data, payload.data(), payload.size());
        EXPECT_EQ(avcodec_send_packet(c, packet), 0) << "packet " << i;
        av_packet_unref(packet);
        receive();
    }
    avcodec_send_packet(c, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return out;
}

// The payloads of the loop's frames [AFirst, end), decoded.
std::vector<TDecoded> Decode(const TKWTestMediaLoop& ALoop, AVCodecID ACodec, int32_t AFirst, bool AStrict = false) {
    std::vector<std::vector<uint8_t>> payloads;
    for (int32_t i = AFirst; i < ALoop.FrameCount(); ++i) payloads.push_back(ALoop.Payload(i));
    return DecodePayloads(payloads, ACodec, TKWTestBurnIn::ForSize(ALoop.Source().Width, ALoop.Source().Height),
                          AStrict);
}

// Every texture cell of every shape shows its texture at the cell's centre in the decoded
// picture: the boxes the scene gives for the frame are where the shapes were drawn.
void ExpectShapesWhereTheSceneSays(const TDecoded& APicture, const TKWTestScene& AScene, int32_t AFrame) {
    const int32_t half = AScene.Cell() / 2;
    for (const TKWTestSceneObject& o : AScene.Objects(AFrame)) {
        SCOPED_TRACE(::testing::Message() << "frame " << AFrame << " shape " << int(o.Role));
        int32_t cells = 0, wrong = 0;
        for (int32_t y = o.Box.Y + half; y < o.Box.Y + o.Box.Height; y += AScene.Cell())
            for (int32_t x = o.Box.X + half; x < o.Box.X + o.Box.Width; x += AScene.Cell()) {
                ++cells;
                wrong += std::abs(int(APicture.Luma[size_t(y) * size_t(APicture.Width) + size_t(x)]) - int(AScene.TextureLuma(o.Box, x, y))) > 24;
            }
        EXPECT_GE(cells, 16);
        EXPECT_EQ(wrong, 0) << "of " << cells;
    }
}

// A loop of one second at ten frames a second.
TKWTestVideoSource Source(const std::string& ACodec, int32_t AWidth, int32_t AHeight) {
    TKWTestVideoSource source;
    source.Width = AWidth;
    source.Height = AHeight;
    source.FrameRate = 10;
    source.GOP = 5;
    source.LoopSeconds = 1;
    source.Codec = ACodec;
    return source;
}

TEST(TKWTestMediaLoopTest, LoopsDecodeWithLibavcodecAndShowTheirCounter) {
    struct {
        const char* Codec;
        AVCodecID Decoder;
        int32_t Format;
    } cases[] = {
        {"H264", AV_CODEC_ID_H264, 0x8002}, {"HEVC", AV_CODEC_ID_HEVC, 0x8008}, {"MPEG4", AV_CODEC_ID_MPEG4, 0x8001},
        {"MJPEG", AV_CODEC_ID_MJPEG, 3},    {"KWMJPEG", AV_CODEC_ID_MJPEG, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Codec);
        TKWTestVideoSource source = Source(c.Codec, 352, 288);
        source.Pattern = c.Format == 0x8008 ? "Gradient" : "Bars";
        auto loop = TKWTestMediaLoop::Generate(source);
        ASSERT_EQ(loop->FrameCount(), 10);
        EXPECT_EQ(loop->VideoFormat(), c.Format);
        const bool inter = c.Format != 3;
        for (int32_t i = 0; i < 10; ++i) {
            EXPECT_EQ(loop->Frames()[size_t(i)].KeyFrame, !inter || i % 5 == 0) << i;
            EXPECT_EQ(loop->Frames()[size_t(i)].ReferenceFrame, inter && i % 5 != 4) << i;
        }
        const std::vector<uint8_t>& first = loop->Frames()[0].Frame;
        if (inter) {
            // The custom-format wrapper: "FRM", version 1, format, width, height.
            ASSERT_GT(first.size(), 16u);
            EXPECT_EQ(std::string(first.begin(), first.begin() + 3), "FRM");
            EXPECT_EQ(first[3], 1);
            EXPECT_EQ(first[4] | first[5] << 8 | first[6] << 16 | first[7] << 24, c.Format);
            EXPECT_EQ(first[8] | first[9] << 8, 352);
            EXPECT_EQ(first[10] | first[11] << 8, 288);
        } else {
            // The frame header: version (2 for FFmpeg's JPEG, 3 from the own encoder), size 112, format 3.
            ASSERT_GT(first.size(), 112u);
            EXPECT_EQ(first[0], std::string(c.Codec) == "MJPEG" ? 2 : 3);
            EXPECT_EQ(first[8], 112);
            EXPECT_EQ(first[24], 3);
            EXPECT_EQ(first[112], 0xFF);
            EXPECT_EQ(first[113], 0xD8);
        }

        std::vector<TDecoded> all = Decode(*loop, c.Decoder, 0);
        ASSERT_EQ(all.size(), 10u);
        for (int32_t i = 0; i < 10; ++i) {
            EXPECT_EQ(all[size_t(i)].Width, 352);
            EXPECT_EQ(all[size_t(i)].Height, 288);
            EXPECT_EQ(all[size_t(i)].Counter, i);
            EXPECT_EQ(all[size_t(i)].Time, i * 100);
            ExpectShapesWhereTheSceneSays(all[size_t(i)], TKWTestScene::ForSource(source), i);
        }
        // A client that joins at the second key frame decodes from there: headers travel in band.
        std::vector<TDecoded> joined = Decode(*loop, c.Decoder, 5);
        ASSERT_EQ(joined.size(), 5u);
        EXPECT_EQ(joined[0].Counter, 5);
    }
}

// The H.264 and HEVC loops are encoded in runs of GOPs side by side and joined: the joined loop is
// one stream a strict decoder takes whole, and from a key frame in its middle, with the frame
// numbers in order; the last GOP, shorter than the others, included.
TEST(TKWTestMediaLoopTest, LoopsEncodedInRunsOfGOPsDecodeAsOneStream) {
    const struct {
        const char* Codec;
        AVCodecID Decoder;
    } cases[] = {{"H264", AV_CODEC_ID_H264}, {"HEVC", AV_CODEC_ID_HEVC}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Codec);
        TKWTestVideoSource source = Source(c.Codec, 320, 240);
        source.GOP = 3;
        source.LoopSeconds = 2;  // twenty frames: six GOPs of three, and one of two
        auto loop = TKWTestMediaLoop::Generate(source);
        ASSERT_EQ(loop->FrameCount(), 20);
        for (int32_t i = 0; i < 20; ++i) {
            EXPECT_EQ(loop->Frames()[size_t(i)].KeyFrame, i % 3 == 0) << i;
            EXPECT_EQ(loop->Frames()[size_t(i)].Offset, i * 100) << i;
            // a later frame decodes on it unless the next (the loop's first after the last) is a key frame
            EXPECT_EQ(loop->Frames()[size_t(i)].ReferenceFrame, i + 1 < 20 && (i + 1) % 3 != 0) << i;
        }
        for (int32_t first : {0, 9}) {
            SCOPED_TRACE(first);
            const std::vector<TDecoded> decoded = Decode(*loop, c.Decoder, first, true);
            ASSERT_EQ(decoded.size(), size_t(20 - first));
            for (size_t k = 0; k < decoded.size(); ++k) {
                EXPECT_EQ(decoded[k].Counter, first + int32_t(k));
                EXPECT_EQ(decoded[k].Time, (first + int32_t(k)) * 100);
            }
        }
    }
}

// A cold HEVC camera's stream as a site sends it: the frames of a loop being made (its runs side
// by side, its motion detector's pictures decoded beside them), each taken as soon as it is ready
// with its analytics, from the key frame before the one the camera shows, across the runs' joins
// and the loop's jumps back to its start. A strict libavcodec decoder takes every packet, and the
// pictures show the frame numbers and times the camera burnt in, in the order sent.
TEST(TKWTestMediaLoopTest, AColdHEVCStreamDecodesEveryPacketAsItComesReady) {
    TKWTestCamera camera;
    camera.ID = TGUID::NewGuid();
    camera.Name = "Yard";
    camera.Video = Source("HEVC", 320, 240);
    camera.Video.LoopSeconds = 2;  // four GOPs of five
    camera.Video.Pattern = "Gradient";
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int32_t> frames;
    std::thread reader;
    auto loop = TKWTestMediaLoop::Generate(
        camera.Video, TestAnalyticsDetectors(camera),
        [&](const std::shared_ptr<const TKWTestMediaLoop>& ALoop) {
            reader = std::thread([&sent, &frames, ALoop] {
                for (int64_t n = ALoop->FirstPass().From; n < ALoop->FirstPass().End + 10; ++n) {
                    if (!ALoop->WaitLiveReadyFor(n, 60000)) break;
                    const auto i = static_cast<int32_t>(n % ALoop->FrameCount());
                    sent.push_back(ALoop->Payload(i));
                    frames.push_back(i);
                }
            });
        },
        13);  // the camera shows frame 13, of the GOP from frame 10
    reader.join();
    ASSERT_TRUE(loop->Analytics());
    EXPECT_EQ(loop->FirstPass().From, 10);
    EXPECT_EQ(loop->FirstPass().End, 40);
    ASSERT_EQ(sent.size(), 40u);
    const std::vector<TDecoded> decoded =
        DecodePayloads(sent, AV_CODEC_ID_HEVC, TKWTestBurnIn::ForSize(320, 240), true);
    ASSERT_EQ(decoded.size(), sent.size());
    for (size_t k = 0; k < decoded.size(); ++k) {
        EXPECT_EQ(decoded[k].Counter, frames[k]) << k;
        EXPECT_EQ(decoded[k].Time, frames[k] * 100) << k;
    }
}

// What a tracker fed with an H.264 camera's motion vectors sees: FFmpeg's decoder exports, for
// the blocks inside each moving shape, the shape's own motion from the frame before.
TEST(TKWTestMediaLoopTest, H264MotionVectorsFollowTheShapes) {
    TKWTestVideoSource source = Source("H264", 352, 288);
    source.FrameRate = 25;
    source.GOP = 25;
    source.LoopSeconds = 2;
    auto loop = TKWTestMediaLoop::Generate(source);
    const TKWTestScene scene = TKWTestScene::ForSource(source);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "flags2", "+export_mvs", 0);
    ASSERT_EQ(avcodec_open2(c, codec, &options), 0);
    av_dict_free(&options);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int32_t checked = 0, decoded = 0;
    for (int32_t i = 0; i < loop->FrameCount(); ++i) {
        std::vector<uint8_t> payload = loop->Payload(i);
        ASSERT_EQ(av_new_packet(packet, static_cast<int>(payload.size())), 0);
        std::memcpy(packet->data, payload.data(), payload.size());
        ASSERT_EQ(avcodec_send_packet(c, packet), 0);
        av_packet_unref(packet);
        while (avcodec_receive_frame(c, frame) == 0) {
            const int32_t shown = decoded++;
            const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS);
            if (shown % source.GOP != 0) {
                SCOPED_TRACE(shown);
                ASSERT_TRUE(side) << "no motion vectors in an inter frame";
                const auto* mvs = reinterpret_cast<const AVMotionVector*>(side->data);
                const size_t count = side->size / sizeof(AVMotionVector);
                const std::vector<TKWTestSceneObject> now = scene.Objects(shown), before = scene.Objects(shown - 1);
                for (size_t k = 0; k < now.size(); ++k) {
                    const TKWTestBox& b = now[k].Box;
                    const int32_t dx = b.X - before[k].Box.X, dy = b.Y - before[k].Box.Y;
                    if (dx == 0 && dy == 0) continue;
                    std::vector<int32_t> seen;
                    for (size_t m = 0; m < count; ++m) {
                        const AVMotionVector& v = mvs[m];
                        if (v.source >= 0) continue;  // forward prediction only
                        if (v.dst_x - v.w / 2 < b.X || v.dst_x + v.w / 2 > b.X + b.Width || v.dst_y - v.h / 2 < b.Y ||
                            v.dst_y + v.h / 2 > b.Y + b.Height)
                            continue;
                        seen.push_back(std::abs(v.dst_x - v.src_x - dx) + std::abs(v.dst_y - v.src_y - dy));
                    }
                    ASSERT_FALSE(seen.empty()) << "no block inside shape " << k;
                    std::sort(seen.begin(), seen.end());
                    EXPECT_LE(seen[seen.size() / 2], 1) << "shape " << k << " moved " << dx << "," << dy;
                    ++checked;
                }
            }
            av_frame_unref(frame);
        }
    }
    EXPECT_EQ(decoded, loop->FrameCount());
    EXPECT_GT(checked, 2 * (loop->FrameCount() - 2));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
}

TEST(TKWTestMediaLoopTest, RecordingMapsTimesOntoTheLoop) {
    const TKWTestVideoSource source = Source("MPEG4", 64, 48);
    const TUTCTime start = 13'000'000'000'000;
    TKWTestRecording recording(TKWTestMediaLoop::Generate(source), start, start + 3500);
    struct {
        TUTCTime Offset;
        bool Found;
        int64_t Pass;
        int32_t Frame, Key;
    } cases[] = {
        {0, true, 0, 0, 0},        {99, true, 0, 0, 0},     {100, true, 0, 1, 0},     {1050, true, 1, 0, 0},
        {1750, true, 1, 7, 5},     {3499, true, 3, 4, 0},   {-1, false, 0, 0, 0},     {3500, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Offset);
        TKWTestRecording::TPosition at, key;
        ASSERT_EQ(recording.FrameAt(start + c.Offset, at), c.Found);
        ASSERT_EQ(recording.KeyFrameAt(start + c.Offset, key), c.Found);
        if (!c.Found) continue;
        EXPECT_EQ(at.Pass, c.Pass);
        EXPECT_EQ(at.Frame, c.Frame);
        EXPECT_EQ(at.Time, start + c.Pass * 1000 + c.Frame * 100);
        EXPECT_EQ(key.Frame, c.Key);
        EXPECT_EQ(key.Pass, c.Pass);
    }
    // Stepping wraps from the end of one pass to the start of the next and stops at the range's ends.
    TKWTestRecording::TPosition p;
    ASSERT_TRUE(recording.FrameAt(start + 950, p));
    ASSERT_TRUE(recording.Next(p));
    EXPECT_EQ(p.Pass, 1);
    EXPECT_EQ(p.Frame, 0);
    EXPECT_EQ(p.Time, start + 1000);
    ASSERT_TRUE(recording.Previous(p));
    EXPECT_EQ(p.Time, start + 900);
    ASSERT_TRUE(recording.FrameAt(start + 3450, p));
    EXPECT_FALSE(recording.Next(p));
    ASSERT_TRUE(recording.FrameAt(start, p));
    EXPECT_FALSE(recording.Previous(p));

    // The records carry the loop's frame under the time asked for.
    IKWDataPtr played = recording.Loop().PlaybackRecord(p.Frame, p.Time);
    EXPECT_EQ(played->ReadUTCTime("TimeStamp"), start);
    EXPECT_TRUE(played->ReadBoolean("KeyFrame"));
    EXPECT_EQ(played->ReadRawData("Frame"), recording.Loop().Frames()[0].Frame);
    const TGUID site = TGUID::NewGuid(), camera = TGUID::NewGuid();
    IKWDataPtr live = recording.Loop().LiveRecord(3, site, camera, start + 300, 42);
    EXPECT_EQ(live->ReadGUID("SiteID"), site);
    EXPECT_EQ(live->ReadGUID("CameraID"), camera);
    EXPECT_EQ(live->ReadInteger("FrameID"), 42);
    EXPECT_EQ(live->ReadString("FrameType"), "Image");
    EXPECT_FALSE(live->ReadBoolean("KeyFrame"));
    EXPECT_TRUE(live->ReadBoolean("ReferenceFrame"));
}

TEST(TKWTestMediaLoopTest, AQueuedStreamSourceSendsTheLoopAsLiveRecordsAtItsRate) {
    auto loop = TKWTestMediaLoop::Generate(Source("KWMJPEG", 160, 120));
    TKWTestSite site(1);
    site.AddUser("demo", TKWTestSite::PasswordHash("pw"));
    TKWCommunicationSystem client;
    IKWConnectionPtr connection = client.CreateConnection({site.ServerID(0), site.Address(0)});
    connection->Open();
    IKWLoginPtr login = connection->CreateLogin("demo", {TKWTestSite::PasswordHash("pw"), "", ""});
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<IKWDataPtr> records;
    IKWSessionPtr session = login->CreateSession("Stream", nullptr, nullptr, [&](const IKWDatagramPtr& d) {
        std::lock_guard<std::mutex> guard(lock);
        if (d->GetCommand() == "Stream" && d->GetData()->ReadString("StreamClass") == "Video")
            records.push_back(d->GetData()->ReadKWData("Data")->Clone());
        arrived.notify_all();
    }, "Stream");
    const TGUID stream = TGUID::NewGuid(), camera = TGUID::NewGuid();
    IKWDataPtr announce = CreateKWData(), answer;
    announce->WriteGUID("StreamID", stream);
    session->SendRequest("CreateTCPStream", announce, answer, 30);

    TKWTestStreamSource sender(*site.Server(0), "Video", LiveFill(loop, site.SiteID(), camera));
    sender.SetQueued(true);
    const TUTCTime before = GetUTCTime();
    sender.Start({stream}, 50, 12);
    ASSERT_TRUE(sender.WaitFinished(30000));
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(30), [&] { return records.size() >= 12; }));
    for (int32_t i = 0; i < 12; ++i) {
        const IKWDataPtr& r = records[size_t(i)];
        EXPECT_EQ(r->ReadInteger("Sequence"), i);
        EXPECT_EQ(r->ReadInteger("FrameID"), i);
        EXPECT_EQ(r->ReadGUID("CameraID"), camera);
        EXPECT_EQ(r->ReadGUID("SiteID"), site.SiteID());
        EXPECT_EQ(r->ReadRawData("Frame"), loop->Frames()[size_t(i % 10)].Frame);
        EXPECT_GE(r->ReadUTCTime("ImageTime"), before);
    }
    // Paced: twelve records at fifty a second span at least 220 ms of image time.
    EXPECT_GE(records[11]->ReadUTCTime("ImageTime") - records[0]->ReadUTCTime("ImageTime"), 200);
}

// A live stream begins on the key frame of the GOP the camera shows, numbered as the camera counts
// its frames: a client shows the first frame it gets.
TEST(TKWTestMediaLoopTest, ALiveStreamBeginsOnTheKeyFrameOfTheGOPTheCameraShows) {
    auto loop = TKWTestMediaLoop::Generate(Source("H264", 160, 120));  // ten frames, key frames 0 and 5
    struct {
        int64_t Shown, First;
    } cases[] = {{3, 0}, {5, 5}, {7, 5}, {19, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        // Half a frame into the frame shown.
        auto fill = LiveFill(loop, TGUID::NewGuid(), TGUID::NewGuid(), GetUTCTime() - c.Shown * 100 - 50);
        for (int32_t sequence = 0; sequence < 2; ++sequence) {
            IKWDataPtr record = CreateKWData();
            fill(TGUID{}, sequence, record);
            const int64_t number = c.First + sequence;
            EXPECT_EQ(record->ReadInteger("FrameID"), number);
            EXPECT_EQ(record->ReadBoolean("KeyFrame"), sequence == 0);
            EXPECT_EQ(record->ReadRawData("Frame"), loop->Frames()[size_t(number % 10)].Frame);
        }
    }
}

// The runs of the cameras' first frames go before any other, and no other starts while one of
// them waits or runs; among the others, the one needed soonest goes first.
TEST(TKWTestMediaLoopTest, TheEncodePoolRunsTheFirstRunsFirstThenTheSoonestNeeded) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> order;
    bool open = false, started = false;
    auto log = [&](const std::string& AName) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(AName);
    };
    // A first run that holds its thread until the test opens it.
    auto holdAThread = [&](TKWTestEncodePool& APool) {
        APool.Submit(true, 0, [&] {
            std::unique_lock<std::mutex> guard(lock);
            started = true;
            changed.notify_all();
            changed.wait(guard, [&] { return open; });
        });
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return started; });
    };
    {
        TKWTestEncodePool pool(1);
        // The one thread held until everything is queued.
        holdAThread(pool);
        pool.Submit(false, 10, [&] { log("later 10"); });
        pool.Submit(true, 30, [&] { log("first 30"); });
        pool.Submit(false, 5, [&] { log("later 5"); });
        pool.Submit(true, 20, [&] { log("first 20"); });
        pool.Submit(false, 5, [&] { log("later 5 again"); });
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first 20", "first 30", "later 5", "later 5 again", "later 10"}));

    // One thread held by a first run, the other free: a later run waits all the same.
    order.clear();
    open = started = false;
    {
        TKWTestEncodePool pool(2);
        holdAThread(pool);
        pool.Submit(false, 5, [&] { log("later 5"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_TRUE(order.empty());
            open = true;
            changed.notify_all();
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"later 5"}));
}

}  // namespace

TEST(TKWTestMediaStoreTest, ACamerasLoopIsNotHeldUpWhileAnotherCamerasIsMade) {
    // The demo's 1080p H.264 camera takes seconds to encode and track; the small own-codec one a
    // fraction of that. Asked for while the first is being made, the second comes first.
    TKWTestMediaStore store(TKWTestSiteDescription::Default());
    auto find = [&](const std::string& AName) {
        for (const auto& device : store.Description().Devices)
            for (const auto& camera : device.Cameras)
                if (camera.Name == AName) return camera.ID;
        return TGUID{};
    };
    const TGUID big = find("Entrance"), small = find("Gate");
    ASSERT_FALSE(big == TGUID{});
    ASSERT_FALSE(small == TGUID{});
    std::atomic<bool> bigDone{false};
    std::shared_ptr<const TKWTestMediaLoop> bigLoop, again;
    std::thread maker([&] {
        bigLoop = store.Loop(big);
        bigDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto smallLoop = store.Loop(small);
    EXPECT_FALSE(bigDone.load());
    ASSERT_NE(smallLoop, nullptr);
    // A second request for the loop being made waits for it and gets the same one.
    again = store.Loop(big);
    maker.join();
    ASSERT_NE(bigLoop, nullptr);
    EXPECT_EQ(again, bigLoop);
    EXPECT_EQ(store.Loops().size(), 2u);
    EXPECT_EQ(store.Loop(small), smallLoop);
}

// A store makes a loop with a first pass from the GOP its camera shows, where a live stream
// starts; the frames and the kept pass's events are those of the loop made alone.
TEST(TKWTestMediaStoreTest, AStoreMakesALoopWithAFirstPassFromTheGOPItsCameraShows) {
    TKWTestSiteDescription description;
    TKWTestDevice device;
    device.ID = TGUID::NewGuid();
    TKWTestCamera camera;
    camera.ID = TGUID::NewGuid();
    camera.Name = "Small";
    camera.Video = {160, 120, 10, 5, 2, "H264", "Bars"};  // twenty frames, a key frame every five
    device.Cameras.push_back(camera);
    description.Devices.push_back(device);
    // The camera half-way into its frame 32, loop frame 12.
    TKWTestMediaStore store(description, GetUTCTime() - 3250);
    const auto loop = store.Loop(camera.ID);
    ASSERT_NE(loop, nullptr);
    ASSERT_TRUE(loop->Analytics());
    EXPECT_EQ(loop->FirstPass().From, 30);
    EXPECT_EQ(loop->FirstPass().End, 60);
    const auto fromStart = TKWTestMediaLoop::Generate(camera.Video, TestAnalyticsDetectors(camera));
    ASSERT_EQ(loop->FrameCount(), fromStart->FrameCount());
    for (int32_t i = 0; i < loop->FrameCount(); ++i) EXPECT_EQ(loop->Frames()[size_t(i)].Frame, fromStart->Frames()[size_t(i)].Frame) << i;
    EXPECT_EQ(loop->Analytics()->Events().size(), fromStart->Analytics()->Events().size());
}

TEST(TKWTestMediaStoreTest, MakingEveryLoopAheadLeavesThemToTheRequests) {
    TKWTestSiteDescription description;
    TKWTestDevice device;
    device.ID = TGUID::NewGuid();
    for (int i = 0; i < 3; ++i) {
        TKWTestCamera camera;
        camera.ID = TGUID::NewGuid();
        camera.Name = "Small " + std::to_string(i);
        camera.Video = {160, 120, 5, 5, 1, "MJPEG", "Bars"};
        device.Cameras.push_back(camera);
    }
    description.Devices.push_back(device);
    {
        TKWTestMediaStore store(description);
        store.MakeAllAhead(2);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (store.Loops().size() < 3 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto made = store.Loops();
        ASSERT_EQ(made.size(), 3u);
        for (const auto& camera : device.Cameras) EXPECT_EQ(store.Loop(camera.ID), made.at(camera.ID));
    }
    // A store that ends while its loops are being made waits for those and makes no more.
    TKWTestMediaStore ending(description);
    ending.MakeAllAhead(1);
}

// Cameras of one video source share one loop and its analytics, made once with the first one's
// motion detector; each camera's frames and events still come under its own detector.
TEST(TKWTestMediaStoreTest, CamerasOfOneSourceShareALoopUnderTheirOwnDetectors) {
    TKWTestSiteDescription description;
    TKWTestDevice device;
    device.ID = TGUID::NewGuid();
    for (const char* name : {"First", "Second", "Third", "Wider"}) {
        TKWTestCamera camera;
        camera.ID = TGUID::NewGuid();
        camera.Name = name;
        camera.Video = {std::string(name) == "Wider" ? 192 : 160, 120, 5, 5, 2, "KWMJPEG", "Still"};
        device.Cameras.push_back(camera);
    }
    description.Devices.push_back(device);
    const auto& cameras = description.Devices[0].Cameras;
    TKWTestMediaStore store(description);
    const auto first = store.Loop(cameras[1].ID);  // any camera of the source makes it
    ASSERT_TRUE(first && first->Analytics());
    EXPECT_EQ(store.Loop(cameras[0].ID), first);
    EXPECT_EQ(store.Loop(cameras[2].ID), first);
    const auto wider = store.Loop(cameras[3].ID);
    ASSERT_NE(wider, nullptr);
    EXPECT_NE(wider, first);
    EXPECT_EQ(store.Loops().size(), 4u);
    ASSERT_NE(store.Camera(cameras[2].ID), nullptr);
    EXPECT_EQ(store.Camera(cameras[2].ID)->Name, "Third");
    EXPECT_EQ(store.Camera(TGUID::NewGuid()), nullptr);

    const TKWTestLoopAnalytics& analytics = *first->Analytics();
    ASSERT_EQ(analytics.Detectors().size(), 1u);
    // Whichever camera asked first, the analytics ran the first described camera's detector.
    EXPECT_EQ(analytics.Detectors()[0].ID, TestCameraMotionDetectorID(cameras[0].ID));
    for (const TKWTestCamera& camera : {cameras[0], cameras[1], cameras[2]}) {
        const TGUID own = TestCameraMotionDetectorID(camera.ID);
        const auto detectors = analytics.DetectorsOf(camera);
        ASSERT_EQ(detectors.size(), 1u);
        EXPECT_EQ(detectors[0].ID, own);
        EXPECT_EQ(detectors[0].Name, camera.Name + " motion");
        int32_t withInfos = 0;
        for (int32_t i = 0; i < first->FrameCount(); ++i) {
            for (const IKWDataPtr& record : {first->LiveRecord(i, TGUID::NewGuid(), camera.ID, GetUTCTime(), i),
                                             first->PlaybackRecord(i, GetUTCTime(), camera.ID)}) {
                const IKWDataPtr infos = record->ReadKWData("MotionInfos");
                if (infos->GetCount() == 0) continue;
                ++withInfos;
                EXPECT_EQ(infos->GetNames(), std::vector<std::string>{GUIDToAnsiString(own)}) << camera.Name << " frame " << i;
                // The detector's status is the one the analytics made.
                EXPECT_EQ(infos->ReadKWData(0)->SaveToBytes(), analytics.MotionInfos(i)->ReadKWData(0)->SaveToBytes());
            }
        }
        EXPECT_GT(withInfos, 0) << camera.Name;
        for (const TKWTestAnalyticsEvent& e : analytics.Events()) {
            const TKWTestAnalyticsEvent mine = analytics.ForCamera(e, detectors);
            EXPECT_EQ(mine.DetectorID, own);
            EXPECT_EQ(mine.MessageText.rfind(camera.Name + " motion: ", 0), 0u) << mine.MessageText;
            EXPECT_EQ(mine.MessageText.substr(mine.MessageText.find(':')), e.MessageText.substr(e.MessageText.find(':')));
        }
    }
}
