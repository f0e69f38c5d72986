#include "main/lib/base/debug.h"

#include "main/lib/base/logger.h"

namespace kwlib {

namespace {
constexpr const char* kSourceFile = "main/lib/base/debug";
}

CDebugContext::CDebugContext(const char* name) : m_name(name) {
    KWLIB_LOG(2, kSourceFile, "ctx enter: %s", m_name ? m_name : "");
}

CDebugContext::~CDebugContext() {
    try {
        KWLIB_LOG(2, kSourceFile, "ctx exit: %s", m_name ? m_name : "");
    } catch (...) {
        // Destructors never raise.
    }
}

}  // namespace kwlib
