#include "tools/test-site/KWTestSiteAnalytics.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/motion_vector.h>
#include <libswscale/swscale.h>
}

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/alarm_mgr/alarm_mgr.h"
#include "main/lib/alarm_mgr/alarm_mgr_api.h"
#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/component_repository.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/base/osd.h"
#include "main/lib/base/startup.h"
#include "main/lib/calib/calibration.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/tracker/encoded_clip/encoded_clip.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_state.h"
#include "main/lib/vca/vca_lpreader.h"
#include "clientcommon/managers/KWPlateRecogCommon.h"
#include "tools/test-site/KWTestSitePlates.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSceneObjects.h"
#include "tools/test-site/KWTestScenePlates.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteEventHistory.h"
#include "tools/test-site/KWTestSiteEvents.h"

namespace kw::testing {

namespace {

// The motion detector's working width (pixels) and its area's threshold: the share of the whole
// picture that must move inside the area, per cent (a third of the entering shape).
constexpr int32_t cMotionWidth = 160;
constexpr double cMotionPercent = 0.5;
// The plate reader's character heights (pixels): a plate scene's from far to near, with room.
constexpr int32_t cPlateMinCharSize = 16, cPlateMaxCharSize = 64;

// The library's components (logger, event server, timestamper...), once per process.
void EnsureLibraryComponents() {
    static std::once_flag once;
    std::call_once(once, [] {
        kwlib::CComponentRepository& repository = *kwlib::CComponentRepository::Instance();
        repository.Register<kwlib::CCalibration>([] { return new kwlib::CCalibration; }, "CCalibration");
        kwlib::RegisterBaseComponents(repository);
    });
}

IKWDataPtr ToKWData(const kwlib::CData& ATree) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kwlib::CDataSerialSize(ATree)));
    kwlib::CDataSerialWrite(ATree, reinterpret_cast<char*>(bytes.data()));
    return CreateKWDataFromBytes(bytes);
}

kwlib::CGuid ToCGuid(const TGUID& AID) { return kwlib::CGuid(std::string(AID.ToString())); }

// Pixels to the detectors' virtual units: 16384 across the picture's width, the same unit down.
struct TVirtual {
    int32_t Width;
    int16_t operator()(int32_t APixels) const {
        return static_cast<int16_t>(std::clamp<int64_t>(int64_t(APixels) * 16384 / std::max(1, Width), 0, 16383));
    }
};

void AddBoxMask(kwlib::CData& AConfig, const TKWTestBox& ABox, const TVirtual& AV) {
    AConfig.AddData(kwlib::tk::Masks)->Add(kwlib::Token{0}, new kwlib::CInt16Array{
        AV(ABox.X), AV(ABox.Y), AV(ABox.X + ABox.Width), AV(ABox.Y), AV(ABox.X + ABox.Width), AV(ABox.Y + ABox.Height),
        AV(ABox.X), AV(ABox.Y + ABox.Height)});
}

// The manager's configuration: the scene's line, its zone, and the stopping shape's resting place
// (with a margin of half its side) as the zone where a figure that stays is a stopped object.
kwlib::CData DetectorsConfiguration(const std::vector<TKWTestAnalyticsDetector>& ADetectors, const TKWTestVideoSource& ASource) {
    const TKWTestScene scene = TKWTestScene::ForSource(ASource);
    const TVirtual v{ASource.Width};
    kwlib::CData request;
    kwlib::CData& list = *request.AddData(kwlib::tk::Config)->AddData(kwlib::tk::Detectors);
    TKWTestBox rest;
    for (const auto& o : scene.Objects(scene.StopFrame()))
        if (o.Role == TKWTestSceneRole::Stops) rest = o.Box;
    rest = {rest.X - rest.Width / 2, rest.Y - rest.Height / 2, rest.Width * 2, rest.Height * 2};
    for (const auto& d : ADetectors) {
        kwlib::CData& entry = *list.AddData();
        entry.Add(kwlib::tk::DetectorID, new kwlib::CGuid(ToCGuid(d.ID)));
        entry.Add(kwlib::tk::DetectorClass, d.Class.c_str());
        entry.Add(kwlib::tk::IsConfigured, true);
        kwlib::CData& config = *entry.AddData(kwlib::tk::Config);
        switch (d.Kind) {
            case TKWTestAnalyticsKind::Tripwire: {
                kwlib::CData& line = *config.AddData(kwlib::tk::Lines)->AddData();
                line.Add(kwlib::tk::X0, int32_t(v(scene.LineFrom().X)));
                line.Add(kwlib::tk::Y0, int32_t(v(scene.LineFrom().Y)));
                line.Add(kwlib::tk::X1, int32_t(v(scene.LineTo().X)));
                line.Add(kwlib::tk::Y1, int32_t(v(scene.LineTo().Y)));
                // Left to right, as the shape crosses (seen from the line's top end, its right): the shape's
                // jump back to the left edge when the loop starts again is no crossing.
                config.Add(kwlib::tk::AlarmDirection, "RightToLeft");
                break;
            }
            case TKWTestAnalyticsKind::Entry:
                AddBoxMask(config, scene.Zone(), v);
                config.Add(kwlib::tk::ViolationTimeMs, int64_t{200});
                break;
            case TKWTestAnalyticsKind::Stopped:
                AddBoxMask(config, rest, v);
                config.Add(kwlib::tk::ViolationTimeMs, int64_t{1000});
                break;
            case TKWTestAnalyticsKind::Plates: {
                // The road the cars drive along is where plates are looked for, not the numbers
                // burnt in above it; characters from the farthest plate's to the nearest's.
                const TKWTestPlateScene plates(ASource);
                AddBoxMask(config, plates.Road(), v);
                config.Add(kwlib::tk::MinCharSize, int32_t{cPlateMinCharSize});
                config.Add(kwlib::tk::MaxCharSize, int32_t{cPlateMaxCharSize});
                break;
            }
            case TKWTestAnalyticsKind::Motion: {
                // One area, the scene's zone, which only the entering shape enters. A scrolling
                // background moves everywhere: only a standing one lets the area see the shape.
                kwlib::CData& area = *config.AddData(kwlib::tk::Configs)->AddData();
                AddBoxMask(area, scene.Zone(), v);
                area.Add(kwlib::tk::MotionPercent, cMotionPercent);
                break;
            }
        }
    }
    return request;
}

