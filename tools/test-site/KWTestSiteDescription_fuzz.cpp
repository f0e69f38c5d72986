// libFuzzer target over the simulated site's description: the input is a description in its
// JSON form (first non-blank byte '{') or in the data tree's stream form. A description is
// checked and read; one that is taken must give a JSON form that reads back to a description
// again and to the same JSON text. Nothing may crash, hang or leak; a refusal is an
// EKWTestSiteDescription (or EKWJson for text that is no JSON).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteJson.h"

using namespace kw;
using namespace kw::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t first = text.find_first_not_of(" \t\r\n");
    IKWDataPtr tree;
    try {
        tree = first != std::string::npos && text[first] == '{' ? JsonToKWData(text)
                                                                : CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    try {
        (void)KWDataToJson(tree);
    } catch (const EKWJson&) {
        // raw data and arrays have no JSON form
    }
    try {
        const TKWTestSiteDescription description = TKWTestSiteDescription::FromTree(tree, "fuzz");
        for (const TKWTestDevice& device : description.Devices)
            for (const TKWTestCamera& camera : device.Cameras) (void)description.FindCamera(camera.ID);
    } catch (const EKWTestSiteDescription&) {
        return 0;
    }
    const std::string json = SiteDescriptionToJson(tree);
    const IKWDataPtr again = JsonToKWData(json);
    (void)TKWTestSiteDescription::FromTree(again, "fuzz (again)");
    if (SiteDescriptionToJson(again) != json) std::abort();
    return 0;
}
