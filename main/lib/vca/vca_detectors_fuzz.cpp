// libFuzzer target: every analytics detector inside its alarm detector, configured with an
// arbitrary tree (the serial form over arbitrary bytes), handed the same tree as a stored status,
// then driven through a few scripted steps: tracked figures for the tracker-based classes,
// painted frames for the image-based ones. Nothing may crash, hang or read out of bounds.
//
// Input: byte 0 picks the class (or a lamp cell fed the rest as levels, a traffic-light base, or
// a traffic-light model over rendered lamps), bytes 1-2 the length of the configuration bytes that
// follow; the rest is the script, 6 bytes a step: figure, x, y, width, height, flags.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/vca/alarm_detector_io.h"
#include "main/lib/vca/alarm_detector_motion.h"
#include "main/lib/vca/alarm_detector_red_stop.h"
#include "main/lib/vca/alarm_detector_sabotage.h"
#include "main/lib/vca/alarm_detector_stolen_object.h"
#include "main/lib/vca/testing/vca_test_support.h"
#include "main/lib/vca/a_traffic_light.h"
#include "main/lib/vca/traffic_light_railroad.h"
#include "main/lib/vca/traffic_light_rog.h"
#include "main/lib/vca/vca_direction.h"
#include "main/lib/vca/vca_entry.h"
#include "main/lib/vca/vca_intelligent_motion.h"
#include "main/lib/vca/vca_multi_tripwire.h"
#include "main/lib/vca/vca_people_counter.h"
#include "main/lib/vca/vca_stop.h"
#include "main/lib/vca/vca_tripwire.h"
#include "main/lib/vca/vca_uturn.h"
#include "main/lib/vca/vca_white_line.h"

