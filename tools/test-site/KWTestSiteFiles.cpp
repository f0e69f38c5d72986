/*
 * Keeps a file repository and alarm sound settings in memory and answers a site's file and sound
 * procedures from them. The constructor registers handlers that share one TState with the object;
 * a handler locks it, checks that the store has not ended and runs its body. A client lists a file
 * with AddFile and, when its content is not known yet, sends it with UploadFile. Tests reach the
 * same state through the public methods, under the same lock, except that Calls and LastCall read
 * the first server's call log.
 */
#include "tools/test-site/KWTestSiteFiles.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteCommon.h"
#include "common/KWUTCTime.h"

namespace kw::testing {

namespace {

const char* const cComponent = "FileRepository";

uint32_t CRC32(const std::vector<uint8_t>& ABytes) {
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), ABytes.data(), static_cast<uInt>(ABytes.size())));
}

// Writes the low byte first whatever the host's byte order, as WAV needs: 8000 (0x1F40) in 4 bytes
// becomes 40 1F 00 00.
void PutLE(std::vector<uint8_t>& AOut, uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

// Takes exactly four characters without the terminator, which is why "fmt " carries its space.
void PutTag(std::vector<uint8_t>& AOut, const char* ATag) { AOut.insert(AOut.end(), ATag, ATag + 4); }

IKWDataPtr Copy(const IKWDataPtr& AData) { return AData ? AData->Clone() : CreateKWData(); }

// The sound keys of a setting tree: "Signal", "Alarm" and "Events" where present.
IKWDataPtr SoundKeys(const IKWDataPtr& AData) {
    IKWDataPtr keys = CreateKWData();
    for (const char* key : {"Signal", "Alarm"})
        if (AData && AData->Exists(key)) keys->WriteText(key, AData->ReadText(key));
    // An empty "Events" counts as absent, so a result without items means that no sound is set.
    if (IKWDataPtr events = FindSubTree(AData, "Events"); events && events->GetCount() > 0)
        keys->WriteKWData("Events", events->Clone());
    return keys;
}

}  // namespace

// Owned jointly by the store and the registered handlers, so a late call still finds valid memory.
// Lock guards the other fields; the methods here take no lock themselves and expect the caller to
// hold it.
struct TKWTestSiteFiles::TState {
    std::mutex Lock;
    bool Ended = false;
    std::vector<TFile> Files;
    // Keyed by the file name alone, so files of that name in two categories share the replacement.
    std::map<std::string, std::vector<uint8_t>> DownloadContent;
    std::vector<std::vector<uint8_t>> Uploads;
    IKWDataPtr Globals;
    // SetDetectorSound keeps one tree per class and version and one per detector ID. Answers carry
    // clones, so a caller cannot change the store through them.
    std::vector<IKWDataPtr> DetectorDefaults, Detectors;

