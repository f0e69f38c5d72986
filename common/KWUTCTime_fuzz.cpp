// Any time-zone rule text, as the environment or a zone file's footer gives it: the rule is read,
// and the table of daylight-saving changes built from it answers for times far apart, both ways.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/KWUTCTime.h"
#include "platform/WinTimeZone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kw;
    if (size < 2) return 0;
    TIME_ZONE_INFORMATION tzi;
    if (!TimeZoneInformationFromRule(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), tzi)) return 0;
    const int year = 1900 + (data[0] | data[1] << 8) % 201;
    TTimeZoneUTCBias bias(tzi, year);
    bias.UsesDaylightSaving();
    // Midnight of 1 January of years before, at and after the first one, in UTC and local time;
    // years outside 1900..2100 raise their own error.
    for (int offset : {-150, -1, 0, 1, 150}) {
        if (year + offset < 1901 || year + offset > 2099) continue;
        const double local = double(offset) * 365.25 + (year - 1899) * 365.25;
        (void)bias.GetTimeZoneUTCBias(local);
        (void)bias.GetTimeZoneUTCBias(static_cast<TUTCTime>((local + 109205.0) * 86400000.0));
    }
    return 0;
}
