/*
 * Turns a rotation into one of eight prebuilt trees and reads it back from either form. Saving
 * just picks a tree from the shared caches, so a caller that changed one would change it for later
 * saves of that rotation too. Loading goes through ReadRotation and leaves the caches alone.
 */
#include "sdk/visual/overlay/KWCameraCommon.h"

#include <array>

#include "clientcommon/media/KWVideoFrame.h"  // the rotation's enumeration names
#include "sdk/visual/overlay/KWTreeItems.h"

namespace kw {

namespace {

constexpr int kRotations = 4;

struct TCaches {
    std::array<IKWDataPtr, kRotations> Config;
    std::array<IKWDataPtr, kRotations> Frame;
};

// The lambda runs once, on the first save: Config[1] becomes {"Rotation": {"Type": "rt90"}} and
// Frame[1] {"RotationType": "rt90"}.
const TCaches& Caches() {
    static const TCaches caches = [] {
        TCaches made;
        for (int r = 0; r < kRotations; ++r) {
            const auto rotation = static_cast<TKWRotationType>(r);
            made.Config[size_t(r)] = CreateKWData();
            made.Config[size_t(r)]->WriteKWData("Rotation")->WriteEnum("Type", rotation);
            made.Frame[size_t(r)] = CreateKWData();
            made.Frame[size_t(r)]->WriteEnum("RotationType", rotation);
        }
        return made;
    }();
    return caches;
}

// A value from outside the four (a cast of a stored number) still indexes the caches safely.
size_t Slot(TKWRotationType ARotation) {
    const int r = static_cast<int>(ARotation);
    return r >= 0 && r < kRotations ? size_t(r) : 0;
}

TKWRotationType ReadRotation(const IKWDataPtr& AData, std::string_view AName) {
    // A null tree, such as a missing "Rotation" gives, reads as rt0.
    if (!AData) return TKWRotationType::rt0;
    return AData->ReadEnumDef(AName, TKWRotationType::rt0);
}

}  // namespace

IKWDataPtr TKWCameraDisplaySettings::SaveToKWData() const { return Caches().Config[Slot(FRotationType)]; }

IKWDataPtr TKWCameraDisplaySettings::SaveToVideoFrame() const { return Caches().Frame[Slot(FRotationType)]; }

void TKWCameraDisplaySettings::LoadFromKWData(const IKWDataPtr& AData) {
    FRotationType = ReadRotation(ExistingSubTree(AData, "Rotation"), "Type");
}

void TKWCameraDisplaySettings::LoadFromVideoFrame(const IKWDataPtr& AData) {
    FRotationType = ReadRotation(AData, "RotationType");
}

}  // namespace kw
