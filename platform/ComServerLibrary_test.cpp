// Class objects from a server library loaded by name: a small server built for the test, one
// that is no server, and one that is not there.
#include "platform/ComServerLibrary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/ComObj.h"

// The test program's own entry point of the same name: the server library's must be the one
// that answers.
extern "C" __attribute__((visibility("default"))) kw::HRESULT DllGetClassObject(kw::REFCLSID, kw::REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return kw::E_UNEXPECTED;
}

namespace {

using namespace kw;

constexpr GUID CLSID_TestServerClass = KW_GUID("{6B1E2C0A-4F3D-4E8B-9A57-0C2D3E4F5A61}");

std::string ErrorText() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    TBStr text;
    info->GetDescription(text.ReleaseAndGetAddressOf());
    info->Release();
    return text.Utf8();
}

TEST(ComServerLibrary, TheLibrarysOwnEntryPointGivesItsClassObjects) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObjectFromLibrary(KW_TEST_COM_SERVER, CLSID_TestServerClass, IClassFactory::IID, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_TRUE(factory);
    void* object = &object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IUnknown::IID, &object), E_NOTIMPL);  // the test server's answer
    EXPECT_EQ(object, nullptr);
    factory->Release();
    // loaded once, asked again
    void* again = nullptr;
    EXPECT_EQ(CoGetClassObjectFromLibrary(KW_TEST_COM_SERVER, CLSID_TestServerClass, IUnknown::IID, &again), S_OK);
    EXPECT_EQ(again, static_cast<IUnknown*>(factory));
}

// A server library a client still locks stays loaded; once unlocked it goes, and the next request
// loads it again.
TEST(ComServerLibrary, UnusedLibrariesAreUnloaded) {
    auto loaded = [] {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.ends_with(KW_TEST_COM_SERVER)) return true;
        return false;
    };
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObjectFromLibrary(KW_TEST_COM_SERVER, CLSID_TestServerClass, IClassFactory::IID, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_TRUE(factory);
    factory->LockServer(1);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(loaded());
    factory->LockServer(0);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(loaded());
    void* again = nullptr;
    EXPECT_EQ(CoGetClassObjectFromLibrary(KW_TEST_COM_SERVER, CLSID_TestServerClass, IClassFactory::IID, &again), S_OK);
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(loaded());
}

TEST(ComServerLibrary, WhatTheLibraryCannotGiveIsToldApart) {
    struct TCase {
        const char* Library;
        GUID Class;
        HRESULT Result;
        const char* Text;  // in the thread's error info; nullptr: none asked for
    };
    const TCase cases[] = {
        {KW_TEST_COM_SERVER, IClassFactory::IID, CLASS_E_CLASSNOTAVAILABLE, nullptr},
        {"libkw-no-such-server.so", CLSID_TestServerClass, CO_E_DLLNOTFOUND, "libkw-no-such-server.so cannot be loaded: "},
        {"libm.so.6", CLSID_TestServerClass, CO_E_ERRORINDLL, "libm.so.6 has no DllGetClassObject"},
        {"", CLSID_TestServerClass, E_INVALIDARG, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Library);
        void* object = &object;
        EXPECT_EQ(CoGetClassObjectFromLibrary(c.Library, c.Class, IClassFactory::IID, &object), c.Result);
        EXPECT_EQ(object, nullptr);
        if (c.Text) {
            EXPECT_NE(ErrorText().find(c.Text), std::string::npos);
        }
    }
    EXPECT_EQ(CoGetClassObjectFromLibrary(KW_TEST_COM_SERVER, CLSID_TestServerClass, IClassFactory::IID, nullptr), E_POINTER);
}

}  // namespace
