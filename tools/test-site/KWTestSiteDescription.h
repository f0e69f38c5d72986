#pragma once
// The description of a whole simulated site: servers, roles and users, devices with their
// cameras, inputs, outputs and audio sources, alarm objects, views, monitor modules and plate
// lists, and for every camera the video its simulated source makes.
//
// A description is a data tree, kept either in the data-tree file form or in a JSON form beside
// it (KWTestSiteJson.h); both convert into each other unchanged. Loading is strict: an unknown
// key, a missing required key, a value of the wrong type or a value out of range is refused
// with EKWTestSiteDescription naming the file and the key path ("Devices[0].Cameras[1].Video.Codec").
//
// Keys (R: required; every list holds objects unless it says texts):
//   SiteName R text, SiteID guid, Description text
//   Servers R list: Name R text, ID guid, Port int (0: any free port; no two servers share one)
//   Roles list: Name R text, ID guid, Rights list of texts (right IDs; default "AllAccess")
//   Users list (at least one in a file): LoginName R text, Password R text, DisplayName text,
//     Role text (a role's Name; default the first role)
//   Devices list: Name R text, ID guid, Server int (index into Servers, default 0), Model text,
//     Cameras list: Name R text, ID guid, PTZ bool (the pan-tilt-zoom feature), Video: Width R
//       int, Height R int, FrameRate R int,
//       Codec R text ("H264", "HEVC", "MPEG4", "MJPEG" (JPEG by libavcodec behind the frame
//       header), "KWMJPEG" (the own format-3 encoder)), GOP int (frames, default the frame
//       rate), Pattern text ("Bars", "Gradient" or "Still": bars that stand, as
//       a fixed camera's background does; default "Bars"), LoopSeconds int (default 10),
//       BFrames int (0..16: B-frames between the reference pictures, H264 and HEVC; default 0),
//       Profile text (H264: "Baseline", "Main" or "High"; default the encoder's choice),
//       Plates list of texts (a plate camera: its scene drives these plates past it in turn, and
//       its analytics is the plate reader; IsTestPlateText)
//       PrivacyZones list: Name R text, ID guid, Masks R list: Points R list: X R int, Y R int
//         (virtual units 0..16384: 16384 is the picture's width, and Y counts in units of the
//         width too), SeeThrough list of texts (login names of Users: their roles get the zone's
//         right "AllAccess/CameraMgr/AccessPrivacyZones/{camera}/{zone}"; a role holding
//         "AllAccess" sees through every zone, as on a real server)
//     Inputs, Outputs list: Name R text, ID guid
//     AudioSources list: Name R text, ID guid, Codec text ("G711U"), SampleRate int (8000)
//   AlarmObjects list: Name R text, ID guid, Class R text, Camera text (a detector's camera, by
//     name; without one a detector is the system's)
//   Views list: Name R text, ID guid, Cameras list of texts (camera names)
//   MonitorModules list: Name R text, ID guid, Monitors int (default 1)
//   PlateLists list: Name R text, ID guid, Plates list of texts
//   Clips list: Name R text, ID guid, Cameras list of texts, MinutesAgo int (start before the
//     site's start, default 60), Seconds int (length, default 60)
//   ILVPresets list: Name R text, ID guid, AlwaysVisible list of texts (camera names)
// An object without an ID gets one derived from the site name and its key path, so that a
// site restarted from the same description keeps its IDs.

#include <string>
#include <utility>
#include <vector>

#include "common/KWData.h"

