/*
 * Keeps a map from class name to factory and uses it to build typed motion info from an analytics
 * tree. One mutex guards the map for registration and lookup, and empty factories are not stored,
 * so a factory that is found can be called.
 */
#include "clientcommon/media/KWMotionInfo.h"

#include <map>
#include <mutex>

namespace kw {
namespace {

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, TKWMotionInfoFactory>& Registry() {
    static std::map<std::string, TKWMotionInfoFactory> registry;
    return registry;
}

}  // namespace

TKWMotionInfoFactory RegisterMotionInfoClass(const std::string& AClass, TKWMotionInfoFactory AFactory) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& registry = Registry();
    TKWMotionInfoFactory previous;
    if (auto it = registry.find(AClass); it != registry.end()) {
        previous = std::move(it->second);
        registry.erase(it);
    }
    if (AFactory) registry.emplace(AClass, std::move(AFactory));
    return previous;
}

IKWMotionInfoPtr CreateMotionInfo(const IKWDataPtr& AData, IKWVideoFrame* ASourceVideoFrame) {
    if (!AData) return nullptr;
    // Checked before reading, so a missing or non-text "Class" ends in nil.
    const TKWDataType type = AData->GetDataTypeByName("Class");
    if (type != dtString && type != dtText) return nullptr;
    TKWMotionInfoFactory factory;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        auto it = Registry().find(AData->ReadString("Class"));
        if (it == Registry().end()) return nullptr;
        // A copy stays callable after the lock is released, even if another thread replaces the
        // entry.
        factory = it->second;
    }
    // Outside the lock: a factory may register further classes.
    return factory(AData, ASourceVideoFrame);
}

}  // namespace kw
