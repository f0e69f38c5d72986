// Test support of the detectors: what every detector test feeds in and reads back.
//
// - EnsureVcaComponents: the library's components, with a logger that keeps every line.
// - CCapturingLogger: (level, source, line, text) of each line logged.
// - CLumaFrames: an image data cache fed with synthetic luma frames.
// - CRecordingReceiver: a notification receiver that keeps statuses, events and state changes.
// - CScriptedTracker: tracker states written by the test (figures with boxes, non-shadow
//   centres, times, types, colours, split and merge fields, removed figures), published through a
//   real CTracker so that detectors read them as they read the tracker's own.
// - CTrackedClip: the real tracker over a synthetic clip of moving textured squares; the states
//   it publishes are what the tracker makes of real motion.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/event_server.h"
#include "main/lib/base/logger.h"
#include "main/lib/base/product_type_handler.h"
#include "main/lib/base/timestamper.h"
#include "main/lib/base/tinker.h"
#include "main/lib/base/user_manager.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/tracker/color_chooser.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_state.h"
#include "main/lib/tracker/tracker_test_support.h"
#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib::test {

struct CLoggedLine {
    int level;
    std::string source;
    int line;
    std::string text;
};

// Keeps every line; the library's code reaches it as its ILogger.
class CCapturingLogger : public ILogger {
public:
    void SetLogLevel(int) override {}
    int GetLogLevel() override { return 5; }
    void Flush() override {}
    void Log(int level, const char* file, int line, const char* format, ...) override
        __attribute__((format(printf, 5, 6))) {
        char text[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> l(m_lock);
        m_lines.push_back({level, file ? file : "", line, text});
    }

    std::vector<CLoggedLine> Lines() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> l(m_lock);
        m_lines.clear();
    }
    // The lines whose text is exactly `text`.
    std::vector<CLoggedLine> With(const std::string& text) {
        std::vector<CLoggedLine> found;
        for (const auto& l : Lines())
            if (l.text == text) found.push_back(l);
        return found;
    }

private:
    std::mutex m_lock;
    std::vector<CLoggedLine> m_lines;
};

// Registers the components once per process: the capturing logger in place of the host's.
inline CCapturingLogger& EnsureVcaComponents() {
    static const bool registered = [] {
        CComponentRepository& r = *CComponentRepository::Instance();
        r.Register<ILogger>([] { return new CCapturingLogger; }, "CCapturingLogger");
        r.Register<CTinker>([] { return new CTinker; }, "CTinker");
        r.Register<CTimestamper>([] { return new CTimestamper; }, "CTimestamper");
        r.Register<CUserManager>([] { return new CUserManager; }, "CUserManager");
        r.Register<IProductTypeHandler>([] { return new CProductTypeHandler; }, "CProductTypeHandler");
        r.Register<CEventServer>([] { return new CEventServer; }, "CEventServer");
        return true;
    }();
    (void)registered;
    return *static_cast<CCapturingLogger*>(GetComponent<ILogger>());
}

// The logger, emptied: what a test logs from here on.
inline CCapturingLogger& FreshLog() {
    CCapturingLogger& log = EnsureVcaComponents();
    log.Clear();
    return log;
}

// Synthetic luma frames in an image data cache that the cache's users read as the current frame.
class CLumaFrames {
public:
    CLumaFrames(int32_t width = 160, int32_t height = 120) : m_width(width), m_height(height) {
        m_luma.assign(std::size_t(Pitch()) * height, 0);
        m_chroma.assign(std::size_t(Pitch()) * (height / 2), 128);
        Show(0);
    }

    CImageDataCache cache;

    int32_t Width() const noexcept { return m_width; }
    int32_t Height() const noexcept { return m_height; }
    int32_t Pitch() const noexcept { return (m_width + 3) / 4 * 4; }
    uint8_t& At(int32_t x, int32_t y) { return m_luma[std::size_t(y) * Pitch() + x]; }
    // Every pixel from `shade` (x, y).
    void Paint(const std::function<uint8_t(int32_t, int32_t)>& shade) {
        for (int32_t y = 0; y < m_height; ++y)
            for (int32_t x = 0; x < m_width; ++x) At(x, y) = shade(x, y);
    }
    // The current picture becomes the cache's frame at `timeMs` (all three times).
    void Show(int64_t timeMs) { Show(CTimestampSet{timeMs, timeMs, timeMs}); }
    void Show(const CTimestampSet& times) {
        CImageDataFrame frame;
        frame.frameId = ++m_frameId;
        frame.timestamps = times;
        frame.luma = m_luma.data();
        frame.chroma = m_chroma.data();
        frame.width = m_width;
        frame.height = m_height;
        cache.SetFrame(frame);
    }

private:
    int32_t m_width, m_height;
    int32_t m_frameId = 0;
    std::vector<uint8_t> m_luma, m_chroma;
};

// What a detector pushed, in order.
class CRecordingReceiver : public IAlarmNotifyReceiver {
public:
    struct Status {
        CGuid detector;
        CData tree;
    };

    void PushStatus(const CGuid& detectorId, const CData& status) override { statuses.push_back({detectorId, status}); }
    void PushEvent(std::shared_ptr<CAlarmEvent> event) override { events.push_back(std::move(event)); }
    void PushTrackerEvent(std::shared_ptr<CTrackerAlarmEvent> event) override {
        trackerEvents.push_back(event);
        events.push_back(std::move(event));
    }
    void StateChanged() override { ++stateChanges; }

