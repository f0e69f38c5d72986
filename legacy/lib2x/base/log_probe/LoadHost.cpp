// A host that only loads the library named by its argument. The library stays loaded until the
// process ends, as a host leaves it, and its end runs at exit (the thread checker's runtime runs a
// closed library's exit handlers at exit, after the library is gone, so the host does not close it).
#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  return 0;
}
