#pragma once
// The file repository and the alarm sounds of a test site. Made over a site, it registers on every
// server and makes the servers announce the small feature of the file repository and alarm sounds.
//
// The store starts with a few generated WAV sounds (mono 16-bit PCM tones: "beep.wav",
// "chime.wav", "siren.wav" in the category "Sound") unless told otherwise.
//
// "FileRepository" procedures:
//   "GetFileList" {"Categories"} gives {"Files"}: one tree per file of those categories (all when
//       none is named) {"Category", "FileName", "FileSize", "FileTime", "Hash", "Boolean"}
//   "AddFile" {"File"} lists the file (an error when listed) and answers {"LocalFileFound"}: true
//       when the store already has content of that size and CRC-32, else the content must follow
//   "DeleteFile" {"FileName", "Category", "DeleteFromDisk"}, "ModifyFile" {"FileName", "Category",
//       ["NewFileName"], ["NewCategory"], "Enabled"}: an error for an unknown file or a taken name
// Session requests on the key "FileRepository":
//   "DownloadFile" {"File"} answers {"Data"}: the content (or the one a test set for it)
//   "UploadFile" {"File", "Data"} stores the content of a listed file; an error when size or
//       CRC-32 do not match
// "AlarmManager" procedures:
//   "GetDetectorSounds" gives the stored {"Globals", "DetectorDefaults", "Detectors"}
//   "SetGlobalSounds" {"Globals"} replaces the globals
//   "SetDetectorSound" stores the detector's keys ("Signal", "Alarm", "Events") under its
//       "DetectorID", and with "SetDetectorDefaults" / "SetDetectorEventDefaults" the class's
//       "DetectorDefaults" sounds / "EventDefaults" under "DetectorClassName" and "DetectorVersion"
//
// Calls are in the servers' call logs like every other procedure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/test-site/KWTestSite.h"

namespace kw::testing {

class TKWTestSiteFiles {
public:
    struct TFile {
        std::string Category = "Sound";
        std::string FileName;
        std::vector<uint8_t> Content;
        double FileTime = 0;  // local date-time; 0: the time the file was stored
        bool Enabled = true;
    };

    explicit TKWTestSiteFiles(TKWTestSite& ASite, bool AGeneratedSounds = true);
    ~TKWTestSiteFiles();
    TKWTestSiteFiles(const TKWTestSiteFiles&) = delete;
    TKWTestSiteFiles& operator=(const TKWTestSiteFiles&) = delete;

    // A WAV file of a sine tone: 8000 samples a second, mono, 16-bit PCM.
    static std::vector<uint8_t> ToneWav(int32_t AFrequency, int32_t AMilliseconds);

    // Stores a file (replacing one of that category and name); the stored form.
    TFile AddFile(const TFile& AFile);
    bool RemoveFile(const std::string& ACategory, const std::string& AFileName);
    std::vector<TFile> Files();
    std::optional<TFile> FindFile(const std::string& ACategory, const std::string& AFileName);
    // What "DownloadFile" sends for the file from now on (a test's corrupted content).
    void SetDownloadContent(const std::string& AFileName, const std::vector<uint8_t>& AContent);
    // The contents "UploadFile" received, in order.
    std::vector<std::vector<uint8_t>> Uploads();

    // How often the site's first server was called for a procedure, and the data of the last call.
    int Calls(const std::string& AComponentID, const std::string& AProcedure);
    IKWDataPtr LastCall(const std::string& AComponentID, const std::string& AProcedure);

    // The stored sound settings in the "GetDetectorSounds" answer form, and replacing them.
    IKWDataPtr DetectorSounds();
    void SetDetectorSounds(const IKWDataPtr& ASounds);

private:
    struct TState;
    TKWTestSite& FSite;
    std::shared_ptr<TState> FState;
};

}  // namespace kw::testing
