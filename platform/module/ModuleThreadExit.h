#pragma once
// The destructors of a shared library's thread_local objects, kept by the library itself, and the
// moment of the library's end.
//
// The C runtime counts every thread_local destructor a library registers against that library and
// keeps it loaded until the threads that registered them end: one object made on a host's main
// thread pins it for the life of the process, so its dlclose unloads nothing and runs nothing. This
// unit, linked into each shared library we ship, takes the compiler's registrations for the
// library's own code: a thread's objects are destroyed as the thread ends, as before; the thread
// that unloads the library has its own destroyed at the unload; other threads still alive then
// keep theirs undestroyed, as their destructors go with the code.

// Defined by this unit where it is linked in; null elsewhere.
extern "C" bool kw_module_ending() __attribute__((weak, visibility("hidden")));
// Defined by the library's COM layer where it has one (platform/ComObj): whether an object it
// made, or a client's lock on one of its servers, is still alive. Null elsewhere.
extern "C" bool kw_module_in_use() __attribute__((weak, visibility("hidden")));

namespace kw::module {

// Whether the shared library this code is part of is at its end (its static objects going now)
// with nothing it made still in use: what it started may then be ended and joined, and must be,
// as the code may be about to go. Its end is a dlclose or the process's end, which this cannot
// tell apart; a host may only unload a library once it has released everything it made, so
// something still in use means the process is ending under it, and what runs is then left to
// the process, as it always was. False in a program that does not carry this unit.
inline bool Ending() { return kw_module_ending && kw_module_ending(); }

}  // namespace kw::module
