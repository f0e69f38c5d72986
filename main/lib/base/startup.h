// Start-up registrations of the base services' components, in the order the library has
// always made them: CTinker, CTimestamper, CUserManager, IProductTypeHandler (made as
// CProductTypeHandler), ILogger (made as CLoggerWin), CEventServer. Nothing is created here.
#pragma once

#include "main/lib/base/component_repository.h"

namespace kwlib {

void RegisterBaseComponents(CComponentRepository& repository);

}  // namespace kwlib