    void Clear() {
        statuses.clear();
        events.clear();
        trackerEvents.clear();
        stateChanges = 0;
    }
    // "<type>:<code>:<state>" per event, e.g. "detSignal:100:dsSignal".
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        for (const auto& e : events)
            texts.push_back(std::string(DetectorEventTypeName(e->DetectorEventType.Value())) + ":" +
                            std::to_string(e->EventCode.value) + ":" + DetectorStateName(e->State.Value()));
        return texts;
    }

    std::vector<Status> statuses;
    // Plain and tracker events in arrival order; the tracker events also on their own.
    std::vector<std::shared_ptr<CAlarmEvent>> events;
    std::vector<std::shared_ptr<CTrackerAlarmEvent>> trackerEvents;
    int stateChanges = 0;
};

// One figure of a scripted state.
struct CFigureScript {
    int32_t type = 2;  // CTrackerParameters::EFigureType: Normal
    bool tracked = true;
    std::vector<int32_t> colours{0};  // colour codes of the tracker's table
    int64_t splitFrom = -1;
    CTimestampSet splitTimes;
    std::vector<int64_t> merged;
};

// Tracker states written by the test. Each Publish makes one state: every figure seen since the
// previous one gains a history item at that time, figures removed since are listed as removed.
class CScriptedTracker {
public:
    // `width` x `height`: the tracker's coordinate space (boxes and centres are in its units).
    explicit CScriptedTracker(int32_t width = 640, int32_t height = 480) : m_width(width), m_height(height) {
        EnsureVcaComponents();
        tracker = std::make_shared<CTracker>(nullptr, nullptr, false);
    }

    std::shared_ptr<CTracker> tracker;

    // Figure `id` is at `box` in the frame being scripted (a new figure on its first sight).
    CFigureScript& See(int64_t id, const CFigureBox& box, std::optional<std::pair<int32_t, int32_t>> nonShadow = {}) {
        Entry& e = m_figures[id];
        if (!e.state) e.state = std::make_unique<CTrackerStateFigure>(id);
        e.pending = Sight{box, nonShadow};
        return e.script;
    }
    void Remove(int64_t id) {
        if (m_figures.erase(id)) m_removed.push_back(id);
    }

    // Publishes the state at time `t` (ms since 1970, all three times) and returns it.
    std::shared_ptr<const CTrackerState> Publish(int64_t t, int32_t status = 1) {
        const CTimestampSet times{t, t, t};
        for (auto& [id, e] : m_figures)
            if (e.pending) {
                const Sight& s = *e.pending;
                e.state->history->AddItem(times, s.box, s.box, 0, s.nonShadow.has_value(),
                                          s.nonShadow ? s.nonShadow->first : 0, s.nonShadow ? s.nonShadow->second : 0);
                e.pending.reset();
            }
        auto state = std::make_shared<CTrackerState>(*tracker);
        state->times = times;
        state->width = m_width;
        state->height = m_height;
        state->status = status;
        state->deletedIds = m_removed;
        m_removed.clear();
        for (auto& [id, e] : m_figures) {
            auto* f = new CTrackerStateFigure(id, *e.state);
            f->type = e.script.type;
            f->tracked = e.script.tracked;
            f->splitReceived = f->splitValid = e.script.splitFrom != -1;
            f->splitFrom = e.script.splitFrom;
            f->splitTimes = e.script.splitTimes;
            f->mergedIds = e.script.merged;
            for (int32_t code : e.script.colours) {
                const auto& byId = ColorById();
                const auto it = byId.find(code);
                f->colours.push_back(*(it != byId.end() ? it->second : byId.at(0)));
            }
            state->figures[id] = f;
            if (f->tracked) state->listed[id] = f;
        }
        tracker->PublishState(state);
        return state;
    }

private:
    struct Sight {
        CFigureBox box;
        std::optional<std::pair<int32_t, int32_t>> nonShadow;
    };
    struct Entry {
        std::unique_ptr<CTrackerStateFigure> state;
        CFigureScript script;
        std::optional<Sight> pending;
    };
    int32_t m_width, m_height;
    std::map<int64_t, Entry> m_figures;
    std::vector<int64_t> m_removed;
};

// The real tracker over a synthetic clip: textured squares moving with known velocities over a
// textured background, with the motion records that match them, fed frame by frame as a camera's
// stream feeds it. Each frame runs the tracker's per-frame step (or hands it to `step`, the way a
// tracker task runs it); the states it publishes are what the tracker makes of that motion.
class CTrackedClip {
public:
    // `backgroundSpread`: the grey values the background's texture spans (2: a plain wall).
    CTrackedClip(int32_t width = 640, int32_t height = 480, uint32_t backgroundSpread = 2)
        : stream(width, height, -1, backgroundSpread) {
        EnsureVcaComponents();
        tracker = std::make_shared<CTracker>(nullptr, nullptr, false);
        tracker->SetImages(&stream);
        tracker->SetConfiguration(CTrackerConfiguration{});
    }
    CTrackedClip(const CTrackedClip&) = delete;
    CTrackedClip& operator=(const CTrackedClip&) = delete;
    ~CTrackedClip() {
        if (tracker) tracker->SetImages(nullptr);
    }

    CSyntheticStream stream;
    std::shared_ptr<CTracker> tracker;

    // One frame 40 ms after the previous one.
    void Frame(const std::function<void()>& step = {}) {
        const std::vector<uint8_t> info = stream.Next();
        tracker->AddFrame(info.data(), info.size(), stream.Time(), 3);
        if (step)
            step();
        else
            tracker->Process();
    }
    void Frames(int frames) {
        for (int i = 0; i < frames; ++i) Frame();
    }
    // The published figures that the tracker tracks.
    std::vector<const CTrackerStateFigure*> Tracked() const {
        std::vector<const CTrackerStateFigure*> found;
        const auto state = tracker->GetState();
        for (const auto& [id, f] : state->figures)
            if (f->tracked) found.push_back(f);
        return found;
    }
};

}  // namespace kwlib::test
