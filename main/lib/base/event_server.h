// Event server component, registered as "CEventServer". Event types, subscriptions and
// sending are not part of this unit yet: the component is an empty shell for now.
#pragma once

#include "main/lib/base/component_repository.h"
#include "main/lib/base/synchron_pthread.h"

namespace kwlib {

class CEventServer : public IComponent {
public:
    CEventServer() = default;

private:
    CMutex m_lock{CMutex::kRecursive};
};

}  // namespace kwlib