const char* StateName(const std::string& ADetectorEventType) {
    if (ADetectorEventType == "detSignal") return "desSignal";
    if (ADetectorEventType == "detRestore" || ADetectorEventType == "detRestored") return "desRestored";
    return "desSimpleEvent";
}

std::string MessageOf(const TKWTestAnalyticsDetector& ADetector, bool ASignal) {
    switch (ADetector.Kind) {
        case TKWTestAnalyticsKind::Tripwire: return ADetector.Name + (ASignal ? ": line crossed" : ": line clear");
        case TKWTestAnalyticsKind::Entry: return ADetector.Name + (ASignal ? ": object entered" : ": zone clear");
        case TKWTestAnalyticsKind::Stopped: return ADetector.Name + (ASignal ? ": object stopped" : ": zone clear");
        case TKWTestAnalyticsKind::Motion: return ADetector.Name + (ASignal ? ": motion detected" : ": motion ended");
        case TKWTestAnalyticsKind::Plates: return ADetector.Name + ": plate read";
    }
    return ADetector.Name;
}

struct TCodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

double ThreadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The camera's stream decoded frame by frame, as a server decodes it: the own codec with the
// library's decoder, the others with FFmpeg's (an H.264 decoder exporting its motion vectors).
class TLoopDecoder {
public:
    TLoopDecoder(const TKWTestMediaLoop& ALoop, bool AExportVectors)
        : FLoop(ALoop), FWidth(ALoop.Source().Width), FHeight(ALoop.Source().Height), FLuma(size_t(FWidth) * FHeight) {
        const std::string& codec = ALoop.Source().Codec;
        if (codec == "KWMJPEG") {
            FOwn.reset(kwlib::CreateDecoder(kwlib::kVideoFormatMJPEG));
            if (!FOwn) throw EKWTestMedia("no decoder for the own codec");
            kwlib::CData configuration;
            configuration.Add(kwlib::tk::PixelFormat, int32_t{kwlib::kPixelFormatGray});
            FOwn->Configure(configuration);
            return;
        }
        const AVCodecID id = codec == "H264" ? AV_CODEC_ID_H264 : codec == "HEVC" ? AV_CODEC_ID_HEVC
                           : codec == "MPEG4" ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_MJPEG;
        const AVCodec* decoder = avcodec_find_decoder(id);
        if (!decoder) throw EKWTestMedia("no " + codec + " decoder in this FFmpeg");
        FContext.reset(avcodec_alloc_context3(decoder));
        FContext->thread_count = 1;  // no frame delay: each packet gives its picture
        if (AExportVectors) FContext->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
        if (avcodec_open2(FContext.get(), decoder, nullptr) < 0) throw EKWTestMedia("opening the " + codec + " decoder");
        FPicture.reset(av_frame_alloc());
        FPacket.reset(av_packet_alloc());
    }

    // Decodes frame AIndex into Luma(); AInfo (when given) gets the tracker's motion record of the
    // vectors FFmpeg exported for it (empty without). False when the frame gave no picture.
    bool Decode(int32_t AIndex, std::vector<uint8_t>* AInfo = nullptr) {
        if (AInfo) AInfo->clear();
        if (FOwn) {
            std::vector<uint8_t> bytes = FLoop.Frames()[size_t(AIndex)].Frame;
            kwlib::CKWMem frame;
            frame.Attach(bytes.data(), 0, static_cast<int>(bytes.size()));
            FOwn->Process(FImage, frame);
            if (FImage.GetDxInPixels() != FWidth || FImage.GetDyInPixels() != FHeight)
                throw EKWTestMedia("the own codec's frame has another size than its camera");
            for (int32_t y = 0; y < FHeight; ++y)
                std::memcpy(FLuma.data() + size_t(y) * FWidth, FImage.GetPtrAs<uint8_t>(0, y), size_t(FWidth));
            return true;
        }
        const std::vector<uint8_t> payload = FLoop.Payload(AIndex);
        FPacket->data = const_cast<uint8_t*>(payload.data());
        FPacket->size = static_cast<int>(payload.size());
        if (avcodec_send_packet(FContext.get(), FPacket.get()) < 0) throw EKWTestMedia("decoding the " + FLoop.Source().Codec + " loop");
        if (avcodec_receive_frame(FContext.get(), FPicture.get()) < 0) return false;
        if (FPicture->width != FWidth || FPicture->height != FHeight) {
            av_frame_unref(FPicture.get());
            throw EKWTestMedia("a decoded picture has another size than its camera");
        }
        for (int32_t y = 0; y < FHeight; ++y)
            std::memcpy(FLuma.data() + size_t(y) * FWidth, FPicture->data[0] + ptrdiff_t(y) * FPicture->linesize[0], size_t(FWidth));
        if (AInfo)
            if (const AVFrameSideData* sd = av_frame_get_side_data(FPicture.get(), AV_FRAME_DATA_MOTION_VECTORS))
                *AInfo = kwlib::test::MotionInfoFromVectors(reinterpret_cast<const AVMotionVector*>(sd->data),
                                                            sd->size / sizeof(AVMotionVector), FWidth, FHeight);
        av_frame_unref(FPicture.get());
        return true;
    }
    // The luma plane of the last picture, width x height.
    const std::vector<uint8_t>& Luma() const { return FLuma; }

private:
    const TKWTestMediaLoop& FLoop;
    int32_t FWidth, FHeight;
    std::vector<uint8_t> FLuma;
    std::unique_ptr<kwlib::CVideoDecoderBase> FOwn;
    kwlib::CKWImage FImage;
    std::unique_ptr<AVCodecContext, TCodecDeleter> FContext;
    std::unique_ptr<AVFrame, TCodecDeleter> FPicture;
    std::unique_ptr<AVPacket, TCodecDeleter> FPacket;
};

