#include "main/target/windll/library_frame.h"

#include <atomic>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/constant_tables.h"
#include "main/lib/base/startup.h"
#include "main/lib/calib/calibration.h"

namespace kwlib {

namespace {

// One byte whose presence means that a library context exists.
std::atomic<unsigned char*> g_contextToken{nullptr};

// Constructed at load on the loader's thread, destroyed at unload. The repository and the
// constant tables are built inside the constructor, so the C++ runtime destroys them after the
// destructor's teardown, never before.
class CLibraryFrame {
public:
    CLibraryFrame() {
        CComponentRepository::Instance();
        EmptyText();
        ColorMap();
        Base64DecodeTable();
        Base64AlphabetText();
        RegisterLibraryComponents();
        CreateContext();
    }
    ~CLibraryFrame() { DestroyContext(); }
};

CLibraryFrame g_libraryFrame;

}  // namespace

void RegisterLibraryComponents() {
    CComponentRepository& repository = *CComponentRepository::Instance();
    repository.Register<CCalibration>([] { return new CCalibration; }, "CCalibration");
    RegisterBaseComponents(repository);
}

void* CreateContext() {
    unsigned char* token = new unsigned char(0);
    delete g_contextToken.exchange(token, std::memory_order_acq_rel);
    return token;
}

void DestroyContext() {
    if (unsigned char* token = g_contextToken.exchange(nullptr, std::memory_order_acq_rel)) {
        CComponentRepository::Instance()->DeleteComponents();
        delete token;
    }
}

}  // namespace kwlib
