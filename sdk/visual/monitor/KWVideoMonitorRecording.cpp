/*
 * Keeps a bounded list of recent frames and the state of the record button and track bar.
 * UpDatePlaybackList trims and appends, AddItemToPlaybackList then brings the bar up to the list's
 * length, and moving the bar left pauses recording so that FrameAtTrackBar can pick from a list
 * that stands still. ReleaseFrames remembers the key frame of the group on show in FCurKey, and
 * trimming stops while that frame is at the head.
 */
#include "sdk/visual/monitor/KWVideoMonitorRecording.h"

#include <fstream>
#include <sstream>
#include <string>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/WinDebug.h"

namespace kw::visual {

uint64_t AvailablePhysicalMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        // 13 is the length of the "MemAvailable:" label. The figure is in units of 1024 bytes, and
        // one that cannot be read leaves 0, the same as unknown.
        std::istringstream in(line.substr(13));
        uint64_t kb = 0;
        in >> kb;
        return kb * 1024;
    }
    return 0;
}

int32_t MaxRecordFrameCountFor(uint64_t AAvailableBytes) {
    // Half of the available memory at 100 KiB a frame: 104,857,600 bytes give 512. Below 204,800
    // bytes the result is 0.
    const uint64_t n = AAvailableBytes / 2 / 1024 / 100;
    // Compared in 64 bits, so the cast sees at most 1500.
    return int32_t(n < 1500 ? n : 1500);
}

TKWVideoMonitorRecording::TKWVideoMonitorRecording(uint64_t AAvailableBytes)
    : FMaxRecordFrameCount(MaxRecordFrameCountFor(AAvailableBytes)) {
    OutputDebugString("[VideoMonitor] Image Store Count = " + std::to_string(FMaxRecordFrameCount));
}

size_t TKWVideoMonitorRecording::Count() {
    std::lock_guard lock(FListLock);
    return FPlaybackList.size();
}

IKWVideoFramePtr TKWVideoMonitorRecording::FrameAt(size_t AIndex) {
    std::lock_guard lock(FListLock);
    // The bound is checked under the same lock as the access, because the list may have been
    // trimmed since the caller asked for Count.
    return AIndex < FPlaybackList.size() ? FPlaybackList[AIndex].FVideoFrame : nullptr;
}

void TKWVideoMonitorRecording::ReleaseImages(const IKWVideoFramePtr& AFrame, bool AIncludeReference) {
    if (AFrame) AFrame->ReleaseImages(1, KWVideoFeatures().ImageFormats, AIncludeReference, true);
}

void TKWVideoMonitorRecording::UpDatePlaybackList(const IKWVideoFramePtr& AVideoFrame, const IKWVideoStreamPtr& AVideoStream) {
    if (!FPlaybackRecordON || !AVideoFrame) return;
    std::lock_guard lock(FListLock);
    const size_t n = FPlaybackList.size();
    // Whole groups go, since delta frames cannot be decoded without their key frame. With a limit
    // of 5 and a key frame every 10, the list grows to frames 0 to 10, and the call for frame 11
    // finds the key at 10 and drops 0 to 9.
    if (n > 0 && n >= size_t(FMaxRecordFrameCount) && FPlaybackList[0].FVideoFrame != FCurKey) {
        size_t k = 0;
        bool found = false;
        for (size_t i = 0; i < n; ++i) {
            // The head is the start of the oldest group itself, so only a later key frame marks
            // its end.
            if (i > 0 && FPlaybackList[i].FVideoFrame->GetIsKeyFrame()) {
                k = i;
                found = true;
                break;
            }
            // Decoded images are released along the way even if no later key frame turns up; the
            // frames then stay in the list.
            ReleaseImages(FPlaybackList[i].FVideoFrame, true);
        }
        if (found) FPlaybackList.erase(FPlaybackList.begin(), FPlaybackList.begin() + std::ptrdiff_t(k));
    }
    // Without a later key frame nothing above goes; the list still stays bounded.
    while (FPlaybackList.size() >= size_t(HardLimit()) && !FPlaybackList.empty() && FPlaybackList[0].FVideoFrame != FCurKey) {
        // With a limit of 0 the size test always holds, and it is the test for an empty list that
        // ends the loop.
        ReleaseImages(FPlaybackList[0].FVideoFrame, true);
        FPlaybackList.erase(FPlaybackList.begin());
    }
    if (FWaitForFirstKey) {
        // A recording that began with a delta frame would have nothing to decode it from.
        if (!AVideoFrame->GetIsKeyFrame()) return;
        FWaitForFirstKey = false;
    }
    FPlaybackList.push_back(TItem{AVideoFrame, AVideoStream});
}

