#pragma once
// The video monitor's recording of recent live frames and their replay: frames are kept compressed
// in groups of pictures (from a key frame up to the next) so that any of them can be decoded again,
// and a record button and a track bar choose between live video (the bar at its right end) and the
// recorded frame at the bar's position.
//
// Recording runs on the delivering thread inside the monitor's receive lock; the window thread
// reads the list through the list's own lock. Trimming deletes from the head only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "clientcommon/live/KWVideoMonitoring.h"
#include "clientcommon/media/KWVideoFrame.h"

namespace kw::visual {

// The track bar's maximum before the first recorded frame.
constexpr int32_t KWRecordingNoMaximum = 2147483647;

// Bytes of physical memory available now (MemAvailable of /proc/meminfo), 0 when unknown.
uint64_t AvailablePhysicalMemory();
// One frame for every 204,800 bytes, at most 1500.
int32_t MaxRecordFrameCountFor(uint64_t AAvailableBytes);

class TKWVideoMonitorRecording {
public:
    struct TItem {
        IKWVideoFramePtr FVideoFrame;
        IKWVideoStreamPtr FVideoStream;
    };

    // Switching on takes the limit from the memory available then (AAvailableBytes) and writes
    // "[VideoMonitor] Image Store Count = <n>" to the debug output.
    explicit TKWVideoMonitorRecording(uint64_t AAvailableBytes);

    int32_t MaxRecordFrameCount() const { return FMaxRecordFrameCount; }
    // A stream without key frames is never trimmed by group; past this many frames its oldest
    // frames go one by one.
    int32_t HardLimit() const { return 2 * FMaxRecordFrameCount; }
    size_t Count();
    IKWVideoFramePtr FrameAt(size_t AIndex);

    // Delivering thread: trims and appends (from the first key frame on) while recording is on.
    void UpDatePlaybackList(const IKWVideoFramePtr& AVideoFrame, const IKWVideoStreamPtr& AVideoStream);
    // Window thread, for every dequeued image frame once the first key frame was seen: the
    // controls follow the list.
    void AddItemToPlaybackList();
    // Window thread, for a processed frame: keeps only the shown group of pictures decoded.
    void ReleaseFrames(const IKWVideoFramePtr& AVideoFrame);

    // The track bar left of its right end once something was recorded.
    bool IsPlaybackInProgress() const;
    // The frame at the track bar's position, nil when there is none.
    IKWVideoFramePtr FrameAtTrackBar();

    // The controls.
    bool RecordON() const { return FPlaybackRecordON; }
    bool RecordButtonDown() const { return FRecordButtonDown; }
    bool ControlsEnabled() const { return FControlsEnabled; }
    int32_t TrackBarPosition() const { return FTrackBarPosition; }
    int32_t TrackBarMaximum() const { return FTrackBarMaximum; }
    bool WaitForFirstKey() const { return FWaitForFirstKey; }
    void OnRecordingButtonClick(bool ADown);
    void OnRecordingTrackBarChange(int32_t APosition);

private:
    void ReleaseImages(const IKWVideoFramePtr& AFrame, bool AIncludeReference);

    std::mutex FListLock;
    std::vector<TItem> FPlaybackList;
    IKWVideoFramePtr FCurKey;
    int32_t FMaxRecordFrameCount = 0;
    bool FWaitForFirstKey = true;
    bool FPlaybackRecordON = true;
    bool FRecordingStateBeforePlayback = true;
    bool FRecordButtonDown = true;
    bool FControlsEnabled = false;
    int32_t FTrackBarPosition = 0;
    int32_t FTrackBarMaximum = KWRecordingNoMaximum;
};

}  // namespace kw::visual