// The subscriber: each event of the manager with the loop frame of the run.
struct TCollector {
    int32_t Pass = 0, Frame = 0;
    struct TEvent {
        int32_t Pass, Frame;
        kwlib::CData Tree;
    };
    std::vector<TEvent> Events;
    static void Receive(void* AContext, const KWLibAlarmData* ATree) {
        auto* self = static_cast<TCollector*>(AContext);
        self->Events.push_back({self->Pass, self->Frame, *ATree});
    }
};

// A detector's motion info on a frame: {"Class", "Data"} under its identity, as the media
// pipeline reads it.
void AddDetectorInfo(IKWData& AInfos, const TKWTestAnalyticsDetector& ADetector, const IKWDataPtr& AStatus) {
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", ADetector.Class);
    item->WriteKWData("Data", AStatus);
    AInfos.WriteKWData(GUIDToAnsiString(ADetector.ID), item);
}

// The signals and restores of the kept pass (the second), as the manager raised them.
std::vector<TKWTestAnalyticsEvent> KeptEvents(const TCollector& ACollector, const std::vector<TKWTestAnalyticsDetector>& ADetectors) {
    std::vector<TKWTestAnalyticsEvent> out;
    for (const auto& [pass, frame, tree] : ACollector.Events) {
        const std::string type = tree.GetString(kwlib::tk::DetectorEventType, "");
        // Signals and restores, and the plate reader's plate events; not configuration notices.
        const bool plate = type == "detSimpleEvent" && tree.GetInt(kwlib::tk::EventCode, 0) == kwlib::kEventCodePlate;
        if (type != "detSignal" && type != "detRestore" && !plate) continue;
        if (pass == 0) continue;
        const int at = tree.Find(kwlib::tk::DetectorID);
        const kwlib::CGuid* id = at >= 0 ? tree.At(at).value.GetGuid() : nullptr;
        for (const auto& d : ADetectors) {
            if (!id || *id != ToCGuid(d.ID)) continue;
            TKWTestAnalyticsEvent e;
            e.Frame = frame;
            e.DetectorID = d.ID;
            e.DetectorClass = d.Class;
            e.State = StateName(type);
            e.EventCode = tree.GetInt(kwlib::tk::EventCode, 0);
            e.MessageText = MessageOf(d, type == "detSignal");
            if (tree.FindData(kwlib::tk::EventInfo) >= 0) e.EventInfo = ToKWData(*tree.GetData(kwlib::tk::EventInfo));
            out.push_back(std::move(e));
        }
    }
    return out;
}

// A picture of AWidth x AHeight luma samples and their chroma, as the library's image cache takes
// it, at ATime (ms).
kwlib::CImageDataFrame ImageFrame(std::vector<uint8_t>& ALuma, std::vector<uint8_t>& AChroma, int32_t AWidth, int32_t AHeight,
                                  int32_t AFrameID, int64_t ATime) {
    kwlib::CImageDataFrame frame;
    frame.frameId = AFrameID;
    frame.luma = ALuma.data();
    frame.chroma = AChroma.data();
    frame.width = AWidth, frame.height = AHeight;
    frame.lumaPitch = AWidth, frame.chromaPitch = AWidth;
    frame.timestamps = {ATime, ATime, ATime};
    return frame;
}

// A frame of the loop whose encoding failed meanwhile.
void WaitEncodedOrThrow(bool AEncoded) {
    if (!AEncoded) throw EKWTestMedia("the loop's encoding failed before its analytics ended");
}

// The motion detector's picture: the luma reduced by FFmpeg's scaler, each output pixel the mean
// of the pixels it covers.
class TReducer {
public:
    TReducer(int32_t AWidth, int32_t AHeight, int32_t AOutWidth, int32_t AOutHeight)
        : FWidth(AWidth), FOutWidth(AOutWidth),
          FContext(sws_getContext(AWidth, AHeight, AV_PIX_FMT_GRAY8, AOutWidth, AOutHeight, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr,
                                  nullptr, nullptr)) {
        if (!FContext) throw EKWTestMedia("no scaler for the motion detector's picture");
    }
    ~TReducer() { sws_freeContext(FContext); }
    TReducer(const TReducer&) = delete;
    TReducer& operator=(const TReducer&) = delete;

