#pragma once
// The plate-recognition side of a test site ("PlateRecogMgr"), starting from the plate lists of
// the site description: list n (from 1) is plate group n, named like the list, and each of its
// plates is an item {"LP" W, "GroupIndex" I, "Enabled" B, "Description" W}.
//
// "GetLicensePlateGroups" {"Items": {"GroupIndex", "GroupName", "GroupColor", "Description"}}, the
// colour a colour enumeration value (lists from the description in turn red, green, blue, yellow,
// black, white); "GetLicensePlateList" {"Items": {plate items}}; "AddLicensePlate"
// {"LicensePlateItem"} adds the item (replacing one of the same "LP" and "GroupIndex");
// "DeleteLicensePlate" {"NumberPlateItem": {"LP" [, "FontColor", "BackColor"] [, "GroupIndex"]}}
// (or those keys bare) removes the items of that plate, narrowed by the colours and the group
// given; a plate travels as text or as the UTF-8 bytes in an 8-bit string; "SetLicensePlateGroup" stores a group of index 1 to
// 30 (other indexes are refused); "ManualEntrty" {"CameraID", "Plate"} records the plate as the
// camera's last one, which "GetLastPlate" {"CameraID"} answers as {"Plate", "PlateDetectTime"}
// (an empty tree for a camera without one).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/KWData.h"
#include "common/KWUTCTime.h"

namespace kw::testing {

class TKWTestSite;

// The plate lists as they stand: the description's at the start, then as clients change them
// over the wire. May be read on any thread.
class TKWTestSitePlates {
public:
    // The lowest group (from 1) with an enabled item of the plate, compared by its characters
    // whatever separators (' ', '-') either writes, and that group's colour; 0 when none has it.
    int32_t GroupOf(const std::string& APlate, int32_t& AColour) const;

private:
    friend std::shared_ptr<TKWTestSitePlates> RegisterPlateProcedures(TKWTestSite& ASite);
    mutable std::mutex FLock;
    std::vector<IKWDataPtr> FGroups;
    std::vector<IKWDataPtr> FPlates;
    std::map<TGUID, std::pair<std::string, TUTCTime>> FLastPlates;
};

// Registers the procedures on every server of the site; they answer from and change the plates
// returned, which start as the site's description has them.
std::shared_ptr<TKWTestSitePlates> RegisterPlateProcedures(TKWTestSite& ASite);

// The colour of the group of plate list AIndex (from 0), a colour enumeration value.
int32_t TestPlateGroupColour(size_t AIndex);

}  // namespace kw::testing