void TKWVideoMonitorRecording::AddItemToPlaybackList() {
    // During replay recording is off, so the bar stays where the user put it; otherwise it moves
    // along with the maximum and stays at live.
    if (!FPlaybackRecordON) return;
    FControlsEnabled = true;
    FTrackBarMaximum = int32_t(Count());
    FTrackBarPosition = FTrackBarMaximum;
}

void TKWVideoMonitorRecording::ReleaseFrames(const IKWVideoFramePtr& AVideoFrame) {
    if (!AVideoFrame) return;
    IKWVideoFramePtr key = AVideoFrame->GetIsKeyFrame() ? AVideoFrame : AVideoFrame->GetKeyFrame();
    // No other frame is decoded from this one, so its images can go at once.
    if (!AVideoFrame->GetIsKeyFrame() && !AVideoFrame->GetIsReferenceFrame()) ReleaseImages(AVideoFrame, false);
    if (FCurKey && FCurKey != key) {
        std::lock_guard lock(FListLock);
        // Stays at the end of the list when the previous key frame has been trimmed already, and
        // the release loop then does nothing.
        size_t start = FPlaybackList.size();
        for (size_t i = 0; i < FPlaybackList.size(); ++i)
            if (FPlaybackList[i].FVideoFrame == FCurKey) {
                start = i;
                break;
            }
        for (size_t i = start; i < FPlaybackList.size(); ++i) {
            // The next key frame begins another group, whose images are left alone.
            if (i > start && FPlaybackList[i].FVideoFrame->GetIsKeyFrame()) break;
            ReleaseImages(FPlaybackList[i].FVideoFrame, false);
        }
    }
    FCurKey = key;
}

bool TKWVideoMonitorRecording::IsPlaybackInProgress() const {
    // Before the first recorded frame the position differs from the maximum too, but there is
    // nothing to replay.
    return FTrackBarMaximum != KWRecordingNoMaximum && FTrackBarPosition != FTrackBarMaximum;
}

// At the right end the position equals the count last taken over, one past the last index, so the
// result is nil unless the list has grown since.
IKWVideoFramePtr TKWVideoMonitorRecording::FrameAtTrackBar() { return FTrackBarPosition >= 0 ? FrameAt(size_t(FTrackBarPosition)) : nullptr; }

void TKWVideoMonitorRecording::OnRecordingButtonClick(bool ADown) {
    FRecordButtonDown = ADown;
    if (ADown) FTrackBarPosition = FTrackBarMaximum;
    FPlaybackRecordON = ADown;
    FWaitForFirstKey = true;
    // Remembered for the track bar, which restores this state on its return to the right end.
    FRecordingStateBeforePlayback = ADown;
}

void TKWVideoMonitorRecording::OnRecordingTrackBarChange(int32_t APosition) {
    FTrackBarPosition = std::max(0, std::min(APosition, FTrackBarMaximum));
    if (FTrackBarPosition == FTrackBarMaximum) {
        FPlaybackRecordON = FRecordingStateBeforePlayback;
        FRecordButtonDown = FRecordingStateBeforePlayback;
    } else {
        // The remembered state is left untouched here, so that returning to the right end can
        // bring it back.
        FPlaybackRecordON = false;
        FRecordButtonDown = false;
    }
}

}  // namespace kw::visual