    void Reduce(const std::vector<uint8_t>& ALuma, std::vector<uint8_t>& AOut) const {
        const uint8_t* source[1] = {ALuma.data()};
        const int sourcePitch[1] = {FWidth};
        uint8_t* target[1] = {AOut.data()};
        const int targetPitch[1] = {FOutWidth};
        sws_scale(FContext, source, sourcePitch, 0, static_cast<int>(ALuma.size() / size_t(FWidth)), target, targetPitch);
    }

private:
    int32_t FWidth, FOutWidth;
    SwsContext* FContext;
};

// The motion detector's picture size: at most its working width across, reduced by a whole factor.
struct TMotionSize {
    int32_t Width, Height;
    explicit TMotionSize(const TKWTestVideoSource& ASource) {
        const int32_t factor = std::max(1, (ASource.Width + cMotionWidth - 1) / cMotionWidth);
        Width = ASource.Width / factor;
        Height = ASource.Height / factor;
    }
};

}  // namespace

int32_t TKWTestLoopAnalytics::WarmUpFrames(const TKWTestMediaLoop& ALoop, int32_t AFrom) {
    // Known before the loop is encoded: its key frames (KeyFrameBefore).
    const int32_t count = ALoop.FrameCount();
    const int32_t back = 3 * std::max(1, ALoop.Source().FrameRate);
    if (count <= back) return count;
    const int32_t from = ALoop.KeyFrameBefore((AFrom - back + count) % count);
    const int32_t frames = (AFrom - from + count) % count;
    return frames == 0 ? count : frames;
}

int32_t TKWTestLoopAnalytics::WarmUpStart(const TKWTestMediaLoop& ALoop, int32_t AFrom) {
    const int32_t count = ALoop.FrameCount();
    return count > 0 ? (AFrom - WarmUpFrames(ALoop, AFrom) + count) % count : 0;
}

TKWTestLoopAnalytics::TPass TKWTestLoopAnalytics::PassFrom(const TKWTestMediaLoop& ALoop, int32_t AFrom, bool AFirst) {
    TPass pass;
    pass.WarmUp = WarmUpStart(ALoop, AFrom);
    pass.Warm = WarmUpFrames(ALoop, AFrom);
    pass.From = AFrom;
    pass.Kept = AFirst ? static_cast<int32_t>(ALoop.FirstPass().End - ALoop.FirstPass().From) : ALoop.FrameCount();
    pass.First = AFirst;
    return pass;
}

void TKWTestLoopAnalytics::Keep(const TKWTestMediaLoop& ALoop, const TPass& APass, int32_t AFrame, int32_t AKept,
                                std::vector<uint8_t> AInfos, std::vector<TBox> ABoxes) {
    if (APass.First) {
        FFirstInfos[size_t(AKept) - 1] = std::move(AInfos);
        ALoop.MarkFirstPassReady(AKept);
    } else {
        FInfos[size_t(AFrame)] = std::move(AInfos);
        FBoxes[size_t(AFrame)] = std::move(ABoxes);
        ALoop.MarkReady(AKept);
    }
}

std::shared_ptr<TKWTestLoopAnalytics> TKWTestLoopAnalytics::Prepare(const TKWTestMediaLoop& ALoop,
                                                                    const std::vector<TKWTestAnalyticsDetector>& ADetectors) {
    if (ALoop.FrameCount() == 0) return nullptr;
    // The tracker's detectors on H.264, whose vectors feed it; the motion detector elsewhere; a
    // plate camera's plate reader on any codec (it decodes the stream itself, as the tracker).
    const bool plates = std::any_of(ADetectors.begin(), ADetectors.end(), [](const auto& d) { return d.Kind == TKWTestAnalyticsKind::Plates; });
    const bool tracker = plates || ALoop.VideoFormat() == KWTestVideoFormatH264;
    auto analytics = std::make_shared<TKWTestLoopAnalytics>();
    for (const auto& d : ADetectors)
        if (plates ? d.Kind == TKWTestAnalyticsKind::Plates : (d.Kind == TKWTestAnalyticsKind::Motion) != tracker)
            analytics->FDetectors.push_back(d);
    if (analytics->FDetectors.empty()) return nullptr;
    analytics->FCodec = ALoop.Source().Codec;
    analytics->FInfos.resize(size_t(ALoop.FrameCount()));
    analytics->FBoxes.resize(size_t(ALoop.FrameCount()));
    if (!tracker) {
        analytics->FPictures.resize(size_t(ALoop.FrameCount()));
        analytics->FPictured.assign(size_t(ALoop.FrameCount()), false);
    }
    return analytics;
}

