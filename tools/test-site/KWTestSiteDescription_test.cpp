/*
 * Checks the site description from its text to the replies built from it: the JSON and data-tree
 * forms must convert into each other without loss, faulty descriptions must be refused with the
 * file and key path, and the demo site must load with stable IDs and its privacy zone. The tests
 * put text into temporary files and load them through the public functions. Faulty inputs are made
 * by one text replacement in the demo JSON, so these tests depend on its exact wording and layout.
 * The last test follows a zone on into the camera list that clients receive.
 */
#include "tools/test-site/KWTestSiteDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "tools/test-site/KWTestSiteDevices.h"
#include "tools/test-site/KWTestSiteJson.h"

using namespace kw;
using namespace kw::testing;

namespace {

// A file in the temporary directory, removed at the end of the test.
struct TTempFile {
    std::string Name;
    // mkstemp fills in the X's with a unique stem and creates that file, which is closed and
    // removed at once. The file that stays is the stem plus ASuffix, and Name holds its path.
    explicit TTempFile(const std::string& AContent, const std::string& ASuffix = ".json") {
        char pattern[] = "/tmp/kw-site-XXXXXX";
        const int fd = mkstemp(pattern);
        close(fd);
        std::remove(pattern);
        Name = std::string(pattern) + ASuffix;
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // disk before a test opens the file. Binary mode keeps the bytes as given, which the tests
        // with stray bytes need.
        std::ofstream(Name, std::ios::binary) << AContent;
    }
    ~TTempFile() { std::remove(Name.c_str()); }
};

// Replaces the first occurrence only, so AFrom must be long enough to hit the intended place. A
// text that is not found fails the test, which shows that the demo JSON and a case have drifted
// apart, rather than letting an unchanged description pass through.
std::string Replace(std::string AText, const std::string& AFrom, const std::string& ATo) {
    const size_t at = AText.find(AFrom);
    EXPECT_NE(at, std::string::npos) << AFrom;
    if (at != std::string::npos) AText.replace(at, AFrom.size(), ATo);
    return AText;
}

// Written in the JSON writer's own layout, so that "unchanged" can be compared as text. It holds
// every value kind: nested lists, an empty list, escapes, a character beyond the BMP, negative,
// large and fractional numbers.
const char* const cCanonical = R"({
  "SiteName": "Quote \" backslash \\ tab \t new line \n caf\u00e9 \ud83d\ude00",
  "SiteID": "{0B5C0B6E-2D34-4E4C-9A9E-3C1B7F1E5A01}",
  "Servers": [
    {
      "Name": "One",
      "Port": 0
    }
  ],
  "Roles": [],
  "Devices": [
    {
      "Name": "Encoder",
      "Cameras": [
        {
          "Name": "Cam",
          "Video": {
            "Width": 640,
            "Height": 480,
            "FrameRate": 25,
            "Codec": "MPEG4",
            "GOP": 12
          }
        }
      ],
      "Inputs": []
    }
  ],
  "PlateLists": [
    {
      "Name": "Staff",
      "Plates": [
        "A1",
        "B2"
      ]
    }
  ]
}
)";

