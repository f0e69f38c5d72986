/*
 * Names the routines on the current stack: backtrace supplies return addresses, dladdr resolves
 * each one, and the demangled symbol is cut to its routine name. The stack-reading entry points
 * capture their own stack, so their own frame sits at index 0 and their levels are shifted to skip
 * it. With GDebugInfoAvailable off, they give the unknown-location text or no frames at all.
 */
#include "common/KWCallStack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/KWData.h"
#include "common/KWDebugOutput.h"
#include "platform/DateUtils.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {
bool ProbeDebugInfo() {
    void* probe[2];
    return ::backtrace(probe, 2) > 0;
}
}  // namespace

// Probed at this unit's start-up.
std::atomic<bool> GDebugInfoAvailable{ProbeDebugInfo()};

namespace {

// __cxa_demangle returns a malloc buffer, hence the free deleter. A name that is not mangled, such
// as "main", gives a nonzero status and comes back unchanged.
std::string Demangle(const char* symbol) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(symbol);
}

// A call that ends its routine can leave a return address belonging to the next symbol, hence the
// lookup one byte back. dladdr sees only dynamic symbols, so a static routine leaves ProcedureName
// empty while SourceName may still be set.
TKWLocationInfo LocationOfAddress(const void* address) {
    TKWLocationInfo info;
    info.Address = address;
    // A return address points past its call; look up the call itself.
    const void* lookup = static_cast<const char*>(address) - 1;
    Dl_info dl{};
    if (::dladdr(lookup, &dl) != 0) {
        if (dl.dli_fname) info.SourceName = dl.dli_fname;
        if (dl.dli_sname) {
            info.ProcedureName = ProcNameFromSymbol(Demangle(dl.dli_sname));
            // Measured from the return address, not the lookup address: a symbol at 0x1000 with
            // return address 0x1010 gives 16.
            info.OffsetFromProcName =
                static_cast<int>(static_cast<const char*>(address) - static_cast<const char*>(dl.dli_saddr));
        }
    }
    return info;
}

// Locations of frames[first..count).
std::vector<TKWLocationInfo> Locations(void* const* frames, int count, int first) {
    std::vector<TKWLocationInfo> out;
    for (int i = std::max(first, 0); i < count; ++i) out.push_back(LocationOfAddress(frames[i]));
    return out;
}

std::string NameOfFrame(void* const* frames, int count, int index, bool withLine) {
    if (!GDebugInfoAvailable.load(std::memory_order_relaxed)) return kUnknownProcLocation;
    // An index outside the captured frames and an address without a symbol both read as the
    // invalid location.
    if (index < 0 || index >= count) return kInvalidProcLocation;
    TKWLocationInfo info = LocationOfAddress(frames[index]);
    if (info.ProcedureName.empty()) return kInvalidProcLocation;
    if (!withLine) return info.ProcedureName;
    return info.ProcedureName + "(ln=" + IntToStr(info.LineNumber) + ")";
}

constexpr int kMaxFrames = 128;

}  // namespace

std::string ProcNameFromSymbol(const std::string& ASymbol) {
    std::string s = ASymbol;
    // Qualifiers after the parameter list (" const", " &&").
    for (;;) {
        size_t close = s.rfind(')');
        if (close == std::string::npos || close == s.size() - 1) break;
        s.erase(close + 1);
    }
    // Matching backwards from the end removes just the parameter list: in "kw::(anonymous
    // namespace)::Worker::Run(int)" the scan stops at the "(" before "int", so the namespace
    // stays.
    if (!s.empty() && s.back() == ')') {
        int depth = 0;
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ')') ++depth;
            if (s[i] == '(' && --depth == 0) {
                s.erase(i);
                break;
            }
        }
    }
    // A leading return type (template functions): the last top-level space.
    int depth = 0;
    // In "void kw::Visit<int>" the space at index 4 goes with all before it. A space inside
    // "<...>" or "(anonymous namespace)" has a nonzero depth and is passed over.
    for (size_t i = s.size(); i-- > 0;) {
        char c = s[i];
        if (c == '>' || c == ')') ++depth;
        if (c == '<' || c == '(') --depth;
        if (c == ' ' && depth == 0) {
            s.erase(0, i + 1);
            break;
        }
    }
    return s;
}

std::string CallStackFrameText(const TKWLocationInfo& AInfo) {
    if (AInfo.ProcedureName.empty()) return kInvalidProcLocation;
    return Format("[%x] %s (ln: %d) {ofpn: %d} [ofln: %d]",
                  {static_cast<int64_t>(reinterpret_cast<uintptr_t>(AInfo.Address)), AInfo.ProcedureName,
                   AInfo.LineNumber, AInfo.OffsetFromProcName, AInfo.OffsetFromLineNumber});
}

// noinline keeps this function at frames[0] and its caller at frames[1], so level 0 means index 1;
// inlining would shift the levels by one.
__attribute__((noinline)) std::string CallStackLevel(int ALevel) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    return NameOfFrame(frames, count, ALevel + 1, false);
}

__attribute__((noinline)) std::string CallStackLevelLn(int ALevel) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    return NameOfFrame(frames, count, ALevel + 1, true);
}

__attribute__((noinline)) std::string CallerCallerProc() {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // Index 1 is the caller, 2 its caller, and 3 the routine that called that one.
    return NameOfFrame(frames, count, 3, false);
}

__attribute__((noinline)) std::string ExtractedCallerProc(int ALevel) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    std::string name = NameOfFrame(frames, count, ALevel + 1, false);
    if (name == kUnknownProcLocation || name == kInvalidProcLocation) return name;
    size_t dot = name.find_last_of(".:");
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

__attribute__((noinline)) std::vector<TKWLocationInfo> GetCallStackInfoArray(int AIgnoreLevels) {
    if (!GDebugInfoAvailable.load(std::memory_order_relaxed)) return {};
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // The 1 drops this function's own frame; a negative AIgnoreLevels counts as 0.
    return Locations(frames, count, 1 + std::max(AIgnoreLevels, 0));
}

__attribute__((noinline)) IKWDataPtr GetCallStackData() {
    IKWDataPtr data = CreateKWData();
    data->WriteText("Time|TID|TName", FormatDateTime("hh:nn:ss.zzz", Now()) + "|[" +
                                          std::to_string(GetCurrentThreadId()) + "]|" + GetCurrentThreadName());
    if (!GDebugInfoAvailable.load()) {
        data->AddString(kUnknownProcLocation);
        return data;
    }
    std::vector<TKWLocationInfo> frames = GetCallStackInfoArray(1);  // from our caller on
    // The header is item 0, so each frame's name equals its index in the tree.
    for (size_t i = 0; i < frames.size(); ++i) data->WriteText(std::to_string(i + 1), CallStackFrameText(frames[i]));
    return data;
}

}  // namespace kw