std::function<void(int32_t)> TKWTestLoopAnalytics::RunDecoder(const TKWTestMediaLoop& ALoop) const {
    if (FPictured.empty()) return nullptr;
    EnsureLibraryComponents();  // the own codec's decoder
    const TKWTestVideoSource& source = ALoop.Source();
    const TMotionSize size(source);
    struct TRun {
        TLoopDecoder Decoder;
        TReducer Reducer;
        TRun(const TKWTestMediaLoop& ALoop, int32_t AWidth, int32_t AHeight, const TMotionSize& ASize)
            : Decoder(ALoop, false), Reducer(AWidth, AHeight, ASize.Width, ASize.Height) {}
    };
    auto run = std::make_shared<TRun>(ALoop, source.Width, source.Height, size);
    return [this, &ALoop, run, size](int32_t AFrame) {
        std::vector<uint8_t> picture;
        if (run->Decoder.Decode(AFrame)) {
            picture.resize(size_t(size.Width) * size.Height);
            run->Reducer.Reduce(run->Decoder.Luma(), picture);
        }
        {
            std::lock_guard<std::mutex> guard(ALoop.FProgressLock);
            FPictures[size_t(AFrame)] = std::move(picture);
            FPictured[size_t(AFrame)] = true;
        }
        ALoop.FProgress.notify_all();
    };
}

bool TKWTestLoopAnalytics::WaitPicture(const TKWTestMediaLoop& ALoop, int32_t AFrame,
                                       std::vector<uint8_t>& AOut) const {
    std::unique_lock<std::mutex> guard(ALoop.FProgressLock);
    ALoop.FProgress.wait(guard, [&] { return ALoop.FFailed || FPictured[size_t(AFrame)]; });
    if (!FPictured[size_t(AFrame)]) return false;
    AOut = FPictures[size_t(AFrame)];
    return true;
}

void TKWTestLoopAnalytics::ReleasePictures(const TKWTestMediaLoop& ALoop) const {
    std::lock_guard<std::mutex> guard(ALoop.FProgressLock);
    FPictures = {};
}

void TKWTestLoopAnalytics::Compute(const TKWTestMediaLoop& ALoop) {
    EnsureLibraryComponents();
    // The first pass beside the kept one: a live stream's first frames wait for it alone.
    const TKWTestMediaLoop::TFirstPass& first = ALoop.FirstPass();
    std::thread firstPass;
    std::exception_ptr firstFailure;
    double firstCPU = 0;
    if (first.From < first.End) {
        FFirstInfos.resize(size_t(first.End - first.From));
        const TPass pass = PassFrom(ALoop, static_cast<int32_t>(first.From % ALoop.FrameCount()), true);
        firstPass = std::thread([this, &ALoop, pass, &firstFailure, &firstCPU] {
            const double cpuStart = ThreadCPUSeconds();
            try {
                Run(ALoop, pass);
            } catch (...) {
                firstFailure = std::current_exception();
                ALoop.MarkFailed();
            }
            firstCPU = ThreadCPUSeconds() - cpuStart;
        });
    }
    const double cpuStart = ThreadCPUSeconds();
    try {
        Run(ALoop, PassFrom(ALoop, 0, false));
    } catch (...) {
        if (firstPass.joinable()) {
            ALoop.MarkFailed();
            firstPass.join();
        }
        throw;
    }
    if (firstPass.joinable()) firstPass.join();
    FCPUSeconds = ThreadCPUSeconds() - cpuStart + firstCPU;
    if (firstFailure) std::rethrow_exception(firstFailure);
}

void TKWTestLoopAnalytics::Run(const TKWTestMediaLoop& ALoop, const TPass& APass) {
    if (FDetectors.front().Kind == TKWTestAnalyticsKind::Plates)
        RunPlates(ALoop, *this, APass);
    else if (ALoop.VideoFormat() == KWTestVideoFormatH264)
        RunTracker(ALoop, *this, APass);
    else
        RunSimpleMotion(ALoop, *this, APass);
}

