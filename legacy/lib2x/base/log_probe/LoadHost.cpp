// A host that only loads the library named by its first argument. The library stays loaded until
// the process ends, as a host leaves it, and its end runs at exit (the thread checker's runtime runs a
// closed library's exit handlers at exit, after the library is gone, so the host does not close it).
// With a count as second argument it loads and unloads the library that many times instead, and
// fails when an unload left the library mapped.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 0;
  for (int i = 0; i < (cycles > 0 ? cycles : 1); ++i) {
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
    if (cycles > 0) {
      dlclose(library);
      if (dlopen(argv[1], RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        std::fprintf(stderr, "still loaded after dlclose\n");
        return 3;
      }
    }
  }
  std::fflush(stdout);
  return 0;
}