    void CheckAlive() {
        if (Ended) throw EKWCommunication("The file store has ended.");
    }
    // The pointer leads into Files and is good until the vector changes or the lock is released.
    TFile* Find(const std::string& ACategory, const std::string& AFileName) {
        for (TFile& file : Files)
            if (file.Category == ACategory && file.FileName == AFileName) return &file;
        return nullptr;
    }
    TFile& Listed(const IKWDataPtr& AData) {
        TFile* file = Find(AData ? AData->ReadText("Category") : "", AData ? AData->ReadText("FileName") : "");
        if (!file) throw EKWCommunication("File not found in the repository.");
        return *file;
    }
    static IKWDataPtr FileTree(const TFile& AFile) {
        IKWDataPtr tree = CreateKWData();
        tree->WriteText("Category", AFile.Category);
        tree->WriteText("FileName", AFile.FileName);
        tree->WriteInteger("FileSize", static_cast<int32_t>(AFile.Content.size()));
        tree->WriteDateTime("FileTime", AFile.FileTime);
        // Stored as a signed 32-bit value: a CRC of 0xFFFFFFFF goes out as -1, and the handlers
        // cast it back before comparing.
        tree->WriteInteger("Hash", static_cast<int32_t>(CRC32(AFile.Content)));
        tree->WriteBoolean("Boolean", AFile.Enabled);
        return tree;
    }
    IKWDataPtr SoundsTree() {
        IKWDataPtr answer = CreateKWData();
        if (Globals) answer->WriteKWData("Globals", Globals->Clone());
        IKWDataPtr defaults = answer->WriteKWData("DetectorDefaults");
        for (const IKWDataPtr& d : DetectorDefaults) defaults->AddKWData(d->Clone());
        IKWDataPtr detectors = answer->WriteKWData("Detectors");
        for (const IKWDataPtr& d : Detectors) detectors->AddKWData(d->Clone());
        return answer;
    }
    // The class's entry, made when missing.
    IKWDataPtr ClassEntry(const std::string& AClassName, int32_t AVersion) {
        for (const IKWDataPtr& d : DetectorDefaults)
            if (d->ReadString("DetectorClassName") == AClassName && d->ReadInteger("DetectorVersion", 0) == AVersion) return d;
        IKWDataPtr entry = CreateKWData();
        entry->WriteString("DetectorClassName", AClassName);
        entry->WriteInteger("DetectorVersion", AVersion);
        DetectorDefaults.push_back(entry);
        return entry;
    }
    // Replaces the detector's own sounds, then, where the two flags ask for it, the defaults of
    // its class. A request without sound keys clears the detector's setting. The class's entry is
    // changed key by key, so setting its sounds leaves its "Events" alone and the other way round.
    void SetDetectorSound(const IKWDataPtr& AData) {
        const TGUID id = AData->ReadGUID("DetectorID", TGUID{});
        std::erase_if(Detectors, [&](const IKWDataPtr& d) { return d->ReadGUID("DetectorID", TGUID{}) == id; });
        IKWDataPtr keys = SoundKeys(AData);
        if (keys->GetCount() > 0) {
            // Written after the count is tested, since the ID would make the tree look non-empty.
            keys->WriteGUID("DetectorID", id);
            Detectors.push_back(keys);
        }
        const bool sounds = AData->ReadBoolean("SetDetectorDefaults", false);
        const bool events = AData->ReadBoolean("SetDetectorEventDefaults", false);
        if (!sounds && !events) return;
        IKWDataPtr entry = ClassEntry(AData->ReadString("DetectorClassName"), AData->ReadInteger("DetectorVersion", 0));
        if (sounds) {
            IKWDataPtr given = FindSubTree(AData, "DetectorDefaults");
            for (const char* key : {"Signal", "Alarm"}) {
                // Removed first, so a key missing from the request is cleared rather than kept.
                entry->Remove(key);
                if (given && given->Exists(key)) entry->WriteText(key, given->ReadText(key));
            }
        }
        if (events) {
            entry->Remove("Events");
            if (IKWDataPtr given = FindSubTree(AData, "EventDefaults"); given && given->GetCount() > 0)
                entry->WriteKWData("Events", given->Clone());
        }
        // Drops entries left without sounds, including one that ClassEntry has just made.
        // SoundKeys does not count the class name and version, so an entry with just those goes.
        std::erase_if(DetectorDefaults, [](const IKWDataPtr& d) { return SoundKeys(d)->GetCount() == 0; });
    }
};

// Builds the 44-byte header, then appends one 16-bit sample after another. 200 ms at 8000 samples
// a second are 1600 samples, so 3200 bytes of data and a file of 3244 bytes.
std::vector<uint8_t> TKWTestSiteFiles::ToneWav(int32_t AFrequency, int32_t AMilliseconds) {
    constexpr uint32_t rate = 8000;
    const uint32_t samples = rate * static_cast<uint32_t>(AMilliseconds) / 1000;
    std::vector<uint8_t> wav;
    wav.reserve(44 + std::size_t(samples) * 2);
    PutTag(wav, "RIFF");
    // The RIFF size leaves out the tag and the size field themselves: 44 - 8 = 36 plus the data,
    // 3236 for that tone.
    PutLE(wav, 36 + samples * 2, 4);
    PutTag(wav, "WAVE");
    PutTag(wav, "fmt ");
    PutLE(wav, 16, 4);
    PutLE(wav, 1, 2);         // PCM
    PutLE(wav, 1, 2);         // mono
    PutLE(wav, rate, 4);
    PutLE(wav, rate * 2, 4);  // bytes a second
    PutLE(wav, 2, 2);         // block align
    PutLE(wav, 16, 2);        // bits a sample
    PutTag(wav, "data");
    PutLE(wav, samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i) {
        // Half of full scale: samples stay within about 16384 either way, well inside 16 bits.
        const double value = 0.5 * std::sin(2 * M_PI * AFrequency * double(i) / rate);
        // The cast to int16_t and the mask keep the two's complement form, so -1 is written as FF
        // FF.
        PutLE(wav, static_cast<uint32_t>(static_cast<int16_t>(std::lround(value * 32767))) & 0xFFFF, 2);
    }
    return wav;
}