namespace kw::testing {

KW_DECLARE_EXCEPTION(EKWTestSiteDescription, Exception);

struct TKWTestVideoSource {
    int32_t Width = 0, Height = 0, FrameRate = 0, GOP = 0, LoopSeconds = 10;
    std::string Codec, Pattern = "Bars";
    int32_t BFrames = 0;
    std::string Profile = std::string();
    std::vector<std::string> Plates = {};  // the plates the scene drives past; none: the shapes
};

// A plate text a scene can draw: 1 to 10 capital letters and digits, with single spaces or
// dashes between them.
bool IsTestPlateText(const std::string& AText);
struct TKWTestNamed {
    TGUID ID;
    std::string Name;
};
struct TKWTestPoint {
    int32_t X = 0, Y = 0;
};
struct TKWTestPrivacyZone : TKWTestNamed {
    std::vector<std::vector<TKWTestPoint>> Masks;  // polygons in virtual units
    std::vector<std::string> SeeThrough;           // login names
};
struct TKWTestCamera : TKWTestNamed {
    TKWTestVideoSource Video;
    bool PTZ = false;  // the camera lists the pan-tilt-zoom feature
    std::vector<TKWTestPrivacyZone> PrivacyZones;
};
struct TKWTestAudioSource : TKWTestNamed {
    std::string Codec = "G711U";
    int32_t SampleRate = 8000;
    // Kept by the site at run time ("SetAudioSources"); not keys of the description.
    bool Enabled = true;
    bool CamerasAssigned = false;  // false: the device's first camera
    std::vector<TGUID> AssignedCameras;
};
struct TKWTestDevice : TKWTestNamed {
    int32_t Server = 0;
    std::string Model;
    std::vector<TKWTestCamera> Cameras;
    std::vector<TKWTestNamed> Inputs, Outputs;
    std::vector<TKWTestAudioSource> AudioSources;
};
struct TKWTestServer : TKWTestNamed {
    int32_t Port = 0;
};
struct TKWTestRole : TKWTestNamed {
    std::vector<std::string> Rights;
};
struct TKWTestUser {
    TGUID ID;
    std::string LoginName, Password, DisplayName, Role;
};
struct TKWTestAlarmObject : TKWTestNamed {
    TKWTestAlarmObject() = default;
    // {{ID, Name}, Class} as code writes an object, the camera optional.
    TKWTestAlarmObject(TKWTestNamed ANamed, std::string AClass, std::string ACamera = {})
        : TKWTestNamed(std::move(ANamed)), Class(std::move(AClass)), Camera(std::move(ACamera)) {}
    std::string Class;
    std::string Camera;  // a detector's camera (its name); empty: a detector of the system
};
struct TKWTestView : TKWTestNamed {
    std::vector<std::string> Cameras;
};
struct TKWTestMonitorModule : TKWTestNamed {
    int32_t Monitors = 1;
};
struct TKWTestPlateList : TKWTestNamed {
    std::vector<std::string> Plates;
};
struct TKWTestClip : TKWTestNamed {
    std::vector<std::string> Cameras;
    int32_t MinutesAgo = 60, Seconds = 60;
};
struct TKWTestILVPreset : TKWTestNamed {
    std::vector<std::string> AlwaysVisible;
};

struct TKWTestSiteDescription {
    TGUID SiteID;
    std::string SiteName, Description;
    std::vector<TKWTestServer> Servers;
    std::vector<TKWTestRole> Roles;
    std::vector<TKWTestUser> Users;
    std::vector<TKWTestDevice> Devices;
    std::vector<TKWTestAlarmObject> AlarmObjects;
    std::vector<TKWTestView> Views;
    std::vector<TKWTestMonitorModule> MonitorModules;
    std::vector<TKWTestPlateList> PlateLists;
    std::vector<TKWTestClip> Clips;
    std::vector<TKWTestILVPreset> ILVPresets;

    // Checks ATree and reads it; ASource names the file in messages.
    static TKWTestSiteDescription FromTree(const IKWDataPtr& ATree, const std::string& ASource);
    // A JSON file when its first non-blank byte is '{', else the data-tree file form. A file
    // describes a site to serve, so it must name at least one user.
    static TKWTestSiteDescription LoadFromFile(const std::string& AFileName);
    // The built-in demo site (DefaultSiteJson).
    static TKWTestSiteDescription Default();

    const TKWTestCamera* FindCamera(const TGUID& ACameraID) const;
};

// The demo site: 2 servers, 5 cameras (H.264 1080p, H.264 720p, HEVC 720p, own MJPEG 640x480, and
// the plate camera "Barrier", H.264 720p at 8 frames a second, whose cars bring the plates
// "KP 4739", "MX 2584" and "HT 3952", the first and the last on the plate list "Staff"),
// an IO device with 2 inputs and 2 outputs, a G.711 u-law audio source, the user "demo" (role
// "Operators": every right) and the user "guard" (role "Guards": cameras, playback and export
// only). The camera "Gate" has the privacy zone "Keypad" (its top left quarter) that only "demo"
// sees through: "guard" gets its pictures masked.
const char* DefaultSiteJson();

// The right that lets a role see through a camera's privacy zone.
std::string PrivacyZoneRight(const TGUID& ACameraID, const TGUID& AZoneID);

// The tree of a description file in either form, checked; raises EKWTestSiteDescription.
IKWDataPtr LoadSiteDescriptionTree(const std::string& AFileName);
// Refuses a tree that is not a valid description (ASource names the file in the message).
void ValidateSiteDescription(const IKWDataPtr& ATree, const std::string& ASource);
// The JSON form of a description tree (empty lists stay lists).
std::string SiteDescriptionToJson(const IKWDataPtr& ATree);

}  // namespace kw::testing