TEST(TKWTestSiteDescriptionTest, JsonRoundTripsThroughTheDataTreeFileFormUnchanged) {
    // The JSON form keeps \u escapes as characters; the writer writes them as UTF-8.
    const std::string written = Replace(cCanonical, "caf\\u00e9 \\ud83d\\ude00", "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // Both spellings must end as the same text: the escaped input and the UTF-8 input differ only
    // before loading.
    for (const std::string& text : {std::string(cCanonical), written}) {
        TTempFile json(text);
        // cCanonical names no users, so it is loaded as a checked tree; LoadFromFile would ask for
        // at least one.
        IKWDataPtr tree = LoadSiteDescriptionTree(json.Name);
        // The empty file only provides a path and its removal; SaveToFile then writes the tree
        // into it.
        TTempFile kwd("", ".kwd");
        tree->SaveToFile(kwd.Name);
        IKWDataPtr back = LoadSiteDescriptionTree(kwd.Name);
        // Compared as text, so a changed key order, a lost empty list such as "Roles", or a number
        // that changed its kind would show up here.
        EXPECT_EQ(SiteDescriptionToJson(back), written);
    }
    // Types a tree author uses beside those of JSON still convert.
    IKWDataPtr tree = JsonToKWData(cCanonical);
    // Puts a real GUID value where JSON had left a text. Validation must take both, and the JSON
    // form must still be the same characters.
    tree->WriteGUID("SiteID", TGUID::Parse("{0B5C0B6E-2D34-4E4C-9A9E-3C1B7F1E5A01}"));
    EXPECT_NO_THROW(ValidateSiteDescription(tree, "x"));
    EXPECT_EQ(SiteDescriptionToJson(tree), written);

    // Numbers: Int32, Int64 beyond it, doubles stay doubles.
    IKWDataPtr numbers = JsonToKWData(R"({"a": -2147483648, "b": 2147483648, "c": 0.5, "d": 1e3, "e": [true, false]})");
    // -2147483648 is the lowest value of 32 bits and stays dtInteger; 2147483648 is one above the
    // highest, 2147483647, and so becomes dtInt64.
    EXPECT_EQ(numbers->GetDataTypeByName("a"), dtInteger);
    EXPECT_EQ(numbers->GetDataTypeByName("b"), dtInt64);
    EXPECT_EQ(numbers->GetDataTypeByName("c"), dtDouble);
    // The tree goes through its byte form first, so the types must survive that too. 1e3 comes out
    // as 1000.0: the fraction keeps it a double when the text is read again.
    EXPECT_EQ(KWDataToJson(CreateKWDataFromBytes(numbers->SaveToBytes())),
              "{\n  \"a\": -2147483648,\n  \"b\": 2147483648,\n  \"c\": 0.5,\n  \"d\": 1000.0,\n  \"e\": [\n    true,\n    false\n  ]\n}\n");
}

// N mask points, each followed by a comma.
std::string ManyPoints(int AN) {
    // X wraps at 16384 and so stays in 0..16383, inside the permitted 0..16384. The number of
    // points is then the only fault in the case that uses them.
    std::string points;
    for (int i = 0; i < AN; ++i) points += "{\"X\": " + std::to_string(i % 16384) + ", \"Y\": 1}, ";
    return points;
}

TEST(TKWTestSiteDescriptionTest, RefusesFaultsNamingTheKeyAndTheFile) {
    // Faults are cut into a description that is valid otherwise, so the message expected is that
    // of the one changed place. Indexes in the key paths count from 0: "Devices[1].Cameras[1]" is
    // the second camera of the second device.
    const std::string good = DefaultSiteJson();
    // Text is the whole faulty description, Expected a part of the message. The file name is left
    // out because it is known only once the temporary file exists.
    struct {
        std::string Text;
        std::string Expected;
    } cases[] = {
        {Replace(good, "{\"Name\": \"Server 2\"}", "{\"Nmae\": \"Server 2\"}"), "key \"Servers[1].Nmae\": unknown key"},
        {Replace(good, "\"SiteName\": \"Demo site\",", ""), "key \"SiteName\": missing required key"},
        {Replace(good, "\"Width\": 1920", "\"Width\": \"1920\""), "key \"Devices[0].Cameras[0].Video.Width\": must be an integer, not Text"},
        {Replace(good, "\"Width\": 1920", "\"Width\": 1921"), "key \"Devices[0].Cameras[0].Video.Width\": must be even"},
        {Replace(good, "\"FrameRate\": 10", "\"FrameRate\": 0"), "key \"Devices[1].Cameras[1].Video.FrameRate\": 0 is outside 1..60"},
        {Replace(good, "\"Codec\": \"HEVC\"", "\"Codec\": \"VP9\""), "key \"Devices[1].Cameras[0].Video.Codec\": \"VP9\" is not one of"},
        {Replace(good, "\"Codec\": \"KWMJPEG\"", "\"Codec\": \"KWMJPEG\", \"BFrames\": 1"),
         "key \"Devices[1].Cameras[1].Video.BFrames\": needs H264 or HEVC"},
        // As many B-frames in a row as the encoders allow, no more.
        {Replace(good, "\"Codec\": \"HEVC\"", "\"Codec\": \"HEVC\", \"BFrames\": 17"),
         "key \"Devices[1].Cameras[0].Video.BFrames\": 17 is outside 0..16"},
        {Replace(good, "\"Codec\": \"HEVC\"", "\"Codec\": \"HEVC\", \"Profile\": \"High\""),
         "key \"Devices[1].Cameras[0].Video.Profile\": needs H264"},
        // A plate the scene can draw: capitals and digits, single separators between them.
        {Replace(good, "\"MX 2584\"", "\"MX  2584\""), "key \"Devices[3].Cameras[0].Video.Plates[1]\": a plate is 1 to 10 capital"},
        {Replace(good, "\"MX 2584\"", "\"mx-2584\""), "key \"Devices[3].Cameras[0].Video.Plates[1]\": a plate is 1 to 10 capital"},
        {Replace(good, "\"MX 2584\"", "\"MX25841234567\""), "key \"Devices[3].Cameras[0].Video.Plates[1]\": a plate is 1 to 10 capital"},
        {Replace(good, "\"Role\": \"Operators\"", "\"Role\": \"Admins\""), "key \"Users[0].Role\": no role is named \"Admins\""},
        {Replace(good, "\"Lobby\", \"Yard\"", "\"Lobby\", \"Garage\""), "key \"Views[0].Cameras[2]\": no camera is named \"Garage\""},
        {Replace(good, "\"Server\": 1,", "\"Server\": 2,"), "key \"Devices[1].Server\": there is no server 2"},
        {Replace(good, "\"Servers\": [", "\"Servers\": {\"x\": 1}, \"Old\": ["), "key \"Servers\": must be a list of objects, not an object"},
        {Replace(good, "\"Plates\": [\"AB123CD\"", "\"Plates\": [7"), "key \"PlateLists[0].Plates[0]\": must be a text, not Integer"},
        {Replace(good, "\"SiteName\": \"Demo site\",", "\"SiteName\": \"Demo site\", \"SiteName\": \"Twice\","),
         "JSON line 2, column 38: key \"SiteName\" given twice"},
        {Replace(good, "\"Servers\": [", "\"Servers\": [,"), "JSON line 4, column 15, key \"Servers[0]\": a value expected"},
        // More points than a tree's list can hold: the key of the list, not the tree's own words.
        {Replace(good, "{\"X\": 8192, \"Y\": 0}, ", ManyPoints(200000)),
         "key \"Devices[1].Cameras[1].PrivacyZones[0].Masks[0].Points[131072]\": a list holds at most 131072 items"},
        // Names are UTF-8 text: a stray byte, a truncated sequence, an overlong form, a surrogate.
        {Replace(good, "\"Name\": \"Lobby\"", "\"Name\": \"Lob\xFF\""), "key \"Devices[0].Cameras[1].Name\": a string of invalid UTF-8"},
        {Replace(good, "\"Name\": \"Lobby\"", "\"Name\": \"Lobby\xC3\""), "key \"Devices[0].Cameras[1].Name\": a string of invalid UTF-8"},
        {Replace(good, "\"SiteName\": \"Demo site\"", "\"SiteName\": \"Demo \xC0\xAF\""), "key \"SiteName\": a string of invalid UTF-8"},
        {Replace(good, "\"Lobby\", \"Yard\"", "\"Lobby\", \"\xED\xA0\x80\""), "key \"Views[0].Cameras[2]\": a string of invalid UTF-8"},
        // A right the rights table does not have (the live right is "View/Monitoring").
        {Replace(good, "\"AllAccess/CameraMgr/View\"", "\"AllAccess/CameraMgr/View/Live\""),
         "key \"Roles[1].Rights[1]\": \"AllAccess/CameraMgr/View/Live\" is no right of the site's rights table"},
        {Replace(good, "\"SeeThrough\": [\"demo\"]", "\"SeeThrough\": [\"nobody\"]"),
         "key \"Devices[1].Cameras[1].PrivacyZones[0].SeeThrough[0]\": no user is named \"nobody\""},
        {Replace(good, "{\"X\": 8192, \"Y\": 0}, {\"X\": 8192, \"Y\": 6144}, ", ""),
         "key \"Devices[1].Cameras[1].PrivacyZones[0].Masks[0].Points\": a mask has at least three points"},
        {Replace(good, "{\"X\": 8192, \"Y\": 0}", "{\"X\": 16385, \"Y\": 0}"),
         "key \"Devices[1].Cameras[1].PrivacyZones[0].Masks[0].Points[1].X\": 16385 is outside 0..16384"},
    };
    // The file goes through LoadFromFile, so faults of the JSON text and faults of the description
    // must both arrive as EKWTestSiteDescription; another exception type would escape this loop
    // and fail the test.
    for (const auto& c : cases) {
        TTempFile file(c.Text);
        try {
            TKWTestSiteDescription::LoadFromFile(file.Name);
            ADD_FAILURE() << "accepted: " << c.Expected;
        } catch (const EKWTestSiteDescription& e) {
            const std::string message = e.what();
            // rfind with position 0 can match only at the start, so this asks for the message to
            // begin with the file name and not merely to contain it.
            EXPECT_EQ(message.rfind(file.Name + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
        }
    }
    // A data-tree file that is not one, and a file that is missing.
    TTempFile broken("\x01\x02garbage", ".kwd");
    // The first byte is not '{', so the content is taken for the data-tree form, and its read
    // error must be turned into EKWTestSiteDescription as well.
    EXPECT_THROW(TKWTestSiteDescription::LoadFromFile(broken.Name), EKWTestSiteDescription);
    EXPECT_THROW(TKWTestSiteDescription::LoadFromFile("/nonexistent/site.json"), EKWTestSiteDescription);
}

TEST(TKWTestSiteDescriptionTest, DemoSiteAndStableIDs) {
    TKWTestSiteDescription site = TKWTestSiteDescription::Default();
    ASSERT_EQ(site.Servers.size(), 2u);
    std::vector<std::string> cameras;
    // A set drops duplicates, so its final size proves that the IDs differ: the site and 2
    // servers, 4 devices, 5 cameras, and 2 inputs with 2 outputs make 16. Two objects sharing an
    // ID would give 15 or less.
    std::set<TGUID> ids{site.SiteID, site.Servers[0].ID, site.Servers[1].ID};
    for (const auto& device : site.Devices) {
        ids.insert(device.ID);
        for (const auto& c : device.Cameras) {
            cameras.push_back(c.Video.Codec + " " + std::to_string(c.Video.Width) + "x" + std::to_string(c.Video.Height));
            ids.insert(c.ID);
        }
        for (const auto& p : device.Inputs) ids.insert(p.ID);
        for (const auto& p : device.Outputs) ids.insert(p.ID);
    }
    EXPECT_EQ(cameras, (std::vector<std::string>{"H264 1920x1080", "H264 1280x720", "HEVC 1280x720", "KWMJPEG 640x480", "H264 1280x720"}));
    EXPECT_EQ(site.Devices[3].Cameras[0].Video.Plates, (std::vector<std::string>{"KP 4739", "MX 2584", "HT 3952"}));
    EXPECT_EQ(site.Devices[2].Inputs.size(), 2u);
    EXPECT_EQ(site.Devices[2].Outputs.size(), 2u);
    ASSERT_EQ(site.Devices[2].AudioSources.size(), 1u);
    EXPECT_EQ(site.Devices[2].AudioSources[0].Codec, "G711U");
    ASSERT_EQ(site.Users.size(), 2u);
    EXPECT_EQ(site.Users[0].LoginName, "demo");
    EXPECT_EQ(site.Users[1].LoginName, "guard");
    // Every derived ID differs from the others, and the same description gives the same IDs again.
    EXPECT_EQ(ids.size(), 3u + 4u + 5u + 4u);
    // Default() reads the description anew, so equal IDs mean that they come from the description
    // and not from chance.
    EXPECT_EQ(TKWTestSiteDescription::Default().Devices[1].Cameras[0].ID, site.Devices[1].Cameras[0].ID);
    EXPECT_EQ(site.FindCamera(site.Devices[1].Cameras[1].ID)->Name, "Gate");

    // What "--print-default" prints loads back from a file as the same site, IDs and all.
    TTempFile printed(DefaultSiteJson());
    const TKWTestSiteDescription loaded = TKWTestSiteDescription::LoadFromFile(printed.Name);
    // Flattens the fields that matter here into one text, so that two sites compare with a single
    // check. A field left out of it, such as a port or a password, is not compared.
    const auto tree = [](const TKWTestSiteDescription& ASite) {
        std::string out = ASite.SiteID.ToString() + ASite.SiteName;
        for (const auto& s : ASite.Servers) out += s.ID.ToString() + s.Name;
        for (const auto& u : ASite.Users) out += u.ID.ToString() + u.LoginName + u.Role;
        for (const auto& d : ASite.Devices) {
            out += d.ID.ToString() + d.Name;
            for (const auto& c : d.Cameras) out += c.ID.ToString() + c.Name + c.Video.Codec + (c.PTZ ? "P" : "");
        }
        return out;
    };
    EXPECT_EQ(tree(loaded), tree(site));
}

// A zone goes out in the camera list in virtual units under its ID; the roles of the users who may
// see through it get its right, and no other role does.
TEST(TKWTestSiteDescriptionTest, PrivacyZonesGiveTheCameraListAndTheRoles) {
    const TKWTestSiteDescription site = TKWTestSiteDescription::Default();
    const TKWTestCamera& gate = site.Devices[1].Cameras[1];
    ASSERT_EQ(gate.PrivacyZones.size(), 1u);
    const TKWTestPrivacyZone& zone = gate.PrivacyZones[0];
    EXPECT_EQ(zone.Name, "Keypad");
    ASSERT_EQ(zone.Masks.size(), 1u);
    ASSERT_EQ(zone.Masks[0].size(), 4u);
    // Point 2 is the corner opposite the origin. On this 640x480 camera 8192 of 16384 units is x =
    // 320, and 6144 units, counted by the width too, is y = 240: the middle of the picture.
    EXPECT_EQ(zone.Masks[0][2].X, 8192);
    EXPECT_EQ(zone.Masks[0][2].Y, 6144);
    const std::string right = PrivacyZoneRight(gate.ID, zone.ID);
    EXPECT_EQ(right, "AllAccess/CameraMgr/AccessPrivacyZones/" + gate.ID.ToString() + "/" + zone.ID.ToString());
    // Looks for the zone's own right as a literal entry. A role with "AllAccess" alone would not
    // pass, so this shows that loading added the right to the role of the user in SeeThrough. An
    // unknown role name gives false.
    auto holds = [&](const std::string& ARole) {
        for (const auto& r : site.Roles)
            if (r.Name == ARole) return std::find(r.Rights.begin(), r.Rights.end(), right) != r.Rights.end();
        return false;
    };
    EXPECT_TRUE(holds("Operators"));
    EXPECT_FALSE(holds("Guards"));

    // The demo devices refer to servers 0 and 1, so two IDs are passed. Random ones do, as nothing
    // below looks at them.
    IKWDataPtr list = TestSiteCameraList(site, {TGUID::NewGuid(), TGUID::NewGuid()});
    IKWDataPtr zones;
    // Cameras without zones must still carry an empty "Zones" tree, so a reader can walk down the
    // same path for each camera.
    for (const IKWDataPtr& camera : list->ReadKWData("Cameras")->ReadKWDatas())
        if (camera->ReadGUID("CameraID", TGUID{}) == gate.ID)
            zones = camera->ReadKWData("Config")->ReadKWData("PrivacyZones")->ReadKWData("Zones");
        else
            EXPECT_EQ(camera->ReadKWData("Config")->ReadKWData("PrivacyZones")->ReadKWData("Zones")->GetCount(), 0);
    // Stays null when the list has no camera with the ID of "Gate", so this check must come before
    // zones is used.
    ASSERT_TRUE(zones);
    ASSERT_EQ(zones->GetCount(), 1);
    // The zone's ID is the name of its entry and not a value inside it.
    EXPECT_EQ(zones->GetName(0), zone.ID.ToString());
    IKWDataPtr points = zones->ReadKWData(0)->ReadKWData("Masks")->ReadKWData(0);
    ASSERT_EQ(points->GetCount(), 4);
    // The default -1 lies outside the units' range, so a missing coordinate cannot pass for a real
    // one.
    EXPECT_EQ(points->ReadKWData(2)->ReadInteger("X", -1), 8192);
    EXPECT_EQ(points->ReadKWData(2)->ReadInteger("Y", -1), 6144);
}

}  // namespace