TKWTestSiteFiles::TKWTestSiteFiles(TKWTestSite& ASite, bool AGeneratedSounds) : FSite(ASite), FState(std::make_shared<TState>()) {
    ASite.SetMaxSmallFeature(ssfSetGlobalAlarmSounds);
    if (AGeneratedSounds) {
        AddFile({"Sound", "beep.wav", ToneWav(880, 200)});
        AddFile({"Sound", "chime.wav", ToneWav(660, 400)});
        AddFile({"Sound", "siren.wav", ToneWav(440, 600)});
    }
    // The handlers capture this pointer and not the object, since the destructor does not
    // unregister them.
    const std::shared_ptr<TState> state = FState;
    // Wraps a body so that it runs under the lock, on a store that has not ended and with a tree
    // in place of null data. The guard releases the lock when a body throws.
    auto handler = [state](std::function<IKWDataPtr(TState&, const IKWDataPtr&)> ABody) {
        return [state, ABody](const IKWRequestPtr&, const IKWDataPtr& AData) {
            std::lock_guard<std::mutex> guard(state->Lock);
            state->CheckAlive();
            return ABody(*state, AData ? AData : CreateKWData());
        };
    };
    ASite.RegisterProcedure(cComponent, "GetFileList", TKWProcedureKind::Reads, handler([](TState& s, const IKWDataPtr& AData) {
        // No "Categories" and an empty list mean the same: files of every category are listed,
        // disabled ones too.
        const std::vector<std::string> categories = FindSubTree(AData, "Categories")
                                                        ? FindSubTree(AData, "Categories")->ReadTexts()
                                                        : std::vector<std::string>{};
        IKWDataPtr answer = CreateKWData();
        IKWDataPtr files = answer->WriteKWData("Files");
        for (const TFile& file : s.Files)
            if (categories.empty() || std::count(categories.begin(), categories.end(), file.Category))
                files->AddKWData(TState::FileTree(file));
        return answer;
    }));
    ASite.RegisterProcedure(cComponent, "AddFile", TKWProcedureKind::ChangesSite, handler([](TState& s, const IKWDataPtr& AData) {
        IKWDataPtr given = FindSubTree(AData, "File");
        if (!given) throw EKWCommunication("AddFile: no File");
        TFile file;
        file.Category = given->ReadText("Category");
        file.FileName = given->ReadText("FileName");
        file.FileTime = given->ReadDateTime("FileTime", 0);
        file.Enabled = true;
        if (s.Find(file.Category, file.FileName)) throw EKWCommunication("File already exists in the repository.");
        const int32_t size = given->ReadInteger("FileSize", 0);
        const uint32_t hash = static_cast<uint32_t>(given->ReadInteger("Hash", 0));
        bool found = false;
        for (const TFile& other : s.Files)
            if (int32_t(other.Content.size()) == size && CRC32(other.Content) == hash) {
                file.Content = other.Content;
                found = true;
                break;
            }
        // Listed whether or not content was found; without it the entry stays empty, with a
        // reported "FileSize" of 0, until UploadFile fills it.
        s.Files.push_back(file);
        IKWDataPtr answer = CreateKWData();
        answer->WriteBoolean("LocalFileFound", found);
        return answer;
    }));
    ASite.RegisterProcedure("", "UploadFile", TKWProcedureKind::ChangesSite, handler([](TState& s, const IKWDataPtr& AData) {
        TFile& file = s.Listed(FindSubTree(AData, "File"));
        IKWDataPtr given = FindSubTree(AData, "File");
        const std::vector<uint8_t> content = AData->ReadRawData("Data");
        // The size and hash come from this request, not from the earlier AddFile. A missing
        // "FileSize" reads as -1, which no content matches.
        if (int32_t(content.size()) != given->ReadInteger("FileSize", -1) ||
            CRC32(content) != static_cast<uint32_t>(given->ReadInteger("Hash", 0)))
            throw EKWCommunication("UploadFile: the content does not match the file.");
        file.Content = content;
        s.Uploads.push_back(content);
        return CreateKWData();
    }));
    ASite.RegisterProcedure("", "DownloadFile", TKWProcedureKind::Reads, handler([](TState& s, const IKWDataPtr& AData) {
        const TFile& file = s.Listed(FindSubTree(AData, "File"));
        // The file must still be listed, and GetFileList goes on reporting the size and hash of
        // the stored content, so a client can notice the difference.
        const auto replaced = s.DownloadContent.find(file.FileName);
        IKWDataPtr answer = CreateKWData();
        answer->WriteRawData("Data", replaced != s.DownloadContent.end() ? replaced->second : file.Content);
        return answer;
    }));
    ASite.RegisterProcedure(cComponent, "DeleteFile", TKWProcedureKind::ChangesSite, handler([](TState& s, const IKWDataPtr& AData) {
        const TFile& file = s.Listed(AData);
        // Compares addresses, so just the slot that was found matches, and erase_if does not test
        // it again while moving later entries down. The reference must not be used afterwards.
        std::erase_if(s.Files, [&](const TFile& f) { return &f == &file; });
        return CreateKWData();
    }));
    ASite.RegisterProcedure(cComponent, "ModifyFile", TKWProcedureKind::ChangesSite, handler([](TState& s, const IKWDataPtr& AData) {
        TFile& file = s.Listed(AData);
        const std::string name = AData->ReadText("NewFileName", file.FileName);
        const std::string category = AData->ReadText("NewCategory", file.Category);
        // A clash is looked for only when the name or category changes, as Find would otherwise
        // meet the file itself. Missing keys keep the current values.
        if ((name != file.FileName || category != file.Category) && s.Find(category, name))
            throw EKWCommunication("File already exists in the repository.");
        file.FileName = name;
        file.Category = category;
        file.Enabled = AData->ReadBoolean("Enabled", file.Enabled);
        return CreateKWData();
    }));
    ASite.RegisterProcedure("AlarmManager", "GetDetectorSounds", TKWProcedureKind::Reads,
                            handler([](TState& s, const IKWDataPtr&) { return s.SoundsTree(); }));
    ASite.RegisterProcedure("AlarmManager", "SetGlobalSounds", TKWProcedureKind::ChangesSite, handler([](TState& s, const IKWDataPtr& AData) {
        // A request without "Globals" stores an empty tree, which GetDetectorSounds then reports,
        // unlike the null of a fresh store, whose answer lacks the key.
        s.Globals = Copy(FindSubTree(AData, "Globals"));
        return CreateKWData();
    }));
    ASite.RegisterProcedure("AlarmManager", "SetDetectorSound", TKWProcedureKind::ChangesSite, handler([](TState& s, const IKWDataPtr& AData) {
        s.SetDetectorSound(AData);
        return CreateKWData();
    }));
}

