// The library's entry and teardown.
//
// At load the frame creates the component repository, registers the library's seven
// components and creates the context token; at unload, while a token exists, it tears the
// repository down. The context exports work on the same token, so the teardown runs at most
// once per token, whichever ends it.
#pragma once

namespace kwlib {

// Registers CCalibration, then the base services' components.
void RegisterLibraryComponents();

// Starts a context with a new token, freeing the token it replaces (the context goes on).
void* CreateContext();
// Ends the current context: deletes the components and frees the token. No-op without one.
void DestroyContext();

}  // namespace kwlib
