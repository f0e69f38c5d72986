/*
 * Turns a description of a simulated site, written as JSON or as a serialized data tree, into the
 * structs a test server is built from. Work runs in two passes: the field tables drive a generic
 * check of keys, types and ranges, then FromTree reads the checked tree, fills in defaults and
 * tests what one table row can't express, such as names that refer to other items. The typed
 * readers do no checking of their own, so validation has to come first. A refusal in either pass
 * is thrown as EKWTestSiteDescription with the source and the key path. Items without an ID get
 * one derived from the site name and their position, so the same description yields the same IDs
 * on each load.
 */
#include "tools/test-site/KWTestSiteDescription.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "common/crypto/KWCrypto.h"
#include "tools/test-site/KWTestSiteJson.h"
#include "tools/test-site/KWTestSiteRights.h"

namespace kw::testing {

namespace {

// Object is one nested tree of named items, List a tree of unnamed objects, TextList a tree of
// unnamed texts. Each kind has its own branch in ValidateValue and its own wording in KindName, so
// a new kind needs both.
enum class TKind { Bool, Int, Text, Guid, Object, List, TextList };

// One row of a schema table: a key that may appear in an object, and what its value must look
// like. A key without a row is refused, so a new setting needs a row here as well as a read in
// FromTree.
struct TField {
    const char* Name;
    TKind Kind;
    // For a Text this also forbids the empty string. For a List it only demands the key:
    // "Servers": [] passes the tables and is refused later, in FromTree.
    bool Required = false;
    // The table for the nested object, or for each item of a List. It is dereferenced without a
    // null test, so Object and List rows must set it. It points at a namespace-scope table and
    // owns nothing.
    const std::vector<TField>* Sub = nullptr;
    // Both ends are included. The default 0..0 lets only 0 through, so an Int row has to state its
    // range.
    int32_t Min = 0, Max = 0;                // for Int
    std::vector<std::string> Allowed = {};  // for Text; empty: any
};

const std::vector<TField> cNamed = {{"Name", TKind::Text, true}, {"ID", TKind::Guid}};
// Checks each value by itself. Rules that tie two values together, such as Profile needing H264,
// and the even width and height are tested in FromTree.
const std::vector<TField> cVideo = {
    {"Width", TKind::Int, true, nullptr, 16, 4096},
    {"Height", TKind::Int, true, nullptr, 16, 4096},
    {"FrameRate", TKind::Int, true, nullptr, 1, 60},
    {"Codec", TKind::Text, true, nullptr, 0, 0, {"H264", "HEVC", "MPEG4", "MJPEG", "KWMJPEG"}},
    {"GOP", TKind::Int, false, nullptr, 1, 600},
    {"Pattern", TKind::Text, false, nullptr, 0, 0, {"Bars", "Gradient", "Still"}},
    {"LoopSeconds", TKind::Int, false, nullptr, 1, 60},
    {"BFrames", TKind::Int, false, nullptr, 0, 16},
    {"Profile", TKind::Text, false, nullptr, 0, 0, {"Baseline", "Main", "High"}},
    {"Plates", TKind::TextList},
};
// Inner tables stand above the tables that take their address, so the order from here down to
// cSite matters.
const std::vector<TField> cPoint = {{"X", TKind::Int, true, nullptr, 0, 16384}, {"Y", TKind::Int, true, nullptr, 0, 16384}};
// The minimum of three points per mask isn't expressible in a row; FromTree counts them.
const std::vector<TField> cMask = {{"Points", TKind::List, true, &cPoint}};
const std::vector<TField> cZone = {
    {"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"Masks", TKind::List, true, &cMask}, {"SeeThrough", TKind::TextList}};
const std::vector<TField> cCamera = {{"Name", TKind::Text, true},
                                     {"ID", TKind::Guid},
                                     {"Video", TKind::Object, true, &cVideo},
                                     {"PTZ", TKind::Bool},
                                     {"PrivacyZones", TKind::List, false, &cZone}};
// One allowed codec and the range 8000..8000 mean that these two keys can be left out or given
// with exactly the values FromTree would default to.
const std::vector<TField> cAudio = {
    {"Name", TKind::Text, true},
    {"ID", TKind::Guid},
    {"Codec", TKind::Text, false, nullptr, 0, 0, {"G711U"}},
    {"SampleRate", TKind::Int, false, nullptr, 8000, 8000},
};
// Server is an index into the site's Servers list, not a name. The range here only bounds it;
// FromTree compares it with the real number of servers.
const std::vector<TField> cDevice = {
    {"Name", TKind::Text, true},
    {"ID", TKind::Guid},
    {"Server", TKind::Int, false, nullptr, 0, 255},
    {"Model", TKind::Text},
    {"Cameras", TKind::List, false, &cCamera},
    {"Inputs", TKind::List, false, &cNamed},
    {"Outputs", TKind::List, false, &cNamed},
    {"AudioSources", TKind::List, false, &cAudio},
};
const std::vector<TField> cServer = {{"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"Port", TKind::Int, false, nullptr, 0, 65535}};
const std::vector<TField> cRole = {{"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"Rights", TKind::TextList}};
const std::vector<TField> cUser = {
    {"LoginName", TKind::Text, true}, {"Password", TKind::Text, true}, {"ID", TKind::Guid},
    {"DisplayName", TKind::Text},     {"Role", TKind::Text},
};
const std::vector<TField> cAlarmObject = {
    {"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"Class", TKind::Text, true}, {"Camera", TKind::Text}};
const std::vector<TField> cView = {{"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"Cameras", TKind::TextList}};
const std::vector<TField> cMonitorModule = {{"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"Monitors", TKind::Int, false, nullptr, 1, 64}};
const std::vector<TField> cPlateList = {{"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"Plates", TKind::TextList}};
// The ranges reach back 10080 minutes, which is seven days, and allow a length of up to 86400
// seconds, which is one day.
const std::vector<TField> cClip = {{"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"Cameras", TKind::TextList},
                                   {"MinutesAgo", TKind::Int, false, nullptr, 0, 10080}, {"Seconds", TKind::Int, false, nullptr, 1, 86400}};
const std::vector<TField> cILVPreset = {{"Name", TKind::Text, true}, {"ID", TKind::Guid}, {"AlwaysVisible", TKind::TextList}};
// The root table. SiteName and Servers are the only keys a description must have; an absent list
// elsewhere is read as empty, except that a site without roles is given one.
const std::vector<TField> cSite = {
    {"SiteName", TKind::Text, true},
    {"SiteID", TKind::Guid},
    {"Description", TKind::Text},
    {"Servers", TKind::List, true, &cServer},
    {"Roles", TKind::List, false, &cRole},
    {"Users", TKind::List, false, &cUser},
    {"Devices", TKind::List, false, &cDevice},
    {"AlarmObjects", TKind::List, false, &cAlarmObject},
    {"Views", TKind::List, false, &cView},
    {"MonitorModules", TKind::List, false, &cMonitorModule},
    {"PlateLists", TKind::List, false, &cPlateList},
    {"Clips", TKind::List, false, &cClip},
    {"ILVPresets", TKind::List, false, &cILVPreset},
};

// The root has an empty path, so its keys get no leading dot: "" and "Servers" give "Servers",
// while "Devices[0]" and "Name" give "Devices[0].Name".
std::string Join(const std::string& APath, const std::string& AName) { return APath.empty() ? AName : APath + "." + AName; }

// Throws in every case, so code after a call may rely on the refused condition being false. A
// message reads like: site.json: key "Devices[0].Server": there is no server 5.
[[noreturn]] void Refuse(const std::string& ASource, const std::string& APath, const std::string& AWhat) {
    throw EKWTestSiteDescription(ASource + ": key \"" + APath + "\": " + AWhat);
}

bool IsText(TKWDataType AType) { return AType == dtText || AType == dtString; }

// The integer types accepted for an Int row. Only dtInt64 is read with ReadInt64; the three
// narrower ones share ReadInteger, here and in TReader::Int.
bool IsInt(TKWDataType AType) { return AType == dtInt8 || AType == dtInt16 || AType == dtInteger || AType == dtInt64; }

// Expects an item that passed IsText: whatever isn't dtString is read as dtText.
std::string TextAt(const IKWDataPtr& ATree, int32_t AIndex) {
    return ATree->GetDataTypeByIndex(AIndex) == dtString ? ATree->ReadString(AIndex) : ATree->ReadText(AIndex);
}

const char* KindName(TKind AKind) {
    switch (AKind) {
        case TKind::Bool: return "a Boolean";
        case TKind::Int: return "an integer";
        case TKind::Text: return "a text";
        case TKind::Guid: return "a GUID";
        case TKind::Object: return "an object";
        case TKind::List: return "a list of objects";
        case TKind::TextList: return "a list of texts";
    }
    return "";
}

// Declared ahead because the two validators call each other: an object checks its values, and a
// value may be an object or a list of objects.
void ValidateObject(const IKWDataPtr& ATree, const std::vector<TField>& AFields, const std::string& APath, const std::string& ASource);

// Checks the item at AIndex against one row and throws at the first mismatch. APath already names
// this item and is used for messages only.
void ValidateValue(const IKWDataPtr& ATree, int32_t AIndex, const TField& AField, const std::string& APath, const std::string& ASource) {
    const TKWDataType type = ATree->GetDataTypeByIndex(AIndex);
    // Builds the type message only when called. Refuse throws, so the lines after a wrong() call
    // run only with a value of the right type.
    auto wrong = [&] { Refuse(ASource, APath, std::string("must be ") + KindName(AField.Kind) + ", not " + GetKWDataTypeText(type)); };
    switch (AField.Kind) {
        case TKind::Bool:
            if (type != dtBoolean) wrong();
            break;
        case TKind::Int: {
            if (!IsInt(type)) wrong();
            // Held in 64 bits until the range is checked. Narrowed first, 4294967312 (2^32 + 16)
            // would turn into 16 and pass as a Width.
            const int64_t value = type == dtInt64 ? ATree->ReadInt64(AIndex) : ATree->ReadInteger(AIndex);
            if (value < AField.Min || value > AField.Max)
                Refuse(ASource, APath, std::to_string(value) + " is outside " + std::to_string(AField.Min) + ".." + std::to_string(AField.Max));
            break;
        }
        case TKind::Text: {
            if (!IsText(type)) wrong();
            const std::string text = TextAt(ATree, AIndex);
            if (AField.Required && text.empty()) Refuse(ASource, APath, "must not be empty");
            // Applies to optional keys as well: leaving Profile out is fine, but "Profile": "" is
            // refused because the empty text isn't in the list.
            if (!AField.Allowed.empty() && std::find(AField.Allowed.begin(), AField.Allowed.end(), text) == AField.Allowed.end()) {
                std::string list;
                // Quotes each choice and puts a comma before all but the first, giving "Bars",
                // "Gradient", "Still".
                for (const auto& a : AField.Allowed) list += (list.empty() ? "\"" : ", \"") + a + "\"";
                Refuse(ASource, APath, "\"" + text + "\" is not one of " + list);
            }
            break;
        }
        case TKind::Guid: {
            TGUID guid;
            // A GUID may be stored as such or as text that parses. The parsed value is dropped
            // here; TReader::ID parses the text again when it is needed.
            if (type != dtGUID && !(IsText(type) && TGUID::TryParse(TextAt(ATree, AIndex), guid))) wrong();
            break;
        }
        case TKind::Object:
            if (type != dtKWData) wrong();
            ValidateObject(ATree->ReadKWData(AIndex), *AField.Sub, APath, ASource);
            break;
        case TKind::List:
        case TKind::TextList: {
            if (type != dtKWData) wrong();
            IKWDataPtr list = ATree->ReadKWData(AIndex);
            for (int32_t i = 0; i < list->GetCount(); ++i) {
                const std::string path = APath + "[" + std::to_string(i) + "]";
                // Lists and objects are both dtKWData and differ in that list items have no name.
                // A tree without items therefore passes as an empty list, however it was written.
                if (!list->GetName(i).empty()) Refuse(ASource, APath, std::string("must be ") + KindName(AField.Kind) + ", not an object");
                const TKWDataType itemType = list->GetDataTypeByIndex(i);
                if (AField.Kind == TKind::TextList) {
                    if (!IsText(itemType)) Refuse(ASource, path, std::string("must be a text, not ") + GetKWDataTypeText(itemType));
                } else {
                    if (itemType != dtKWData) Refuse(ASource, path, std::string("must be an object, not ") + GetKWDataTypeText(itemType));
                    // The indexed path goes down with the item, so a fault deep inside is reported
                    // as, for example, "Devices[1].Cameras[0].Video.Width".
                    ValidateObject(list->ReadKWData(i), *AField.Sub, path, ASource);
                }
            }
            break;
        }
    }
}

// Checks one object against its table. Present keys are gone through first, in tree order, so an
// unknown or wrong key is reported before a missing one.
void ValidateObject(const IKWDataPtr& ATree, const std::vector<TField>& AFields, const std::string& APath, const std::string& ASource) {
    std::set<std::string> seen;
    for (int32_t i = 0; i < ATree->GetCount(); ++i) {
        const std::string name = ATree->GetName(i);
        // This also catches a list given where an object is expected, since list items are
        // unnamed.
        if (name.empty()) Refuse(ASource, APath, "an object holds named items only");
        const std::string path = Join(APath, name);
        auto field = std::find_if(AFields.begin(), AFields.end(), [&](const TField& f) { return name == f.Name; });
        if (field == AFields.end()) Refuse(ASource, path, "unknown key");
        // The readers look a key up by name and get a single index, so with a repeated key one of
        // the two values would be dropped silently.
        if (!seen.insert(name).second) Refuse(ASource, path, "given twice");
        ValidateValue(ATree, i, *field, path, ASource);
    }
    for (const auto& field : AFields)
        if (field.Required && !seen.contains(field.Name)) Refuse(ASource, Join(APath, field.Name), "missing required key");
}

// Gathers the names of list keys at all depths into one flat set, without their paths. This works
// because no key name in the tables is a list in one place and something else in another:
// "Cameras" is a list of objects in a device and of texts in a view, a list both times. A new key
// has to keep to that. The recursion ends because no table refers back to one that contains it.
void CollectListNames(const std::vector<TField>& AFields, std::set<std::string>& ANames) {
    for (const auto& f : AFields) {
        if (f.Kind == TKind::List || f.Kind == TKind::TextList) ANames.insert(f.Name);
        if (f.Sub) CollectListNames(*f.Sub, ANames);
    }
}

// Typed reads of a checked tree.
class TReader {
public:
    // The site name becomes part of the derived IDs, so a reader can be made only once SiteName
    // has been read.
    TReader(std::string ASiteName, std::string ASource) : FSiteName(std::move(ASiteName)), FSource(std::move(ASource)) {}

    // The default stands in for an absent key only; a key given as "" returns the empty text.
    static std::string Text(const IKWDataPtr& ATree, const char* AName, const std::string& ADefault = {}) {
        const int32_t i = ATree->IndexOf(AName);
        return i < 0 ? ADefault : TextAt(ATree, i);
    }
    static bool Bool(const IKWDataPtr& ATree, const char* AName, bool ADefault) {
        const int32_t i = ATree->IndexOf(AName);
        return i < 0 ? ADefault : ATree->ReadBoolean(i);
    }
    static int32_t Int(const IKWDataPtr& ATree, const char* AName, int32_t ADefault) {
        const int32_t i = ATree->IndexOf(AName);
        if (i < 0) return ADefault;
        // The cast loses nothing on a validated tree, as the ranges in the tables fit in 32 bits.
        return ATree->GetDataTypeByIndex(i) == dtInt64 ? static_cast<int32_t>(ATree->ReadInt64(i)) : ATree->ReadInteger(i);
    }
    // An absent key and an empty list give the same result. Callers that must tell them apart, as
    // for a role's Rights, ask Exists first.
    static std::vector<std::string> Texts(const IKWDataPtr& ATree, const char* AName) {
        std::vector<std::string> out;
        const int32_t i = ATree->IndexOf(AName);
        if (i < 0) return out;
        IKWDataPtr list = ATree->ReadKWData(i);
        for (int32_t j = 0; j < list->GetCount(); ++j) out.push_back(TextAt(list, j));
        return out;
    }
    // Keeps the order of the tree. FromTree relies on this to match each subtree by index with the
    // struct that Named made from it.
    static std::vector<IKWDataPtr> Objects(const IKWDataPtr& ATree, const char* AName) {
        std::vector<IKWDataPtr> out;
        const int32_t i = ATree->IndexOf(AName);
        if (i < 0) return out;
        IKWDataPtr list = ATree->ReadKWData(i);
        for (int32_t j = 0; j < list->GetCount(); ++j) out.push_back(list->ReadKWData(j));
        return out;
    }
    // The given ID, else one derived from the site name and the key path.
    TGUID ID(const IKWDataPtr& ATree, const char* AName, const std::string& APath) const {
        const int32_t i = ATree->IndexOf(AName);
        if (i >= 0) return ATree->GetDataTypeByIndex(i) == dtGUID ? ATree->ReadGUID(i) : TGUID::Parse(TextAt(ATree, i));
        uint8_t digest[kRMD160Size];
        const std::string seed = FSiteName + "/" + APath;
        TKWRMD160::Process(seed, digest);
        return TGUID::FromBytes(digest);
    }
    template <class T>
    std::vector<T> Named(const IKWDataPtr& ATree, const char* AList) const {
        std::vector<T> out;
        int32_t index = 0;
        for (const auto& item : Objects(ATree, AList)) {
            T value;
            value.Name = Text(item, "Name");
            // The index moves on for items with a given ID too, so adding an ID to one item leaves
            // the derived IDs of the others alone.
            value.ID = ID(item, "ID", std::string(AList) + "[" + std::to_string(index++) + "]");
            out.push_back(std::move(value));
        }
        return out;
    }
    // Adds the source to the message. The qualifier is needed because this member hides the free
    // function of the same name.
    [[noreturn]] void Refuse(const std::string& APath, const std::string& AWhat) const { testing::Refuse(FSource, APath, AWhat); }

private:
    std::string FSiteName, FSource;
};

}  // namespace

void ValidateSiteDescription(const IKWDataPtr& ATree, const std::string& ASource) { ValidateObject(ATree, cSite, "", ASource); }

// Writes a tree back as JSON. The callback tells the writer which keys are lists, which the tree
// itself can't show when it has no items.
std::string SiteDescriptionToJson(const IKWDataPtr& ATree) {
    // Built on the first call and kept, as the tables don't change. Being static, it can be used
    // in the callback without a capture.
    static const std::set<std::string> lists = [] {
        std::set<std::string> names;
        CollectListNames(cSite, names);
        return names;
    }();
    return KWDataToJson(ATree, [](const std::string& APath) {
        const size_t dot = APath.rfind('.');
        // Only the part after the last dot is looked up, since the set holds bare key names:
        // "Video.Plates" is tested as "Plates".
        return lists.contains(dot == std::string::npos ? APath : APath.substr(dot + 1));
    });
}

// Reads the whole file, picks the format by the first character that isn't white space, and
// returns a tree that has passed the table checks. The cross-checks between items come later, in
// FromTree.
IKWDataPtr LoadSiteDescriptionTree(const std::string& AFileName) {
    std::ifstream file(AFileName, std::ios::binary);
    if (!file) throw EKWTestSiteDescription(AFileName + ": cannot be read");
    std::ostringstream content;
    content << file.rdbuf();
    const std::string bytes = content.str();
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) throw EKWTestSiteDescription(AFileName + ": is empty, not a site description");
    IKWDataPtr tree;
    const bool json = bytes[first] == '{';
    try {
        if (json) {
            tree = JsonToKWData(bytes);
        } else {
            tree = CreateKWData();
            // Takes the bytes from the start of the file, not from the first visible character: in
            // a binary stream, leading bytes that look like white space are data.
            tree->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        }
    } catch (const std::exception& e) {
        if (json) throw EKWTestSiteDescription(AFileName + ": " + e.what());
        // The tree reader's own words name its stream format, which a person who wrote a file by
        // hand does not know.
        throw EKWTestSiteDescription(AFileName + ": neither a JSON description (which starts with '{') nor a data-tree file");
    }
    // Kept outside the try block, so that a refusal reaches the caller with its key path and isn't
    // reworded as an unreadable file.
    ValidateSiteDescription(tree, AFileName);
    return tree;
}

// Validates again even when the tree comes from LoadSiteDescriptionTree, because callers may hand
// in a tree directly. The sections then depend on their order: users need the roles, privacy zones
// need the users and roles, and alarm objects, views, clips and presets need the camera names
// gathered from the devices.
TKWTestSiteDescription TKWTestSiteDescription::FromTree(const IKWDataPtr& ATree, const std::string& ASource) {
    ValidateSiteDescription(ATree, ASource);
    TKWTestSiteDescription site;
    site.SiteName = TReader::Text(ATree, "SiteName");
    const TReader r(site.SiteName, ASource);
    site.SiteID = r.ID(ATree, "SiteID", "SiteID");
    site.Description = TReader::Text(ATree, "Description");

    // The pattern for the lists below: Objects gives the subtrees, Named gives structs with Name
    // and ID, and both have the same order and length, so index i means the same item in each.
    auto servers = TReader::Objects(ATree, "Servers");
    if (servers.empty()) r.Refuse("Servers", "a site has at least one server");
    site.Servers = r.Named<TKWTestServer>(ATree, "Servers");
    for (size_t i = 0; i < servers.size(); ++i) {
        // Port 0 is the default and is left out of the comparison, so several servers may have it.
        // Ports 5000, 0, 5000 are refused at Servers[2], which names Servers[0] as the other one.
        site.Servers[i].Port = TReader::Int(servers[i], "Port", 0);
        // Two servers cannot listen on one port: refused here rather than failing at the bind.
        for (size_t j = 0; j < i; ++j)
            if (site.Servers[i].Port != 0 && site.Servers[j].Port == site.Servers[i].Port)
                r.Refuse("Servers[" + std::to_string(i) + "].Port",
                         std::to_string(site.Servers[i].Port) + " is the port of Servers[" + std::to_string(j) + "] too");
    }

    auto roles = TReader::Objects(ATree, "Roles");
    site.Roles = r.Named<TKWTestRole>(ATree, "Roles");
    for (size_t i = 0; i < roles.size(); ++i) {
        // A role without the key gets full access, while "Rights": [] makes a role that starts
        // with no rights.
        site.Roles[i].Rights = roles[i]->Exists("Rights") ? TReader::Texts(roles[i], "Rights") : std::vector<std::string>{"AllAccess"};
        // A path the server does not know grants nothing: a misspelt right is told, not ignored.
        for (size_t j = 0; j < site.Roles[i].Rights.size(); ++j)
            if (!IsKnownRightPath(site.Roles[i].Rights[j]))
                r.Refuse("Roles[" + std::to_string(i) + "].Rights[" + std::to_string(j) + "]",
                         "\"" + site.Roles[i].Rights[j] + "\" is no right of the site's rights table");
    }
    // Guarantees at least one role, which the users below rely on when they take Roles[0] as their
    // default.
    if (site.Roles.empty()) {
        TKWTestRole role;
        role.Name = "Operators";
        // The key "-" is in no table and so never present in a validated tree, which makes ID
        // derive from "Roles[0]", the seed a first listed role would have had.
        role.ID = r.ID(ATree, "-", "Roles[0]");
        role.Rights = {"AllAccess"};
        site.Roles.push_back(role);
    }

    int32_t index = 0;
    std::set<std::string> logins;
    for (const auto& u : TReader::Objects(ATree, "Users")) {
        const std::string path = "Users[" + std::to_string(index) + "]";
        TKWTestUser user;
        user.LoginName = TReader::Text(u, "LoginName");
        user.Password = TReader::Text(u, "Password");
        user.DisplayName = TReader::Text(u, "DisplayName", user.LoginName);
        // A user who names no role gets the first one. An explicit "" isn't replaced and is
        // refused below, since role names can't be empty.
        user.Role = TReader::Text(u, "Role", site.Roles[0].Name);
        user.ID = r.ID(u, "ID", path);
        if (!logins.insert(user.LoginName).second) r.Refuse(path + ".LoginName", "\"" + user.LoginName + "\" is given twice");
        if (std::none_of(site.Roles.begin(), site.Roles.end(), [&](const TKWTestRole& ro) { return ro.Name == user.Role; }))
            r.Refuse(path + ".Role", "no role is named \"" + user.Role + "\"");
        site.Users.push_back(std::move(user));
        ++index;
    }

    // Filled over all devices, so a camera name must be unique in the whole site. Later sections
    // refer to cameras by name alone.
    std::set<std::string> cameraNames;
    auto devices = TReader::Objects(ATree, "Devices");
    site.Devices = r.Named<TKWTestDevice>(ATree, "Devices");
    for (size_t d = 0; d < devices.size(); ++d) {
        const std::string path = "Devices[" + std::to_string(d) + "]";
        TKWTestDevice& device = site.Devices[d];
        device.Server = TReader::Int(devices[d], "Server", 0);
        // The table has already excluded negative values, so only the upper end is left to test.
        // With two servers, 0 and 1 are valid.
        if (device.Server >= static_cast<int32_t>(site.Servers.size()))
            r.Refuse(path + ".Server", "there is no server " + std::to_string(device.Server));
        device.Model = TReader::Text(devices[d], "Model");
        auto cameras = TReader::Objects(devices[d], "Cameras");
        device.Cameras = r.Named<TKWTestCamera>(devices[d], "Cameras");
        for (size_t c = 0; c < cameras.size(); ++c) {
            TKWTestCamera& camera = device.Cameras[c];
            // Replaces the ID from Named, whose seed lacked the device. It must be final before
            // the privacy zones are read, because the camera ID goes into their right path.
            camera.ID = r.ID(cameras[c], "ID", path + ".Cameras[" + std::to_string(c) + "]");
            camera.PTZ = TReader::Bool(cameras[c], "PTZ", false);
            // Read without a presence test, as Video is a required key.
            IKWDataPtr video = cameras[c]->ReadKWData("Video");
            TKWTestVideoSource& v = camera.Video;
            v.Width = TReader::Int(video, "Width", 0);
            v.Height = TReader::Int(video, "Height", 0);
            v.FrameRate = TReader::Int(video, "FrameRate", 0);
            v.Codec = TReader::Text(video, "Codec");
            // Defaults to the frame rate, a group of pictures one second long, so FrameRate has to
            // be read first. The demo camera "Gate" gives 10 frames per second and no GOP, and
            // gets 10.
            v.GOP = TReader::Int(video, "GOP", v.FrameRate);
            v.Pattern = TReader::Text(video, "Pattern", "Bars");
            v.LoopSeconds = TReader::Int(video, "LoopSeconds", 10);
            v.BFrames = TReader::Int(video, "BFrames", 0);
            v.Profile = TReader::Text(video, "Profile", "");
            const std::string vpath = path + ".Cameras[" + std::to_string(c) + "].Video";
            v.Plates = TReader::Texts(video, "Plates");
            for (size_t p = 0; p < v.Plates.size(); ++p)
                if (!IsTestPlateText(v.Plates[p]))
                    r.Refuse(vpath + ".Plates[" + std::to_string(p) + "]", "a plate is 1 to 10 capital letters and digits, spaces and dashes between them");
            // B-frames and profiles exist only for some of the codecs, so these three tests
            // compare values that the table could check only one by one.
            if (v.BFrames > 0 && v.Codec != "H264" && v.Codec != "HEVC") r.Refuse(vpath + ".BFrames", "needs H264 or HEVC");
            if (!v.Profile.empty() && v.Codec != "H264") r.Refuse(vpath + ".Profile", "needs H264");
            if (v.BFrames > 0 && v.Profile == "Baseline") r.Refuse(vpath + ".BFrames", "the Baseline profile has no B-frames");
            // The encoders take 4:2:0 pictures only.
            if (v.Width % 2) r.Refuse(vpath + ".Width", "must be even");
            if (v.Height % 2) r.Refuse(vpath + ".Height", "must be even");
            if (!cameraNames.insert(camera.Name).second)
                r.Refuse(path + ".Cameras[" + std::to_string(c) + "].Name", "\"" + camera.Name + "\" is given twice");
            const std::string cpath = path + ".Cameras[" + std::to_string(c) + "]";
            camera.PrivacyZones = r.Named<TKWTestPrivacyZone>(cameras[c], "PrivacyZones");
            auto zones = TReader::Objects(cameras[c], "PrivacyZones");
            for (size_t z = 0; z < zones.size(); ++z) {
                TKWTestPrivacyZone& zone = camera.PrivacyZones[z];
                const std::string zpath = cpath + ".PrivacyZones[" + std::to_string(z) + "]";
                // Set again with the full path for the same reason as the camera ID, and before
                // the zone's right is built from it.
                zone.ID = r.ID(zones[z], "ID", zpath);
                int32_t m = 0;
                for (const auto& mask : TReader::Objects(zones[z], "Masks")) {
                    auto& polygon = zone.Masks.emplace_back();
                    for (const auto& point : TReader::Objects(mask, "Points"))
                        polygon.push_back({TReader::Int(point, "X", 0), TReader::Int(point, "Y", 0)});
                    // Tested after the points are read; an empty Points list passes the table and
                    // is stopped here.
                    if (polygon.size() < 3)
                        r.Refuse(zpath + ".Masks[" + std::to_string(m) + "].Points", "a mask has at least three points");
                    ++m;
                }
                zone.SeeThrough = TReader::Texts(zones[z], "SeeThrough");
                // SeeThrough holds login names, which are turned into a right on a role. In the
                // demo site "demo" is listed for the zone "Keypad", so the role "Operators" gains
                // one more path.
                for (size_t u = 0; u < zone.SeeThrough.size(); ++u) {
                    auto user = std::find_if(site.Users.begin(), site.Users.end(),
                                             [&](const TKWTestUser& x) { return x.LoginName == zone.SeeThrough[u]; });
                    if (user == site.Users.end())
                        r.Refuse(zpath + ".SeeThrough[" + std::to_string(u) + "]", "no user is named \"" + zone.SeeThrough[u] + "\"");
                    // Rights are a role's: the user's role sees through the zone.
                    auto role = std::find_if(site.Roles.begin(), site.Roles.end(), [&](const TKWTestRole& x) { return x.Name == user->Role; });
                    // Added after the check against the rights table further up, so these
                    // generated paths aren't looked up there.
                    const std::string right = PrivacyZoneRight(camera.ID, zone.ID);
                    // The role is found without a test because each user's role was checked when
                    // the users were read. The search keeps the path single when two listed users
                    // share a role.
                    if (std::find(role->Rights.begin(), role->Rights.end(), right) == role->Rights.end()) role->Rights.push_back(right);
                }
            }
        }
        // Sets the IDs of a list made by Named again, now with the device in the seed, such as
        // "Devices[2].Inputs[0]". AKey must be the key the list was made from, or the indexes
        // won't match. An explicit ID is just read again and stays the same. The subtrees are
        // returned so that the audio sources can use them for their other values.
        auto fixIDs = [&](auto& AList, const char* AKey) {
            auto trees = TReader::Objects(devices[d], AKey);
            for (size_t i = 0; i < AList.size(); ++i) AList[i].ID = r.ID(trees[i], "ID", path + "." + AKey + "[" + std::to_string(i) + "]");
            return trees;
        };
        device.Inputs = r.Named<TKWTestNamed>(devices[d], "Inputs");
        fixIDs(device.Inputs, "Inputs");
        device.Outputs = r.Named<TKWTestNamed>(devices[d], "Outputs");
        fixIDs(device.Outputs, "Outputs");
        device.AudioSources = r.Named<TKWTestAudioSource>(devices[d], "AudioSources");
        auto audio = fixIDs(device.AudioSources, "AudioSources");
        for (size_t a = 0; a < audio.size(); ++a) {
            device.AudioSources[a].Codec = TReader::Text(audio[a], "Codec", "G711U");
            device.AudioSources[a].SampleRate = TReader::Int(audio[a], "SampleRate", 8000);
        }
    }

    auto alarms = TReader::Objects(ATree, "AlarmObjects");
    site.AlarmObjects = r.Named<TKWTestAlarmObject>(ATree, "AlarmObjects");
    for (size_t i = 0; i < alarms.size(); ++i) {
        site.AlarmObjects[i].Class = TReader::Text(alarms[i], "Class");
        site.AlarmObjects[i].Camera = TReader::Text(alarms[i], "Camera");
        // The camera is optional here: an absent key and "" both mean none, so only a non-empty
        // name is looked up.
        if (!site.AlarmObjects[i].Camera.empty() && !cameraNames.contains(site.AlarmObjects[i].Camera))
            r.Refuse("AlarmObjects[" + std::to_string(i) + "].Camera", "no camera is named \"" + site.AlarmObjects[i].Camera + "\"");
    }
    auto views = TReader::Objects(ATree, "Views");
    site.Views = r.Named<TKWTestView>(ATree, "Views");
    for (size_t i = 0; i < views.size(); ++i) {
        site.Views[i].Cameras = TReader::Texts(views[i], "Cameras");
        for (size_t c = 0; c < site.Views[i].Cameras.size(); ++c)
            if (!cameraNames.contains(site.Views[i].Cameras[c]))
                r.Refuse("Views[" + std::to_string(i) + "].Cameras[" + std::to_string(c) + "]",
                         "no camera is named \"" + site.Views[i].Cameras[c] + "\"");
    }
    auto modules = TReader::Objects(ATree, "MonitorModules");
    site.MonitorModules = r.Named<TKWTestMonitorModule>(ATree, "MonitorModules");
    for (size_t i = 0; i < modules.size(); ++i) site.MonitorModules[i].Monitors = TReader::Int(modules[i], "Monitors", 1);
    auto plates = TReader::Objects(ATree, "PlateLists");
    site.PlateLists = r.Named<TKWTestPlateList>(ATree, "PlateLists");
    for (size_t i = 0; i < plates.size(); ++i) site.PlateLists[i].Plates = TReader::Texts(plates[i], "Plates");
    // Reads a list of camera names and refuses the first one that no device has, with its index in
    // the path. Shared by the clips and the presets.
    auto cameraList = [&](const IKWDataPtr& AItem, const char* AKey, const std::string& APath) {
        std::vector<std::string> names = TReader::Texts(AItem, AKey);
        for (size_t c = 0; c < names.size(); ++c)
            if (!cameraNames.contains(names[c]))
                r.Refuse(APath + "." + AKey + "[" + std::to_string(c) + "]", "no camera is named \"" + names[c] + "\"");
        return names;
    };
    auto clips = TReader::Objects(ATree, "Clips");
    site.Clips = r.Named<TKWTestClip>(ATree, "Clips");
    for (size_t i = 0; i < clips.size(); ++i) {
        site.Clips[i].Cameras = cameraList(clips[i], "Cameras", "Clips[" + std::to_string(i) + "]");
        // A clip without times starts 60 minutes back and lasts 60 seconds.
        site.Clips[i].MinutesAgo = TReader::Int(clips[i], "MinutesAgo", 60);
        site.Clips[i].Seconds = TReader::Int(clips[i], "Seconds", 60);
    }
    auto presets = TReader::Objects(ATree, "ILVPresets");
    site.ILVPresets = r.Named<TKWTestILVPreset>(ATree, "ILVPresets");
    for (size_t i = 0; i < presets.size(); ++i)
        site.ILVPresets[i].AlwaysVisible = cameraList(presets[i], "AlwaysVisible", "ILVPresets[" + std::to_string(i) + "]");
    return site;
}

// The stricter way in, for descriptions from a file. FromTree itself accepts a site without users,
// so the test for them is made here, after the conversion.
TKWTestSiteDescription TKWTestSiteDescription::LoadFromFile(const std::string& AFileName) {
    TKWTestSiteDescription site = FromTree(LoadSiteDescriptionTree(AFileName), AFileName);
    // A site served from a file is logged into by its users only (tests add theirs in code).
    if (site.Users.empty()) Refuse(AFileName, "Users", "a site needs at least one user, or no client can log in");
    return site;
}

// Builds the path that FromTree adds to a role for a zone. The camera ID comes first, then the
// zone ID, and both must be final, as a later change of either would leave the role with a path to
// another zone.
std::string PrivacyZoneRight(const TGUID& ACameraID, const TGUID& AZoneID) {
    return "AllAccess/CameraMgr/AccessPrivacyZones/" + ACameraID.ToString() + "/" + AZoneID.ToString();
}

// Accepts 1 to 10 capital letters and digits in groups parted by single spaces or dashes.
// Separators don't count towards the ten: "KP 4739" has six characters.
bool IsTestPlateText(const std::string& AText) {
    size_t characters = 0;
    bool separated = true;  // no separator first or twice
    for (const char c : AText) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            // Each letter or digit permits one separator after it. In "AB--1" the second dash
            // finds the flag still set and is refused.
            ++characters, separated = false;
        } else if ((c == ' ' || c == '-') && !separated) {
            separated = true;
        } else {
            return false;
        }
    }
    // A flag still set at the end means that the text is empty or ends in a separator, as "AB-"
    // does.
    return characters >= 1 && characters <= 10 && !separated;
}

// Parses and checks the built-in text on each call, like any other description. The label in
// brackets takes the place of a file name in messages.
TKWTestSiteDescription TKWTestSiteDescription::Default() { return FromTree(JsonToKWData(DefaultSiteJson()), "(built-in demo site)"); }

// Searches device by device and returns the first match, or null if there is none. The pointer
// leads into this description, so it is valid only while the object lives and its device and
// camera lists stay unchanged.
const TKWTestCamera* TKWTestSiteDescription::FindCamera(const TGUID& ACameraID) const {
    for (const auto& device : Devices)
        for (const auto& camera : device.Cameras)
            if (camera.ID == ACameraID) return &camera;
    return nullptr;
}

// Returns a string literal, which lives as long as the program and must not be freed.
const char* DefaultSiteJson() {
    // Edits here must still pass FromTree: the logins in SeeThrough and the camera names in Views
    // have to match the entries above them. The items give no IDs, so changing SiteName or the
    // order of a list changes the derived ones.
    return R"({
  "SiteName": "Demo site",
  "Description": "A simulated site of two servers",
  "Servers": [
    {"Name": "Server 1"},
    {"Name": "Server 2"}
  ],
  "Roles": [
    {"Name": "Operators", "Rights": ["AllAccess"]},
    {"Name": "Guards", "Rights": ["AllAccess/CameraMgr/Access", "AllAccess/CameraMgr/View", "AllAccess/CameraMgr/Export",
      "AllAccess/CameraMgr/Views", "AllAccess/Alarm/Detectors/View", "AllAccess/Alarm/Partitions/View",
      "AllAccess/Alarm/Actions/View", "AllAccess/AudioMgr/AudioSourceMgr/Access", "AllAccess/AudioMgr/AudioSourceMgr/Live",
      "AllAccess/AudioMgr/AudioSourceMgr/Playback", "AllAccess/LPR/View", "AllAccess/EventLog/View"]}
  ],
  "Users": [
    {"LoginName": "demo", "Password": "demo-password", "DisplayName": "Demo user", "Role": "Operators"},
    {"LoginName": "guard", "Password": "guard-password", "DisplayName": "Guard", "Role": "Guards"}
  ],
  "Devices": [
    {"Name": "Entrance encoder", "Server": 0, "Model": "Simulated encoder",
     "Cameras": [
       {"Name": "Entrance", "Video": {"Width": 1920, "Height": 1080, "FrameRate": 25, "Codec": "H264", "GOP": 25, "Pattern": "Still"}},
       {"Name": "Lobby", "PTZ": true, "Video": {"Width": 1280, "Height": 720, "FrameRate": 25, "Codec": "H264", "GOP": 25, "Pattern": "Still"}}
     ]},
    {"Name": "Yard encoder", "Server": 1, "Model": "Simulated encoder",
     "Cameras": [
       {"Name": "Yard", "Video": {"Width": 1280, "Height": 720, "FrameRate": 25, "Codec": "HEVC", "GOP": 25, "Pattern": "Gradient"}},
       {"Name": "Gate", "Video": {"Width": 640, "Height": 480, "FrameRate": 10, "Codec": "KWMJPEG", "Pattern": "Still"},
        "PrivacyZones": [
          {"Name": "Keypad", "SeeThrough": ["demo"],
           "Masks": [{"Points": [{"X": 0, "Y": 0}, {"X": 8192, "Y": 0}, {"X": 8192, "Y": 6144}, {"X": 0, "Y": 6144}]}]}
        ]}
     ]},
    {"Name": "Door controller", "Server": 0, "Model": "Simulated IO",
     "Inputs": [{"Name": "Door contact"}, {"Name": "Push button"}],
     "Outputs": [{"Name": "Door lock"}, {"Name": "Siren"}],
     "AudioSources": [{"Name": "Entrance microphone", "Codec": "G711U", "SampleRate": 8000}]},
    {"Name": "Barrier encoder", "Server": 1, "Model": "Simulated plate camera",
     "Cameras": [
       {"Name": "Barrier", "Video": {"Width": 1280, "Height": 720, "FrameRate": 8, "Codec": "H264", "GOP": 8, "Pattern": "Still",
        "LoopSeconds": 12, "Plates": ["KP 4739", "MX 2584", "HT 3952"]}}
     ]}
  ],
  "AlarmObjects": [
    {"Name": "Door forced", "Class": "Input"}
  ],
  "Views": [
    {"Name": "All cameras", "Cameras": ["Entrance", "Lobby", "Yard", "Gate", "Barrier"]}
  ],
  "MonitorModules": [
    {"Name": "Control room", "Monitors": 2}
  ],
  "PlateLists": [
    {"Name": "Staff", "Plates": ["AB123CD", "XY987ZT", "KP 4739", "HT 3952"]}
  ]
}
)";
}

}  // namespace kw::testing
