#pragma once
// The calling routine's name and line, for debug lines that name where they were written.
//
// Used as a defaulted parameter, TCallerLocation::Current() is evaluated at the call site, so a
// logging routine learns its caller without walking the stack:
//   void DebugPrintProc(TCallerLocation where = TCallerLocation::Current());

namespace kw {

struct TCallerLocation {
    const char* Function = "";  // the bare routine name, without class, namespace or parameters
    unsigned Line = 0;

    static constexpr TCallerLocation Current(const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE()) {
        return TCallerLocation{function, line};
    }
};

}  // namespace kw
