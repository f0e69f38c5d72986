#include "clientcommon/playback/KWPlaybackCommon.h"

#include <cstdio>
#include <utility>

#include "platform/WinClock.h"
#include "platform/WinSync.h"

namespace kw {

std::string PlaybackTimeToString(TUTCTime T) {
    if (IsUTCTimeValid(T)) {
        SYSTEMTIME st;
        try {
            if (FileTimeToSystemTime(UTCTimeToLocalFileTime(T), st)) {
                char text[32];
                std::snprintf(text, sizeof text, "[%02u:%02u:%02u.%03u]", st.wHour, st.wMinute, st.wSecond,
                              st.wMilliseconds);
                return text;
            }
        } catch (const EUTCTimeException&) {
        }
    }
    // A valid time that the calendar cannot hold reads as unset: log lines must never fail.
    if (T == kMaxUTCTime) return "Invalid Time(MAX)";
    if (T == kMinUTCTime) return "Invalid Time(MIN)";
    return "Invalid Time(0)";
}

int CompareEventsByTimeAscending(const IKWEventPtr& A, const IKWEventPtr& B) {
    const TUTCTime a = A->GetEventTime(), b = B->GetEventTime();
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareEventsByTimeDescending(const IKWEventPtr& A, const IKWEventPtr& B) {
    return CompareEventsByTimeAscending(B, A);
}

void SortInterfaceList(std::vector<IKWEventPtr>& AList, int32_t ALow, int32_t AHigh, TKWEventCompare ACompare) {
    if (ALow < 0 || AHigh >= static_cast<int32_t>(AList.size())) return;
    while (ALow < AHigh) {
        int32_t i = ALow, j = AHigh;
        const IKWEventPtr pivot = AList[static_cast<size_t>(ALow + (AHigh - ALow) / 2)];
        do {
            while (ACompare(AList[i], pivot) < 0) ++i;
            while (ACompare(AList[j], pivot) > 0) --j;
            if (i <= j) {
                std::swap(AList[i], AList[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        // The left part recursively, the right part by going round again.
        if (ALow < j) SortInterfaceList(AList, ALow, j, ACompare);
        ALow = i;
    }
}

void WaitMilliseconds(uint32_t AMilliseconds) {
    const uint64_t start = GetTickCount64();
    while (GetTickCount64() - start < AMilliseconds) Sleep(1);
}

}  // namespace kw