void TKWTestLoopAnalytics::RunTracker(const TKWTestMediaLoop& ALoop, TKWTestLoopAnalytics& AOut, const TPass& APass) {
    const std::vector<TKWTestAnalyticsDetector>& detectors = AOut.FDetectors;
    const TKWTestVideoSource& source = ALoop.Source();
    const int32_t w = source.Width, h = source.Height, count = ALoop.FrameCount();

    // The decoder a server runs on the camera's stream, its motion vectors exported.
    TLoopDecoder decoder(ALoop, true);
    kwlib::CImageDataCache cache;
    std::vector<uint8_t> luma(size_t(w) * h), chroma(size_t(w) * (h / 2), 128);
    kwlib::CTracker tracker(&cache, nullptr, true);
    tracker.SetConfiguration(kwlib::CTrackerConfiguration{});

    struct TManager {
        KWLibAlarmMgr* Handle = kwlib_alarmmgr_create();
        ~TManager() { kwlib_alarmmgr_destroy(Handle); }
    } manager;
    // The statuses' "Data": the detector's configuration, stamped with the detectors' version.
    std::vector<std::vector<uint8_t>> statuses;
    {
        const kwlib::CData configuration = DetectorsConfiguration(detectors, source);
        const kwlib::CData& list = *configuration.GetData(kwlib::tk::Config)->GetData(kwlib::tk::Detectors);
        for (int k = 0; k < list.Count(); ++k) {
            kwlib::CData status(*list.GetDataAt(k)->GetData(kwlib::tk::Config));
            status.Add(kwlib::tk::Version, kwlib::kAlarmDetectorVersion);
            statuses.push_back(ToKWData(status)->SaveToBytes());
        }
        kwlib::CKWMem request(0), answer(0);
        request.WriteCData(configuration);
        kwlib_alarmmgr_configureVirtual(manager.Handle, &answer, &request);
        kwlib::CData result;
        const int ok = answer.ReadCData(result) ? result.Find(kwlib::tk::Success) : -1;
        if (ok < 0 || !result.At(ok).value.GetBool())
            throw EKWTestMedia("the alarm manager refused the detectors of the camera");
    }
    TCollector collector;
    kwlib_alarmmgr_subscribeEvent(manager.Handle, &collector, &TCollector::Receive);

    // Frame times as the tracker counts them (ms); only their steps matter.
    const int64_t start = 1'000'000;
    const int32_t warm = APass.Warm, warmFrom = APass.WarmUp;
    std::vector<uint8_t> info;
    for (int32_t c = 0; c < warm + APass.Kept; ++c) {
        // The warm-up, then the pass.
        const int32_t pass = c < warm ? 0 : 1, i = (warmFrom + c) % count, number = count - warm + c;
        collector.Pass = pass;
        WaitEncodedOrThrow(ALoop.WaitEncoded(i));
        if (!decoder.Decode(i, &info)) {  // no delay: never
            if (pass == 1) AOut.Keep(ALoop, APass, i, c - warm + 1, {}, {});
            continue;
        }
        luma = decoder.Luma();

        // Frame times run on over both passes, as a camera's do.
        const int64_t t = start + int64_t{number} * 1000 / std::max(1, source.FrameRate);
        cache.SetFrame(ImageFrame(luma, chroma, w, h, number, t));
        if (info.empty())
            tracker.AddFrame(nullptr, 0, t, 1);
        else
            tracker.AddFrame(info.data(), info.size(), t, 3);
        tracker.Process();
        const kwlib::CData record = tracker.GetMetadata();

        kwlib::CData metadata;
        metadata.AddData(kwlib::tk::MotionInfo)->AddData(kwlib::Token{0}, kwlib::CData(record));
        kwlib::CKWMem input(0);
        input.WriteCData(metadata);
        collector.Frame = i;
        kwlib_alarmmgr_virtualDoDetectors(manager.Handle, &input, t + kwlib::kFileTimeEpochOffsetMs);
        if (pass == 0) continue;

        IKWDataPtr infos = CreateKWData();
        infos->WriteKWData(kwlib::kTrackerDetectorId, ToKWData(record));
        // Each detector's motion info: its class, its geometry and the tracker's figures it
        // judges, as its status carries them.
        const kwlib::CData* data = record.GetData(kwlib::tk::Data);
        const kwlib::CData* figures = data ? data->GetData(kwlib::tk::Figures) : nullptr;
        const IKWDataPtr figureList = figures ? ToKWData(*figures) : nullptr;
        for (size_t k = 0; k < detectors.size(); ++k) {
            IKWDataPtr status = CreateKWDataFromBytes(statuses[k]);
            if (figureList) status->WriteKWData("Figures", figureList->Clone());
            AddDetectorInfo(*infos, detectors[k], status);
        }
        std::vector<TBox> boxes;
        for (const auto& b : kwlib::test::ConfirmedReports(*tracker.GetState()))
            boxes.push_back({int32_t(b.box.x0), int32_t(b.box.y0), int32_t(b.box.x1), int32_t(b.box.y1)});
        // Frame i of the pass is ready with its record: a live stream may send it.
        AOut.Keep(ALoop, APass, i, c - warm + 1, infos->SaveToBytes(), std::move(boxes));
    }
    kwlib_alarmmgr_unsubscribeEvent(manager.Handle, &collector, &TCollector::Receive);
    if (!APass.First) AOut.FEvents = KeptEvents(collector, detectors);
}

void TKWTestLoopAnalytics::RunVideoDetectors(const TKWTestMediaLoop& ALoop, TKWTestLoopAnalytics& AOut, const TPass& APass,
                                             const TVideoRun& ARun) {
    const std::vector<TKWTestAnalyticsDetector>& detectors = AOut.FDetectors;
    const TKWTestVideoSource& source = ALoop.Source();
    const int32_t count = ALoop.FrameCount();
    std::vector<uint8_t> luma(size_t(ARun.Width) * ARun.Height), chroma(size_t(ARun.Width) * (ARun.Height / 2), 128);
    auto frameAt = [&](int32_t AFrameID, int64_t ATime) { return ImageFrame(luma, chroma, ARun.Width, ARun.Height, AFrameID, ATime); };

    // The manager fed with pictures, as a server runs its video detectors; its sink keeps each
    // frame's events and the detectors' statuses.
    TCollector collector;
    std::map<TGUID, kwlib::CData> statuses;
    kwlib::CProductFeatures product;
    product.isPlateReaderProduct = ARun.PlateReaderProduct;
    kwlib::CAlarmMgr manager(
        [&](kwlib::AlarmData&& AData) {
            for (const auto& s : AData.statuses) {
                const int at = s->Find(kwlib::tk::DetectorID);
                const kwlib::CGuid* id = at >= 0 ? s->At(at).value.GetGuid() : nullptr;
                if (id && s->FindData(kwlib::tk::Data) >= 0) statuses[TGUID::Parse(id->ToString())] = *s->GetData(kwlib::tk::Data);
            }
            for (const auto& e : AData.events) collector.Events.push_back({collector.Pass, collector.Frame, *e.second});
        },
        {}, product);
    // Clock times (ms since 1970): a detector counts its learning from the first frame on.
    const int64_t start = int64_t{1'700'000'000'000};
    if (!kwlib::Succeeded(manager.ConfigureVirtual(DetectorsConfiguration(detectors, source), frameAt(0, start))))
        throw EKWTestMedia(std::string("the alarm manager refused the ") + ARun.What + " of the camera");

    const int32_t warm = APass.Warm, warmFrom = APass.WarmUp;
    for (int32_t c = 0; c < warm + APass.Kept; ++c) {
        const int32_t pass = c < warm ? 0 : 1, i = (warmFrom + c) % count, number = count - warm + c;
        collector.Pass = pass;
        WaitEncodedOrThrow(ARun.Picture(i, luma));
        if (luma.empty()) {
            if (pass == 1) AOut.Keep(ALoop, APass, i, c - warm + 1, {}, {});
            continue;
        }
        const int64_t t = start + int64_t{number} * 1000 / std::max(1, source.FrameRate);
        collector.Frame = i;
        statuses.clear();
        bool ran = false;
        if (!manager.DoDetectors(ran, frameAt(number, t))) throw EKWTestMedia("the alarm manager skipped a frame");
        if (pass == 0) continue;
        IKWDataPtr infos = CreateKWData();
        for (const auto& d : detectors) {
            auto found = statuses.find(d.ID);
            if (found == statuses.end()) continue;
            AddDetectorInfo(*infos, d, ToKWData(found->second));
        }
        AOut.Keep(ALoop, APass, i, c - warm + 1, infos->SaveToBytes(), {});
    }
    if (!APass.First) AOut.FEvents = KeptEvents(collector, detectors);
}

