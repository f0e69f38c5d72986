/*
 * Hands the repository one factory for each base service; the lambdas run only when something
 * calls them, so registering constructs no service.
 */
#include "main/lib/base/startup.h"

#include "main/lib/base/event_server.h"
#include "main/lib/base/logger.h"
#include "main/lib/base/product_type_handler.h"
#include "main/lib/base/timestamper.h"
#include "main/lib/base/tinker.h"
#include "main/lib/base/user_manager.h"

namespace kwlib {

void RegisterBaseComponents(CComponentRepository& repository) {
    repository.Register<CTinker>([] { return new CTinker; }, "CTinker");
    repository.Register<CTimestamper>([] { return new CTimestamper; }, "CTimestamper");
    repository.Register<CUserManager>([] { return new CUserManager; }, "CUserManager");
    // The type argument is the interface, while the factory and the name are those of the concrete
    // class; ILogger below follows the same pattern.
    repository.Register<IProductTypeHandler>([] { return new CProductTypeHandler; }, "CProductTypeHandler");
    repository.Register<ILogger>([] { return new CLoggerWin; }, "CLoggerWin");
    repository.Register<CEventServer>([] { return new CEventServer; }, "CEventServer");
}

}  // namespace kwlib
