#pragma once
// UTC time stamps, the process clock that makes them, and conversions between UTC and local time.
//
// Local time comes from a table of daylight-saving changes built from the time-zone rule record,
// so a time stamp converts with the rule in force at that moment, not with today's offset.
// Date-times (TDateTime) are days since 1899-12-30 as a double.

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/WinClock.h"
#include "platform/WinTimeZone.h"

namespace kw {

// Milliseconds since 1601-01-01 00:00 UTC (the FILETIME divided by 10000); 0 = no time. The lowest
// and highest values stand for the open ends of time ranges.
using TUTCTime = int64_t;
constexpr TUTCTime kMinUTCTime = std::numeric_limits<int64_t>::min();
constexpr TUTCTime kMaxUTCTime = std::numeric_limits<int64_t>::max();

KW_DECLARE_EXCEPTION(EUTCTimeException, Exception);
KW_DECLARE_EXCEPTION(EUTCTimeInvalidYear, EUTCTimeException);
KW_DECLARE_EXCEPTION(EUTCTimeInvalidUTCTime, EUTCTimeException);
KW_DECLARE_EXCEPTION(EUTCTimeInvalidFileTime, EUTCTimeException);

// Rounded to the nearest millisecond: (FILETIME + 5000) div 10000.
TUTCTime FileTimeToUTCTime(uint64_t AFileTime);
inline TUTCTime FileTimeToUTCTime(const FILETIME& AFileTime) { return FileTimeToUTCTime(AFileTime.AsUInt64()); }

TUTCTime GetSystemTimeAsUTCTime();
// The current UTC time, never stepping back for system clock changes of up to 15 minutes: held,
// then running at 3/4 speed (less than 2 minutes behind) or half speed until the system time has
// caught up. Larger steps back are followed at once.
TUTCTime GetMonotonicUTCTime();

// The process clock: plain system time unless the monotonic clock is switched on.
using TGetUTCTimeFunc = TUTCTime (*)();
extern std::atomic<TGetUTCTimeFunc> GGetUTCTime;
inline TUTCTime GetUTCTime() { return GGetUTCTime.load(std::memory_order_relaxed)(); }
void UseMonotonicUTCTime(bool AValue);

// Raise EUTCTimeInvalidUTCTime / EUTCTimeInvalidFileTime on any failure.
FILETIME UTCTimeToLocalFileTime(TUTCTime AUTCTime);
TUTCTime LocalFileTimeToUTCTime(const FILETIME& ALocalFileTime);
double UTCTimeToDateTime(TUTCTime AUTCTime);
TUTCTime LocalDateTimeToUTCTime(double ADateTime);

// "(MIN)", "(MAX)", "(0)", else the local time as "yyyy.mm.dd. hh:nn:ss.zzz"; never raises.
std::string UTCTimeToString(TUTCTime AUTCTime);
// The local date and time in the locale's date and time formats, joined by one space.
std::string UTCTimeToLocalText(TUTCTime AUTCTime);

inline int64_t MilliSecondOfUTCTime(TUTCTime AUTCTime) { return AUTCTime % 1000; }
inline TUTCTime IncUTCTimeMilliSeconds(TUTCTime AUTCTime, int64_t AMilliSeconds) { return AUTCTime + AMilliSeconds; }
// The absolute difference (held at the highest value when it does not fit).
int64_t UTCMilliSecondsBetween(TUTCTime A, TUTCTime B);
inline int64_t UTCSecondsBetween(TUTCTime A, TUTCTime B) { return UTCMilliSecondsBetween(A, B) / 1000; }

// The table of daylight-saving changes of one rule record. Biases are milliseconds with
// UTC = local + bias. The table grows by whole years as lookups need them (1900..2100).
class TTimeZoneUTCBias {
public:
    // The rule record, and the year the table starts from.
    TTimeZoneUTCBias(const TIME_ZONE_INFORMATION& ATimeZone, int AYear);
    // Rebuilds the table for another record (tests, or a host that follows zone changes).
    void Reset(const TIME_ZONE_INFORMATION& ATimeZone, int AYear);

    int64_t GetTimeZoneUTCBias(TUTCTime AUTCTime);
    int64_t GetTimeZoneUTCBias(double ALocalDateTime);
    int64_t GetTimeZoneUTCBias(const FILETIME& ALocalFileTime);

    bool UsesDaylightSaving();
    int64_t UTCBias() const { return FUTCBias; }
    int64_t UTCStandardBias() const { return FUTCStandardBias; }
    int64_t UTCDayLightBias() const { return FUTCDayLightBias; }

private:
    template <class T>
    struct TSeries {
        std::vector<T> Future, Past;
    };
    struct TChange {
        TUTCTime UTC;
        int64_t LocalMs;  // local milliseconds since 1601
    };

    void Build(const TIME_ZONE_INFORMATION& ATimeZone, int AYear);
    TChange ChangeOf(const SYSTEMTIME& ARule, int AYear, int64_t ABiasBefore) const;
    TChange ToDaylight(int AYear) const;
    TChange ToStandard(int AYear) const;
    void Append(std::vector<TChange> AChanges, bool AFuture);
    void ExpandForward();
    void ExpandBackward();
    template <class T>
    int64_t Lookup(TSeries<T> TTimeZoneUTCBias::*ASeries, T AValue);

    std::mutex FLock;
    TIME_ZONE_INFORMATION FTimeZone;
    int64_t FUTCBias = 0;
    int64_t FUTCStandardBias = 0;
    int64_t FUTCDayLightBias = 0;
    TSeries<TUTCTime> FUTCTime;
    TSeries<double> FLocalTime;
    TSeries<int64_t> FLocalFileTime;
    int FFutureYear = 0;
    int FPastYear = 0;
};

// The process-wide table, built from the system's rule record on first use.
TTimeZoneUTCBias& TimeZoneUTCBias();
// Rebuilds the process-wide table from the rule record now in force (GetTimeZoneInformation).
void ReloadTimeZoneUTCBias();

}  // namespace kw
