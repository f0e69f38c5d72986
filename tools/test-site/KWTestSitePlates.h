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

namespace kw::testing {

class TKWTestSite;

// Registers the procedures on every server of the site.
void RegisterPlateProcedures(TKWTestSite& ASite);

// The colour of the group of plate list AIndex (from 0), a colour enumeration value.
int32_t TestPlateGroupColour(size_t AIndex);

}  // namespace kw::testing
