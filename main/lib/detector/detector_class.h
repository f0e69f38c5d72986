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

class AAlarmDetectorBase;

constexpr uint32_t DetectorClassId(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) {
        hash *= 16777619u;
        hash ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return hash;
}

// Every class reports this version.
inline constexpr int32_t kDetectorClassVersion = 0x20000;

class CDetectorClass {
public:
    // Makes a detector of the class from its id and the built-in flag.
    using Factory = std::function<std::shared_ptr<AAlarmDetectorBase>(const CGuid&, bool)>;

    CDetectorClass(Factory factory, bool builtIn, int32_t instanceLimit, uint32_t classId, std::string className,
                   int32_t version)
        : m_factory(std::move(factory)), m_builtIn(builtIn), m_instanceLimit(instanceLimit), m_classId(classId),
          m_className(std::move(className)), m_version(version) {}

    const Factory& GetFactory() const { return m_factory; }
    // Whether the class may have a built-in instance.
    bool BuiltIn() const { return m_builtIn; }
    // The most instances (ordinary and built-in together) the normal create path makes; 0 hides
    // the class from the class lists.
    int32_t InstanceLimit() const { return m_instanceLimit; }
    uint32_t ClassId() const { return m_classId; }
    const std::string& ClassName() const { return m_className; }
    int32_t Version() const { return m_version; }

    // Live instances, changed by the manager under its lock.
    int32_t instanceCount = 0;
    int32_t builtInInstanceCount = 0;

private:
    Factory m_factory;
    bool m_builtIn;
    int32_t m_instanceLimit;
    uint32_t m_classId;
    std::string m_className;
    int32_t m_version;
};

// The registry an alarm manager keeps: one shared descriptor per class id.
class CDetectorClassRegistry {
public:
    // Stores a descriptor under DetectorClassId(className), replacing one stored there before;
    // returns it.
    std::shared_ptr<CDetectorClass> Register(CDetectorClass::Factory factory, bool builtIn, int32_t instanceLimit,
                                             const std::string& className, int32_t version = kDetectorClassVersion);
    // The descriptor of that id, or null.
    std::shared_ptr<CDetectorClass> Find(uint32_t classId) const;
    // In class-id order, so every list made from it is the same on every run.
    const std::map<uint32_t, std::shared_ptr<CDetectorClass>>& All() const { return m_classes; }

private:
    std::map<uint32_t, std::shared_ptr<CDetectorClass>> m_classes;
};

// The version of the input/output detector class "AlarmDetectorIO".
inline constexpr int32_t kAlarmDetectorIOVersion = 0x20000;

}  // namespace kwlib
