// libFuzzer target over an alarm event's detail tree in the data tree's stream form: every
// detector class with a parser makes its text of it for the speed and count codes and others,
// both plate parsers make the CSV form, and the plate groups are read from it and written back.
// Nothing may crash, hang, leak or raise.

#include <cstdint>
#include <vector>

#include "sdk/visual/analytics/KWEventInfoParsers.h"

using namespace kw;
using namespace kw::visual;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr info;
    try {
        info = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    InitEventInfoParsers();
    for (const char* name : {"AlarmDetectorLPR", "AlarmDetectorANPR", "AlarmDetectorIO", "AlarmDetectorSpeedAndCount",
                             "AlarmDetectorTraffic", "AlarmDetectorFaceTracker", "AlarmDetectorSiteState", "AlarmDetectorTripwire"})
        for (int32_t code : {0, 7, 10, 14, 17})
            (void)ReadEventInfoText(name, code, info);
    const TKWLicensePlateRecognitionEventInfoParser plate;
    const TKWLPReaderEventInfoParser reader;
    (void)plate.ParseToCSV(0, info);
    (void)reader.ParseToCSV(0, info);
    TKWLPRGroupDatas groups;
    groups.LoadFromKWData(info);
    IKWDataPtr saved;
    groups.SaveToKWData(saved);
    (void)GetArabianStandardPlateFormatFromCustomData(info);
    return 0;
}
