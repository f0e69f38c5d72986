// Descriptors of the detector classes that an alarm manager offers, and their registry.
//
// A class is keyed by the 32-bit FNV-1 hash of its name (start 2166136261; per character:
// multiply by 16777619, then exclusive-or the character taken as a signed byte), so
// "AlarmDetectorIO" is 0xF2F5CCC6.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "main/lib/base/cdata/guid.h"

namespace kwlib {

class IAlarmDetector;

constexpr uint32_t DetectorClassId(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) {
        hash *= 16777619u;
        hash ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return hash;
}

class CDetectorClass {
public:
    // Creates a detector of the class from its GUID and a flag.
    using Factory = std::function<IAlarmDetector*(const CGuid&, bool)>;

    CDetectorClass(Factory factory, bool flag, uint32_t kind, uint32_t classId, std::string className, int32_t version)
        : m_factory(std::move(factory)), m_flag(flag), m_kind(kind), m_classId(classId),
          m_className(std::move(className)), m_version(version) {}

    const Factory& GetFactory() const { return m_factory; }
    bool Flag() const { return m_flag; }
    uint32_t Kind() const { return m_kind; }
    uint32_t ClassId() const { return m_classId; }
    const std::string& ClassName() const { return m_className; }
    int32_t Version() const { return m_version; }

private:
    // Two leading fields that no argument feeds; kept at 0 for the record's layout.
    [[maybe_unused]] uint32_t m_reserved0 = 0;
    [[maybe_unused]] uint32_t m_reserved1 = 0;
    Factory m_factory;
    bool m_flag;
    uint32_t m_kind;
    uint32_t m_classId;
    std::string m_className;
    int32_t m_version;
};

// The registry an alarm manager keeps: one shared descriptor per class id.
class CDetectorClassRegistry {
public:
    // Stores a descriptor under DetectorClassId(className), replacing one stored there before;
    // returns it.
    std::shared_ptr<CDetectorClass> Register(CDetectorClass::Factory factory, bool flag, uint32_t kind,
                                             const std::string& className, int32_t version);
    // The descriptor of that id, or null.
    std::shared_ptr<CDetectorClass> Find(uint32_t classId) const;
    const std::map<uint32_t, std::shared_ptr<CDetectorClass>>& All() const { return m_classes; }

private:
    std::map<uint32_t, std::shared_ptr<CDetectorClass>> m_classes;
};

// The version of the input/output detector class "AlarmDetectorIO".
inline constexpr int32_t kAlarmDetectorIOVersion = 0x20000;

}  // namespace kwlib
