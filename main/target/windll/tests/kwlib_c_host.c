/* A C host of KWLib: it includes only kwlib.h, loads the library by path and binds its exports
 * by name. Exit 0 when every step behaves. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "main/target/windll/kwlib.h"

/* dlsym gives an object pointer; POSIX lets it be copied into a function pointer. */
#define BIND(name)                      \
    __typeof__(&name) p_##name = NULL;  \
    {                                   \
        void* found = dlsym(library, #name); \
        memcpy(&p_##name, &found, sizeof found); \
    }
/* Returns from the enclosing function, so it fits only where an int is returned, and a failure
   skips the clean-up at the end of main. The do/while makes it one statement, usable after an if
   without braces. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "kwlib_c_host: %s failed\n", #cond);      \
            return 1;                                                 \
        }                                                             \
    } while (0)

/* Counts failures reported by the library; main compares it with an exact number. */
static int g_callbacks = 0;
static int OnException(const char* message) {
    (void)message;
    ++g_callbacks;
    return 0;
}

int main(int argc, char** argv) {
    void* library;
    KWLibMem* block;
    KWLibFullImage* image;
    /* Exit code 2 marks wrong usage, 1 a step that failed. */
    if (argc != 2) return 2;
    /* RTLD_NOW resolves every function symbol at load, so an unresolved one fails here and not in
       a later call. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "kwlib_c_host: %s\n", dlerror());
        return 1;
    }
    {
        /* Each BIND declares its pointer in this block and leaves it null if the export is absent;
           the CHECK after the list catches that before the first call. */
        BIND(kwlib_registerExceptionHandler);
        BIND(kwlib_kwmem_create2);
        BIND(kwlib_kwmem_getSize);
        BIND(kwlib_kwmem_destroy);
        BIND(kwlib_kwimage_createBySizeInPixels);
        BIND(kwlib_kwimage_saveToKWMem);
        BIND(kwlib_kwimage_destroy);
        BIND(kwlib_getScaleDownByPixel1);
        BIND(kwlib_getPixelXByVirtualX);
        BIND(kwlib_alarmmgr_create);
        BIND(kwlib_alarmmgr_destroy);
        BIND(kwlib_alarmmgr_setVirtualMappings);
        CHECK(p_kwlib_registerExceptionHandler && p_kwlib_kwmem_create2 && p_kwlib_kwmem_getSize &&
              p_kwlib_kwmem_destroy && p_kwlib_kwimage_createBySizeInPixels && p_kwlib_kwimage_saveToKWMem &&
              p_kwlib_kwimage_destroy && p_kwlib_getScaleDownByPixel1 && p_kwlib_getPixelXByVirtualX && p_kwlib_alarmmgr_create &&
              p_kwlib_alarmmgr_destroy && p_kwlib_alarmmgr_setVirtualMappings);
        CHECK(p_kwlib_registerExceptionHandler(&OnException) == &OnException);
        block = p_kwlib_kwmem_create2(16);
        CHECK(block && p_kwlib_kwmem_getSize(block) == 16);
        image = p_kwlib_kwimage_createBySizeInPixels(1, 32, 8);
        CHECK(image != NULL);
        /* Saving resizes the 16-byte block to 288 bytes: 256 for 32 x 8 pixels and 32 more. */
        p_kwlib_kwimage_saveToKWMem(image, block);
        CHECK(p_kwlib_kwmem_getSize(block) == 32 + 32 * 8);
        /* The order matters: the refused creation must run before the counter is read. A count of
           exactly 1 also shows that no earlier call reported a failure. */
        CHECK(p_kwlib_kwimage_createBySizeInPixels(4, 33, 8) == NULL && g_callbacks == 1);
        CHECK(p_kwlib_getScaleDownByPixel1(200, 1280, 720) == 8);
        /* Virtual coordinates span 16384 across the picture, so 8192 is its middle: 8192 * 640 /
           16384 = 320. */
        CHECK(p_kwlib_getPixelXByVirtualX(8192, 640) == 320);
        {
            /* A manager takes no mappings before it is configured; a destroyed one is refused. */
            KWLibAlarmMgr* manager = p_kwlib_alarmmgr_create();
            CHECK(manager != NULL);
            CHECK(!p_kwlib_alarmmgr_setVirtualMappings(manager, block));
            p_kwlib_alarmmgr_destroy(manager);
            /* The stale handle is passed on purpose: the call must return false, and the second
               destroy below must simply return. */
            CHECK(!p_kwlib_alarmmgr_setVirtualMappings(manager, block));
            p_kwlib_alarmmgr_destroy(manager);
        }
        p_kwlib_kwimage_destroy(image);
        p_kwlib_kwmem_destroy(block);
    }
    printf("kwlib_c_host: done\n");
    return 0;
}