// Waits for a running handler through the lock; handlers called after this throw in CheckAlive.
TKWTestSiteFiles::~TKWTestSiteFiles() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Ended = true;
}

TKWTestSiteFiles::TFile TKWTestSiteFiles::AddFile(const TFile& AFile) {
    TFile file = AFile;
    if (file.FileTime == 0) {
        // Whole milliseconds, as a file system keeps them.
        file.FileTime = UTCTimeToDateTime(GetSystemTimeAsUTCTime());
    }
    std::lock_guard<std::mutex> guard(FState->Lock);
    if (TFile* listed = FState->Find(file.Category, file.FileName))
        *listed = file;
    else
        FState->Files.push_back(file);
    return file;
}

bool TKWTestSiteFiles::RemoveFile(const std::string& ACategory, const std::string& AFileName) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return std::erase_if(FState->Files, [&](const TFile& f) { return f.Category == ACategory && f.FileName == AFileName; }) > 0;
}

std::vector<TKWTestSiteFiles::TFile> TKWTestSiteFiles::Files() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Files;
}

std::optional<TKWTestSiteFiles::TFile> TKWTestSiteFiles::FindFile(const std::string& ACategory,
                                                                 const std::string& AFileName) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    if (const TFile* file = FState->Find(ACategory, AFileName)) return *file;
    return std::nullopt;
}

void TKWTestSiteFiles::SetDownloadContent(const std::string& AFileName, const std::vector<uint8_t>& AContent) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    // Needs no listed file and stays in force when the file is replaced or removed.
    FState->DownloadContent[AFileName] = AContent;
}

std::vector<std::vector<uint8_t>> TKWTestSiteFiles::Uploads() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Uploads;
}

int TKWTestSiteFiles::Calls(const std::string& AComponentID, const std::string& AProcedure) {
    int count = 0;
    for (const auto& call : FSite.Server(0)->CallLog())
        if (call.ComponentID == AComponentID && call.Procedure == AProcedure) ++count;
    return count;
}

IKWDataPtr TKWTestSiteFiles::LastCall(const std::string& AComponentID, const std::string& AProcedure) {
    // Stays null when there was no such call; otherwise each later match overwrites the earlier
    // one.
    IKWDataPtr data;
    for (const auto& call : FSite.Server(0)->CallLog())
        if (call.ComponentID == AComponentID && call.Procedure == AProcedure) data = call.Data;
    return data;
}

IKWDataPtr TKWTestSiteFiles::DetectorSounds() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->SoundsTree();
}

void TKWTestSiteFiles::SetDetectorSounds(const IKWDataPtr& ASounds) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    // Missing globals become null, so the next answer leaves the key out. The lists below are
    // taken as given, without the filter for empty entries that SetDetectorSound applies.
    FState->Globals = FindSubTree(ASounds, "Globals") ? FindSubTree(ASounds, "Globals")->Clone() : nullptr;
    FState->DetectorDefaults.clear();
    FState->Detectors.clear();
    for (const IKWDataPtr& d : NestedTrees(FindSubTree(ASounds, "DetectorDefaults"))) FState->DetectorDefaults.push_back(d->Clone());
    for (const IKWDataPtr& d : NestedTrees(FindSubTree(ASounds, "Detectors"))) FState->Detectors.push_back(d->Clone());
}

}  // namespace kw::testing
