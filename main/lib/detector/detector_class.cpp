/*
 * Stores one shared descriptor per class-name hash and finds it again by that hash.
 */
#include "main/lib/detector/detector_class.h"

namespace kwlib {

std::shared_ptr<CDetectorClass> CDetectorClassRegistry::Register(CDetectorClass::Factory factory, bool builtIn,
                                                                 int32_t instanceLimit, const std::string& className,
                                                                 int32_t version) {
    const uint32_t id = DetectorClassId(className);
    auto descriptor = std::make_shared<CDetectorClass>(std::move(factory), builtIn, instanceLimit, id, className, version);
    // Holders of a replaced descriptor keep the old object with its instance counts, while the new
    // one starts counting from zero.
    m_classes.insert_or_assign(id, descriptor);
    return descriptor;
}

std::shared_ptr<CDetectorClass> CDetectorClassRegistry::Find(uint32_t classId) const {
    auto found = m_classes.find(classId);
    return found == m_classes.end() ? nullptr : found->second;
}

}  // namespace kwlib
