// A host that links libraries exporting the same C names (the COM entry points of the object
// model, the visual library and the web monitor; the kwlib_* names of KWLib and KWLib-6) in the
// order its build gives, and takes every C name of the installed headers (BoundNames.cpp, written
// from them by its build). Each must be its own library's: the function its library exports under
// the plain name, under the version node the header names, whichever library comes first on the
// link line.
// Usage: link_order_host. Exit 0 when every name is its own library's.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>

struct TBoundName {
    const char* Name;
    const char* Own;  // the library's own name of it, what the header calls
    const char* Node;
    void* Address;
};
extern const TBoundName kBoundNames[];
extern const size_t kBoundNameCount;

int main() {
    int wrong = 0;
    std::set<std::string> nodes;
    for (size_t i = 0; i < kBoundNameCount; ++i) {
        const TBoundName& n = kBoundNames[i];
        Dl_info where{};
        void* library =
            dladdr(n.Address, &where) && where.dli_fname ? dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD) : nullptr;
        // Both names of the one function, under the node.
        void* plain = library ? dlvsym(library, n.Name, n.Node) : nullptr;
        void* own = library ? dlvsym(library, n.Own, n.Node) : nullptr;
        if (!plain || plain != n.Address || own != n.Address) {
            std::fprintf(stderr, "link_order_host: %s is %s's, not the one under %s\n", n.Name,
                         where.dli_fname ? where.dli_fname : "no library", n.Node);
            ++wrong;
        }
        if (library) dlclose(library);
        nodes.insert(n.Node);
    }
    if (wrong || kBoundNameCount == 0) return 1;
    std::printf("link_order_host: %zu C names, each its own library's (%zu version nodes)\n", kBoundNameCount,
                nodes.size());
    return 0;
}