void TKWTestLoopAnalytics::RunSimpleMotion(const TKWTestMediaLoop& ALoop, TKWTestLoopAnalytics& AOut, const TPass& APass) {
    // The detector works on at most 160 pixels across; a server hands it the picture reduced so.
    // The pictures come from the runs' decoders (RunDecoder).
    const TMotionSize size(ALoop.Source());
    RunVideoDetectors(ALoop, AOut, APass,
                      {size.Width, size.Height, false, "motion detector",
                       [&](int32_t AFrame, std::vector<uint8_t>& ALuma) { return AOut.WaitPicture(ALoop, AFrame, ALuma); }});
}

void TKWTestLoopAnalytics::RunPlates(const TKWTestMediaLoop& ALoop, TKWTestLoopAnalytics& AOut, const TPass& APass) {
    // The manager of a plate-reader product, which offers the plate reader's class, over the whole
    // pictures, decoded here (its statuses carry the detectors' version, which a client reads the
    // plates by).
    TLoopDecoder decoder(ALoop, false);
    RunVideoDetectors(ALoop, AOut, APass,
                      {ALoop.Source().Width, ALoop.Source().Height, true, "plate reader",
                       [&](int32_t AFrame, std::vector<uint8_t>& ALuma) {
                           if (!ALoop.WaitEncoded(AFrame)) return false;
                           if (decoder.Decode(AFrame))
                               ALuma = decoder.Luma();
                           else
                               ALuma.clear();
                           return true;
                       }});
}

IKWDataPtr TKWTestLoopAnalytics::MotionInfos(int32_t AFrame) const {
    if (FInfos.empty()) return nullptr;
    const int32_t n = Frames();
    const std::vector<uint8_t>& infos = FInfos[size_t(((AFrame % n) + n) % n)];
    // A frame the analytics had no picture of (the first of a run with B-frames): no records.
    return infos.empty() ? CreateKWData() : CreateKWDataFromBytes(infos);
}

IKWDataPtr TKWTestLoopAnalytics::FirstPassMotionInfos(int64_t AAt) const {
    if (AAt < 0 || AAt >= int64_t(FFirstInfos.size())) return nullptr;
    const std::vector<uint8_t>& infos = FFirstInfos[size_t(AAt)];
    return infos.empty() ? CreateKWData() : CreateKWDataFromBytes(infos);
}

std::vector<TKWTestAnalyticsDetector> TKWTestLoopAnalytics::DetectorsOf(const TKWTestCamera& ACamera) const {
    TKWTestCamera camera = ACamera;
    camera.Video.Codec = FCodec;
    std::vector<TKWTestAnalyticsDetector> out;
    // The kinds Prepare kept, in its order.
    for (const auto& d : TestAnalyticsDetectors(camera))
        for (const auto& kept : FDetectors)
            if (kept.Kind == d.Kind) out.push_back(d);
    return out;
}

IKWDataPtr TKWTestLoopAnalytics::ForCamera(IKWDataPtr AInfos, const TGUID& ACameraID) const {
    if (!AInfos || FDetectors.empty() || ACameraID == TGUID{}) return AInfos;
    TKWTestCamera camera;
    camera.ID = ACameraID;
    const std::vector<TKWTestAnalyticsDetector> own = DetectorsOf(camera);
    if (own.size() != FDetectors.size() || own[0].ID == FDetectors[0].ID) return AInfos;  // the camera it was made for
    std::vector<std::pair<std::string, std::string>> renames;
    for (size_t i = 0; i < own.size(); ++i) renames.emplace_back(GUIDToAnsiString(FDetectors[i].ID), GUIDToAnsiString(own[i].ID));
    IKWDataPtr out = CreateKWData();
    const std::vector<std::string> names = AInfos->GetNames();
    for (int32_t i = 0; i < AInfos->GetCount(); ++i) {
        std::string name = names[size_t(i)];
        for (const auto& [from, to] : renames)
            if (name == from) name = to;
        out->WriteKWData(name, AInfos->ReadKWData(i));
    }
    return out;
}

