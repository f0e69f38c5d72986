#include "platform/ComBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace kw {
namespace {

TEST(ComBase, BStrIsLengthPrefixedUtf16) {
    TBStr s("Grüße €");
    const BSTR b = s.Get();
    ASSERT_NE(b, nullptr);
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<const uint8_t*>(b) - 4, 4);
    EXPECT_EQ(prefix, 14u);  // 7 UTF-16 units
    EXPECT_EQ(SysStringLen(b), 7u);
    EXPECT_EQ(b[2], u'ü');
    EXPECT_EQ(b[6], u'€');
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(s.Utf8(), "Grüße €");

    // A null BSTR is the empty string; embedded zeros are part of the text.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(BStrToUtf8(nullptr), "");
    const OLECHAR withZero[] = {u'a', 0, u'b'};
    TBStr z = TBStr::Attach(SysAllocStringLen(withZero, 3));
    EXPECT_EQ(SysStringLen(z.Get()), 3u);
    EXPECT_EQ(z.Utf8(), std::string("a\0b", 3));

    BSTR r = SysAllocString(u"old");
    ASSERT_TRUE(SysReAllocString(&r, u"newer"));
    EXPECT_EQ(SysStringLen(r), 5u);
    SysFreeString(r);
    // A length the prefix cannot state is refused, not truncated.
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(ComBase, SafeArrayVectors) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 3);
    ASSERT_NE(a, nullptr);
    LONG lo = -1, hi = -1;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 2);
    EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), DISP_E_BADINDEX);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    static_cast<LONG*>(data)[2] = 42;
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);

    // A copy through a variant is deep, and the destroy frees string elements (ASan checks).
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    static_cast<BSTR*>(strings->pvData)[1] = SysAllocString(u"x");
    VARIANT v, w;
    VariantInit(&v);
    VariantInit(&w);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = strings;
    ASSERT_EQ(VariantCopy(&w, &v), S_OK);
    EXPECT_NE(w.parray, strings);
    EXPECT_NE(static_cast<BSTR*>(w.parray->pvData)[1], static_cast<BSTR*>(strings->pvData)[1]);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(VariantClear(&w), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);

    EXPECT_EQ(SafeArrayCreateVector(0x7777, 0, 1), nullptr);
}

TEST(ComBase, ErrorInfoAndLastErrorBelongToTheThread) {
    IErrorInfo* info = CreateErrorInfo("it broke", "src", IUnknown::IID);
    SetErrorInfo(0, info);
    info->Release();
    SetLastError(7);
    std::thread([] {
        IErrorInfo* other = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(GetLastError(), 0u);
    }).join();
    EXPECT_EQ(GetLastError(), 7u);
    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    TBStr text;
    ASSERT_EQ(got->GetDescription(text.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(text.Utf8(), "it broke");
    got->Release();
    // Taking it clears it.
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
    SetLastError(0);
}

}  // namespace
}  // namespace kw
