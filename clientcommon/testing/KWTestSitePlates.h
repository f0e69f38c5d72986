#pragma once
// The plate-recognition side of a test site ("PlateRecogMgr"), starting from the plate lists of
// the site description: list n (from 1) is plate group n, named like the list, and each of its
// plates is an item {"LP" W, "GroupIndex" I, "Enabled" B, "Description" W}.
//
// "GetLicensePlateGroups" {"Items": {"GroupIndex", "GroupName", "GroupColor", "Description"}};
// "GetLicensePlateList" {"Items": {plate items}}; "AddLicensePlate" {"LicensePlateItem"} adds the
// item (replacing one of the same "LP" and "GroupIndex"); "DeleteLicensePlate" {"LP" [,
// "GroupIndex"]} removes the matching items; "SetLicensePlateGroup" stores a group of index 1 to
// 30 (other indexes are refused); "ManualEntrty" {"CameraID", "Plate"} records the plate as the
// camera's last one, which "GetLastPlate" {"CameraID"} answers as {"Plate", "PlateDetectTime"}
// (an empty tree for a camera without one).

namespace kw::testing {

class TKWTestSite;

// Registers the procedures on every server of the site.
void RegisterPlateProcedures(TKWTestSite& ASite);

}  // namespace kw::testing
