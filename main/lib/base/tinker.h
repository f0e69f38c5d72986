// Advanced settings: seven named switches for diagnostics and special behaviour.
//
// A setting is on when the settings file gives it a value. The file is read once when the
// component is created and rewritten at once on every change. Its lines are
// "<NAME>:<value>\n" (binary mode, line feeds only). The path is a process-wide setting
// (SetSettingsPath), "/varden/config/tinker.cfg" by default.
//
// CTinker is a component registered as "CTinker". Every public operation except Save and the
// *Unlocked forms takes the component's recursive lock.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/synchron_pthread.h"

namespace kwlib {

class CTinker : public IComponent {
public:
    enum Setting {
        ADVANCED_OSD = 0,
        SEND_H264_META = 1,
        ADVANCED_LOGGING = 2,
        ADVANCED_SETTINGS = 3,
        STREAM_LOGGING = 4,
        STORAGE_LOGGING = 5,
        FULL_FPS = 6,
    };
    static constexpr std::size_t kMaxValueLength = 255;
    static constexpr const char* kDefaultPath = "/varden/config/tinker.cfg";

    // The file that components created from now on read and write.
    static void SetSettingsPath(const std::string& path);
    static std::string GetSettingsPath();

    // Reads the file at GetSettingsPath() and logs "[Tinker] %u advanced setting(s) found!"
    // at level 3 when any setting is on.
    CTinker();
    explicit CTinker(std::string path);

    bool IsSet(int id) const;
    bool IsSet(const std::string& name) const;  // false for an unknown name
    // The value, or the empty text when the setting is off (or the name unknown). Returned by
    // value: a reference into the map would dangle once another thread changed the setting.
    std::string Get(int id) const;
    std::string Get(const std::string& name) const;
    bool IsSetUnlocked(int id) const;
    const std::string& GetUnlocked(int id) const;

    // A non-empty value turns the setting on, an empty one off; then the file is rewritten.
    // Values over 255 bytes, and values holding a line feed (which would forge further
    // setting lines in the file), change nothing.
    void Set(int id, const std::string& value);
    void Set(const std::string& name, const std::string& value);  // unknown names change nothing
    void SetUnlocked(int id, const std::string& value);
    // Turns every setting off and rewrites the (then empty) file.
    void Clear();
    // Rewrites the file without taking the lock; the close status, or 0 when it cannot be
    // opened.
    int Save();

    const std::string& Path() const { return m_path; }

private:
    void Load();
    void LogCount() const;

    CMutex m_lock{CMutex::kRecursive};
    std::map<int, std::string> m_values;
    std::unordered_map<std::string, int> m_names;
    std::string m_path;
};

}  // namespace kwlib
