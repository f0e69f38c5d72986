#include "main/lib/base/tinker.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#include "main/lib/base/constant_tables.h"
#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/base/tinker";

std::mutex& PathLock() {
    static std::mutex lock;
    return lock;
}

std::string& SettingsPath() {
    static std::string path = CTinker::kDefaultPath;
    return path;
}

}  // namespace

void CTinker::SetSettingsPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(PathLock());
    SettingsPath() = path;
}

std::string CTinker::GetSettingsPath() {
    std::lock_guard<std::mutex> lock(PathLock());
    return SettingsPath();
}

CTinker::CTinker() : CTinker(GetSettingsPath()) {}

CTinker::CTinker(std::string path) : m_path(std::move(path)) {
    m_names = {
        {"ADVANCED_OSD", ADVANCED_OSD},           {"SEND_H264_META", SEND_H264_META},
        {"ADVANCED_LOGGING", ADVANCED_LOGGING},   {"ADVANCED_SETTINGS", ADVANCED_SETTINGS},
        {"STREAM_LOGGING", STREAM_LOGGING},       {"STORAGE_LOGGING", STORAGE_LOGGING},
        {"FULL_FPS", FULL_FPS},
    };
    Load();
    LogCount();
}

void CTinker::Load() {
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return;
    // Whole lines of any length: a long value must never be split into chunks that could be
    // read as settings of their own.
    std::string line;
    while (std::getline(in, line, '\n')) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto name = m_names.find(line.substr(0, colon));
        if (name == m_names.end()) continue;
        m_values[name->second] = line.substr(colon + 1);
    }
}

void CTinker::LogCount() const {
    if (m_values.empty()) return;
    KWLIB_LOG(3, kSourceFile, "[Tinker] %u advanced setting(s) found!", static_cast<unsigned>(m_values.size()));
}

bool CTinker::IsSet(int id) const {
    CAutoLock lock(m_lock);
    return IsSetUnlocked(id);
}

bool CTinker::IsSet(const std::string& name) const {
    CAutoLock lock(m_lock);
    auto it = m_names.find(name);
    return it != m_names.end() && IsSetUnlocked(it->second);
}

std::string CTinker::Get(int id) const {
    CAutoLock lock(m_lock);
    return GetUnlocked(id);
}

std::string CTinker::Get(const std::string& name) const {
    CAutoLock lock(m_lock);
    auto it = m_names.find(name);
    return it == m_names.end() ? EmptyText() : GetUnlocked(it->second);
}

bool CTinker::IsSetUnlocked(int id) const { return m_values.count(id) != 0; }

const std::string& CTinker::GetUnlocked(int id) const {
    auto it = m_values.find(id);
    return it == m_values.end() ? EmptyText() : it->second;
}

void CTinker::Set(int id, const std::string& value) {
    CAutoLock lock(m_lock);
    SetUnlocked(id, value);
}

void CTinker::Set(const std::string& name, const std::string& value) {
    CAutoLock lock(m_lock);
    auto it = m_names.find(name);
    if (it != m_names.end()) SetUnlocked(it->second, value);
}

void CTinker::SetUnlocked(int id, const std::string& value) {
    if (value.size() > kMaxValueLength || value.find('\n') != std::string::npos) return;
    if (value.empty())
        m_values.erase(id);
    else
        m_values[id] = value;
    Save();
}

void CTinker::Clear() {
    CAutoLock lock(m_lock);
    m_values.clear();
    Save();
}

int CTinker::Save() {
    std::FILE* file = std::fopen(m_path.c_str(), "wb");
    if (!file) return 0;
    for (const auto& [id, value] : m_values) {
        if (value.empty()) continue;
        for (const auto& [name, nameId] : m_names) {
            if (nameId != id) continue;
            std::fwrite(name.data(), 1, name.size(), file);
            std::fputc(':', file);
            std::fwrite(value.data(), 1, value.size(), file);
            std::fputc('\n', file);
        }
    }
    return std::fclose(file);
}

}  // namespace kwlib
