// Scope tracing: logs "ctx enter: <name>" on construction and "ctx exit: <name>" on
// destruction, both at level 2. The name is not copied and must outlive the object.
#pragma once

namespace kwlib {

class CDebugContext {
public:
    explicit CDebugContext(const char* name);
    ~CDebugContext();
    CDebugContext(const CDebugContext&) = delete;
    CDebugContext& operator=(const CDebugContext&) = delete;

private:
    const char* m_name;
};

}  // namespace kwlib