TKWTestAnalyticsEvent TKWTestLoopAnalytics::ForCamera(const TKWTestAnalyticsEvent& AEvent,
                                                      const std::vector<TKWTestAnalyticsDetector>& ACameraDetectors) const {
    TKWTestAnalyticsEvent e = AEvent;
    for (size_t i = 0; i < FDetectors.size() && i < ACameraDetectors.size(); ++i)
        if (FDetectors[i].ID == AEvent.DetectorID) {
            e.DetectorID = ACameraDetectors[i].ID;
            e.MessageText = MessageOf(ACameraDetectors[i], AEvent.State == StateName("detSignal"));
        }
    return e;
}

std::vector<TKWTestLoopAnalytics::TBox> TKWTestLoopAnalytics::Boxes(int32_t AFrame) const {
    if (FBoxes.empty()) return {};
    const int32_t n = static_cast<int32_t>(FBoxes.size());
    return FBoxes[size_t(((AFrame % n) + n) % n)];
}

void ListPlateEvent(const TKWTestSitePlates& APlates, TUTCTime ATime, TKWTestEvent& AEvent) {
    IKWDataPtr info = AEvent.EventInfo->Clone();
    // The time of the frame the plate was read in, on the site's clock.
    info->WriteUTCTime("LastPlateTimestamp", ATime);
    int32_t colour = 0;
    if (const int32_t group = APlates.GroupOf(info->ReadString("Text"), colour)) {
        // A listed plate is its group's alarm, which the client names after the group.
        info->WriteInteger("GroupIndex", group);
        info->WriteInteger("GroupColor", colour);
        AEvent.MessageCode = KWLPRGroupMessageBase + group;
        AEvent.MessageText.clear();
        AEvent.Alarm = true;
    }
    AEvent.EventInfo = info;
}

TKWTestSiteAnalyticsEvents::TKWTestSiteAnalyticsEvents(TKWTestSiteAlarms& AAlarms, TKWTestMediaStore& AMedia,
                                                       TKWTestSiteEventHistory* AHistory)
    : FAlarms(AAlarms), FMedia(AMedia), FHistory(AHistory), FThread([this] { Run(); }) {}

TKWTestSiteAnalyticsEvents::~TKWTestSiteAnalyticsEvents() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TKWTestSiteAnalyticsEvents::Run() {
    // Per camera: the frames shown up to the last look; the events of the frames after it go next.
    std::map<TGUID, int64_t> sent;
    // Per camera: its detectors, under which its events go (cameras of one source share a loop).
    struct TOwn {
        const TKWTestCamera* Camera = nullptr;
        std::vector<TKWTestAnalyticsDetector> Detectors;
    };
    std::map<TGUID, TOwn> own;
    std::unique_lock<std::mutex> guard(FLock);
    while (!FStop) {
        FWake.wait_for(guard, std::chrono::milliseconds(20), [&] { return FStop; });
        if (FStop) break;
        guard.unlock();
        const TUTCTime now = GetUTCTime();
        for (const auto& [cameraID, loop] : FMedia.Loops()) {
            const auto& analytics = loop->Analytics();
            if (!analytics || analytics->Events().empty()) continue;
            const int64_t shown = LoopPositionAt(*loop, FMedia.Epoch(), now);
            auto [last, fresh] = sent.try_emplace(cameraID, shown);
            if (fresh) {  // a loop just made: its events from now on
                TOwn& o = own[cameraID];
                o.Camera = FMedia.Camera(cameraID);
                if (o.Camera) o.Detectors = analytics->DetectorsOf(*o.Camera);
                continue;
            }
            const TOwn& o = own[cameraID];
            const TKWTestCamera* camera = o.Camera;
            const std::vector<TKWTestAnalyticsDetector>& detectors = o.Detectors;
            const int64_t count = loop->FrameCount();
            for (int64_t n = last->second + 1; n <= shown && n <= last->second + count; ++n)
                for (const TKWTestAnalyticsEvent& made : analytics->Events()) {
                    if (made.Frame != n % count) continue;
                    const TKWTestAnalyticsEvent e = analytics->ForCamera(made, detectors);
                    TKWTestEvent event;
                    event.DetectorID = e.DetectorID;
                    event.DetectorClass = e.DetectorClass;
                    event.State = e.State;
                    event.Alarm = e.State == "desSignal";
                    event.EventCode = e.EventCode;
                    event.MessageText = e.MessageText;
                    event.EventInfo = e.EventInfo;
                    if (camera) event.SourceID = camera->ID, event.SourceName = camera->Name;
                    const TUTCTime time = FMedia.Epoch() + TUTCTime(n * 1000 / std::max(1, loop->Source().FrameRate));
                    if (e.EventCode == kwlib::kEventCodePlate && e.EventInfo) ListPlateEvent(FAlarms.Site().Plates(), time, event);
                    SendTestEvent(FAlarms, FHistory, event, time);
                }
            last->second = shown;
        }
        guard.lock();
    }
}

}  // namespace kw::testing