namespace {

using namespace kwlib;

class CQuietReceiver : public IAlarmNotifyReceiver {
public:
    void PushStatus(const CGuid&, const CData&) override {}
    void PushEvent(std::shared_ptr<CAlarmEvent>) override {}
    void PushTrackerEvent(std::shared_ptr<CTrackerAlarmEvent>) override {}
    void StateChanged() override {}
};

struct CContext {
    CQuietReceiver receiver;
    test::CLumaFrames frames{64, 48};
    test::CScriptedTracker script{1024, 768};
};

using Maker = std::function<std::unique_ptr<AAlarmDetectorBase>(CContext&)>;

template <class Analytics>
Maker Tracker(const char* className) {
    return [className](CContext& c) -> std::unique_ptr<AAlarmDetectorBase> {
        CDetectorArgs args;
        args.receiver = &c.receiver;
        args.cache = &c.frames.cache;
        args.tracker = c.script.tracker;
        return std::make_unique<TAlarmDetectorTracker<Analytics>>(*FindAlarmDetectorKind(className), args, CGuid(), false);
    };
}
Maker RedStop() {
    return [](CContext& c) -> std::unique_ptr<AAlarmDetectorBase> {
        CDetectorArgs args;
        args.receiver = &c.receiver;
        args.cache = &c.frames.cache;
        args.tracker = c.script.tracker;
        return std::make_unique<CAlarmDetectorRedStop>(args, CGuid(), false);
    };
}
template <class Detector>
Maker Video() {
    return [](CContext& c) -> std::unique_ptr<AAlarmDetectorBase> {
        return std::make_unique<Detector>(&c.receiver, CGuid(), false, &c.frames.cache);
    };
}

const std::vector<Maker>& Makers() {
    static const std::vector<Maker> makers = {
        Tracker<CVCATripwire>("AlarmDetectorTripwire"),
        Tracker<CVCATripwire>("AlarmDetectorTrafficLine"),
        Tracker<CVCAStop>("AlarmDetectorStop"),
        Tracker<CVCAWhiteLine>("AlarmDetectorWhiteLineViolation"),
        Tracker<CVCAEntry>("AlarmDetectorEntry"),
        Tracker<CVCAIntelligentMotion>("AlarmDetectorIntelligentMotion"),
        Tracker<CVCAIntelligentMotion>("AlarmDetectorLane"),
        Tracker<CVCADirection>("AlarmDetectorDirection"),
        Tracker<CVCADirection>("AlarmDetectorWrongWay"),
        Tracker<CVCAUTurn>("AlarmDetectorUTurn"),
        Tracker<CVCAMultiTripwire>("AlarmDetectorMultiTripwire"),
        Tracker<CVCAMultiTripwire>("AlarmDetectorWrongTurn"),
        Tracker<CVCAPeopleCounter>("AlarmDetectorPeopleCounter"),
        Video<CAlarmDetectorMotion>(),
        Video<CAlarmDetectorStolenObject>(),
        Video<CAlarmDetectorSabotage>(),
        Video<CAlarmDetectorIO>(),
        RedStop(),
    };
    return makers;
}

// A lamp cell fed the bytes as levels, some steps toggling the balanced window: its classes must
// always account for every sample of its window.
void LampCell(const uint8_t* data, std::size_t size) {
    CLightCell cell(0, 0, 1 + data[0] % 64);
    cell.minimumDark = data[1] * 10;
    int64_t t = 0;
    for (std::size_t i = 2; i < size; ++i) {
        if (data[i] == 0xA5) {
            cell.balancedWindow = !cell.balancedWindow;
            cell.darkCursor = cell.brightCursor = cell.samples.end();
            continue;
        }
        cell.AddSample(data[i], t += 40);
        uint32_t total = 0;
        for (uint32_t n : cell.counts) total += n;
        if (cell.sampleCount != cell.samples.size() || total != cell.sampleCount) std::abort();
        if (cell.split && cell.darkCount + cell.brightCount != cell.sampleCount) std::abort();
    }
}

// A traffic-light base with a model that learns and tracks by turns, over a rectangle and frames of
// sizes from the bytes (the frames' size changing after the configuration): its grids must
// never be read outside a frame.
class CTurnModel : public ATrafficLight {
public:
    explicit CTurnModel(CImageDataCache* cache) : ATrafficLight(cache, 40, 40, true, 200) {}
    void Reset() override {}
    bool Learn() override { return true; }
    bool Track() override { return false; }
};

void TrafficLight(const uint8_t* data, std::size_t size) {
    if (size < 8) return;
    CImageDataCache cache;
    std::vector<uint8_t> luma(256 * 256), chroma(256 * 128, 128);
    const auto show = [&](int32_t w, int32_t h, int64_t t, uint8_t fill) {
        std::fill(luma.begin(), luma.end(), fill);
        CImageDataFrame frame;
        frame.frameId = static_cast<int32_t>(t);
        frame.timestamps = {t, t, t};
        frame.luma = luma.data();
        frame.chroma = chroma.data();
        frame.width = w, frame.height = h;
        frame.lumaPitch = w, frame.chromaPitch = w;
        cache.SetFrame(frame);
    };
    show(1 + data[0] % 255, 1 + data[1] % 255, 1000, 0);
    CTurnModel model(&cache);
    model.Configure(data[2] % 2, int8_t(data[3]) * 4, int8_t(data[4]) * 4, int8_t(data[5]) * 4, int8_t(data[6]) * 4,
                    {{data[3], data[4], data[5], data[6], 64}});
    int64_t t = 1000;
    for (std::size_t i = 7; i < size; ++i) {
        t += 1 + data[i] % 64;
        show(1 + (data[i] & 0x80 ? data[0] : data[1]) % 255, 1 + data[1] % 255, t, data[i]);
        model.ProcessFrame();
    }
}

// A red-orange-green or railroad model over three rendered lamps (places, rectangle and the
// optional arrow from the bytes), each further byte holding a set of lit lamps for up to 32
// frames, 1500 frames at most (a minute at 25 frames a second): long enough for learning and
// tracking, with implausible sequences among them.
void TrafficLightModel(const uint8_t* data, std::size_t size) {
    if (size < 12) return;
    test::CLumaFrames frames(64, 48);
    const bool railroad = data[0] & 1;
    std::unique_ptr<ATrafficLight> model;
    if (railroad)
        model = std::make_unique<CTrafficLightRailRoad>(&frames.cache, 200, 200);
    else
        model = std::make_unique<CTrafficLightROG>(&frames.cache, 400, 400);
    struct Disc {
        int32_t x, y, r;
    } discs[3];
    for (int k = 0; k < 3; ++k) discs[k] = {data[1 + k] % 64, data[4 + k] % 48, 1 + data[7] % 4};
    frames.Show(1000);
    std::vector<ATrafficLight::CAdditionalLight> arrows;
    if (data[0] & 2) arrows.push_back({int8_t(data[8]), int8_t(data[9]), int8_t(data[9]) + 8, int8_t(data[8]) + 8, 64});
    model->Configure(railroad ? 1 : 0, int8_t(data[8]), int8_t(data[9]), int8_t(data[10]) * 2, int8_t(data[11]) * 2,
                     arrows);
    int64_t t = 1000;
    std::size_t shown = 0;
    for (std::size_t i = 12; i < size && shown < 1500; ++i) {
        const uint8_t lit = data[i] & 7;
        for (int k = 0; k <= data[i] >> 3 && shown < 1500; ++k, ++shown) {
            frames.Paint([&](int32_t x, int32_t y) {
                for (int d = 0; d < 3; ++d) {
                    const int32_t dx = x - discs[d].x, dy = y - discs[d].y;
                    if (dx * dx + dy * dy <= discs[d].r * discs[d].r) return uint8_t(lit & (1 << d) ? 230 : 60);
                }
                return uint8_t(40);
            });
            t += 40;
            frames.Show(t);
            model->ProcessFrame();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::FreshLog();
    if (size < 3 || size > (1 << 16)) return 0;
    const auto& makers = Makers();
    const std::size_t pick = data[0] % (makers.size() + 3);
    if (pick == makers.size()) {
        LampCell(data + 1, size - 1);
        return 0;
    }
    if (pick == makers.size() + 1) {
        TrafficLight(data + 1, size - 1);
        return 0;
    }
    if (pick == makers.size() + 2) {
        TrafficLightModel(data + 1, size - 1);
        return 0;
    }
    const Maker& make = makers[pick];
    const std::size_t configBytes = std::min<std::size_t>(size - 3, std::size_t(data[1]) | std::size_t(data[2]) << 8);
    CData config;
    CDataSerialRead(config, reinterpret_cast<const char*>(data + 3), static_cast<unsigned>(configBytes), 0);
    const uint8_t* script = data + 3 + configBytes;
    const std::size_t steps = std::min<std::size_t>((size - 3 - configBytes) / 6, 64);

    CContext c;
    c.script.Publish(0);
    auto detector = make(c);
    try {
        detector->Configure(config, false);
        detector->SetStatus(config);
    } catch (const CDataException&) {
        // A malformed tree may be refused this way and no other.
    }
    int64_t t = 1000;
    for (std::size_t k = 0; k < steps; ++k) {
        const uint8_t* s = script + 6 * k;
        const int64_t id = s[0] & 3;
        const int32_t x = s[1] * 4, y = s[2] * 3, w = s[3] & 0x7f, h = s[4] & 0x7f;
        const uint8_t flags = s[5];
        if (flags & 0x80)
            c.script.Remove(id);
        else if (flags & 0x40)
            c.script.See(id, {x, y, x + w, y + h}, std::pair{x + w / 2, y + h / 2}).type = flags & 3;
        else
            c.script.See(id, {x, y, x + w, y + h}).type = flags & 3;
        // The picture: the bytes as a coarse pattern, a flat field or a band.
        c.frames.Paint([&](int32_t px, int32_t py) {
            switch (flags & 0x30) {
                case 0x00: return uint8_t(s[(px / 8 + py / 8) % 6] ^ (px * py));
                case 0x10: return s[1];
                case 0x20: return uint8_t(py >= s[2] % 48 ? s[3] : s[4]);
                default: return uint8_t((px + py) * s[1]);
            }
        });
        t += 1 + (flags & 0x0f) * 97;
        c.frames.Show(t);
        c.script.Publish(t);
        CData status;
        bool alarm = false;
        detector->Process(status, alarm);
        if (flags & 0x08) detector->SetStatus(detector->GetStatus());
    }
    return 0;
}
