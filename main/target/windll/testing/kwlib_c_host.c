/* A C host of KWLib: it includes only kwlib.h as installed, loads the library by path and binds its exports
 * by name. With a clip directory (kwlib_clip_fixture writes it) it also runs an alarm manager end
 * to end: a stored configuration with a tripwire, a subscriber, the tracker metadata of a clip in
 * virtual mode, the one tripwire signal where it is due. It runs with division by zero unmasked,
 * as hosts do that want such faults to trap in their own code: no export may trap on it, and the
 * host's floating-point state is the same after every call. Exit 0 when every step behaves. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fenv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bralvino/kwlib.h>

/* dlsym gives an object pointer; POSIX lets it be copied into a function pointer. */
#define BIND(name)                      \
    __typeof__(&name) p_##name = NULL;  \
    {                                   \
        void* found = dlsym(library, #name); \
        memcpy(&p_##name, &found, sizeof found); \
    }
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "kwlib_c_host: %s failed\n", #cond);      \
            return 1;                                                 \
        }                                                             \
    } while (0)

static int g_callbacks = 0;
static int OnException(const char* message) {
    (void)message;
    ++g_callbacks;
    return 0;
}

/* The whole file, or NULL. */
static unsigned char* ReadFile(const char* dir, const char* name, long* size) {
    char path[4096];
    FILE* f;
    unsigned char* bytes;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    bytes = malloc(*size > 0 ? (size_t)*size : 1u);
    if (bytes && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    return bytes;
}

static int Contains(const char* hay, int haySize, const void* needle, int needleSize) {
    int i;
    for (i = 0; i + needleSize <= haySize; ++i)
        if (memcmp(hay + i, needle, (size_t)needleSize) == 0) return 1;
    return 0;
}

/* The subscriber: reads each event through the library's serial form. */
struct Subscriber {
    void (*toMem)(KWLibMem*, const KWLibData*);
    KWLibMem* scratch;
    char* (*getPtr)(KWLibMem*);
    int (*getSize)(KWLibMem*);
    unsigned char detector[16];
    int frame;
    int events;
    int signals;
    int signalFrame;
    int unmaskedInside;
    int divisions;
};

static void OnEvent(void* context, const KWLibAlarmData* event) {
    struct Subscriber* s = (struct Subscriber*)context;
    volatile double zero = 0.0;
    ++s->events;
    /* Subscribers run inside the export's guard: division by zero is masked there. */
    if (fegetexcept() != 0) ++s->unmaskedInside;
    if (1.0 / zero > 0.0) ++s->divisions;
    s->toMem(s->scratch, event);
    if (Contains(s->getPtr(s->scratch), s->getSize(s->scratch), "detSignal", 9) &&
        Contains(s->getPtr(s->scratch), s->getSize(s->scratch), s->detector, 16)) {
        ++s->signals;
        s->signalFrame = s->frame;
    }
}

static int64_t Le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    int i;
    for (i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return (int64_t)v;
}

/* The host's own state: division by zero unmasked, no flag raised. */
#define HOST_STATE_KEPT() (fegetexcept() == FE_DIVBYZERO && fetestexcept(FE_ALL_EXCEPT) == 0)

int main(int argc, char** argv) {
    void* library;
    KWLibMem* block;
    KWLibFullImage* image;
    if (argc != 2 && argc != 3) return 2;
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_DIVBYZERO);
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "kwlib_c_host: %s\n", dlerror());
        return 1;
    }
    {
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
        p_kwlib_kwimage_saveToKWMem(image, block);
        CHECK(p_kwlib_kwmem_getSize(block) == 32 + 32 * 8);
        CHECK(p_kwlib_kwimage_createBySizeInPixels(4, 33, 8) == NULL && g_callbacks == 1);
        CHECK(p_kwlib_getScaleDownByPixel1(200, 1280, 720) == 8);
        CHECK(p_kwlib_getPixelXByVirtualX(8192, 640) == 320);
        {
            /* A manager takes no mappings before it is configured; a destroyed one is refused. */
            KWLibAlarmMgr* manager = p_kwlib_alarmmgr_create();
            CHECK(manager != NULL);
            CHECK(!p_kwlib_alarmmgr_setVirtualMappings(manager, block));
            p_kwlib_alarmmgr_destroy(manager);
            CHECK(!p_kwlib_alarmmgr_setVirtualMappings(manager, block));
            p_kwlib_alarmmgr_destroy(manager);
        }
        {
            /* Sizes of zero and a pixel format without a sample size: no integer division by them. */
            BIND(kwlib_getVirtualXByPixelX);
            BIND(kwlib_getScaleDownByPixel3);
            BIND(kwlib_triangulation_create);
            BIND(kwlib_triangulation_init);
            BIND(kwlib_triangulation_addPoint);
            BIND(kwlib_triangulation_finalize);
            BIND(kwlib_triangulation_estimate);
            BIND(kwlib_triangulation_destroy);
            kwlib_triangulation t;
            const float values[1] = {1.0e38f};
            float estimate[1] = {-1.0f};
            CHECK(p_kwlib_getVirtualXByPixelX && p_kwlib_getScaleDownByPixel3 && p_kwlib_triangulation_create &&
                  p_kwlib_triangulation_init && p_kwlib_triangulation_addPoint && p_kwlib_triangulation_finalize &&
                  p_kwlib_triangulation_estimate && p_kwlib_triangulation_destroy);
            CHECK(p_kwlib_getPixelXByVirtualX(8192, 0) == 0 && p_kwlib_getVirtualXByPixelX(5, 0) == 0);
            CHECK(p_kwlib_getScaleDownByPixel1(200, 0, 0) == 0);
            CHECK(p_kwlib_getScaleDownByPixel3(200, 9, 64, 64) == 0);
            CHECK(HOST_STATE_KEPT());
            /* Three points on one line: triangles of no area. */
            t = p_kwlib_triangulation_create();
            CHECK(t != NULL);
            p_kwlib_triangulation_init(t, 0, 0, 100, 100, 1);
            p_kwlib_triangulation_addPoint(t, 10, 10, values, 1);
            p_kwlib_triangulation_addPoint(t, 20, 20, values, 1);
            p_kwlib_triangulation_addPoint(t, 30, 30, values, 1);
            p_kwlib_triangulation_finalize(t);
            p_kwlib_triangulation_estimate(t, estimate, 1, 20, 20);
            p_kwlib_triangulation_destroy(t);
            CHECK(HOST_STATE_KEPT());
        }
        if (argc == 3) {
            /* End to end over the clip's tracker metadata in virtual mode. */
            BIND(kwlib_alarmmgr_configureVirtual);
            BIND(kwlib_alarmmgr_subscribeEvent);
            BIND(kwlib_alarmmgr_virtualDoDetectors);
            BIND(kwlib_kwmem_getPtr);
            BIND(kwlib_kwmem_setSize);
            BIND(kwlib_refDataToKWMem);
            long configSize = 0, framesSize = 0, idSize = 0, expectSize = 0, at = 0;
            unsigned char* config = ReadFile(argv[2], "config.bin", &configSize);
            unsigned char* frames = ReadFile(argv[2], "frames.bin", &framesSize);
            unsigned char* id = ReadFile(argv[2], "detector.bin", &idSize);
            unsigned char* expect = ReadFile(argv[2], "expect.txt", &expectSize);
            int first = -1, last = -1, count = 0, runs = 0;
            struct Subscriber subscriber;
            KWLibAlarmMgr* manager;
            KWLibMem* request;
            KWLibMem* answer;
            CHECK(p_kwlib_alarmmgr_configureVirtual && p_kwlib_alarmmgr_subscribeEvent &&
                  p_kwlib_alarmmgr_virtualDoDetectors && p_kwlib_kwmem_getPtr && p_kwlib_kwmem_setSize &&
                  p_kwlib_refDataToKWMem);
            CHECK(config && frames && id && idSize == 16 && expect);
            {
                char text[64];
                memcpy(text, expect, expectSize < 63 ? (size_t)expectSize : 63u);
                text[expectSize < 63 ? expectSize : 63] = 0;
                CHECK(sscanf(text, "%d %d", &first, &last) == 2);
            }
            memset(&subscriber, 0, sizeof subscriber);
            subscriber.toMem = p_kwlib_refDataToKWMem;
            subscriber.getPtr = p_kwlib_kwmem_getPtr;
            subscriber.getSize = p_kwlib_kwmem_getSize;
            subscriber.scratch = p_kwlib_kwmem_create2(0);
            subscriber.signalFrame = -1;
            memcpy(subscriber.detector, id, 16);

            manager = p_kwlib_alarmmgr_create();
            CHECK(manager != NULL);
            request = p_kwlib_kwmem_create2((int)configSize);
            memcpy(p_kwlib_kwmem_getPtr(request), config, (size_t)configSize);
            answer = p_kwlib_kwmem_create2(0);
            p_kwlib_alarmmgr_configureVirtual(manager, answer, request);
            CHECK(Contains(p_kwlib_kwmem_getPtr(answer), p_kwlib_kwmem_getSize(answer), "Success", 7));
            p_kwlib_alarmmgr_subscribeEvent(manager, &subscriber, &OnEvent);
            CHECK(HOST_STATE_KEPT());
            while (at + 12 <= framesSize) {
                const int64_t time = Le(frames + at, 8);
                const int size = (int)Le(frames + at + 8, 4);
                KWLibMem* metadata;
                CHECK(at + 12 + size <= framesSize);
                metadata = p_kwlib_kwmem_create2(size);
                memcpy(p_kwlib_kwmem_getPtr(metadata), frames + at + 12, (size_t)size);
                subscriber.frame = count;
                runs += p_kwlib_alarmmgr_virtualDoDetectors(manager, metadata, time);
                /* The same frame again and one from before: no negative interval reaches a divisor. */
                if (count == 30) {
                    runs += p_kwlib_alarmmgr_virtualDoDetectors(manager, metadata, time) - 1;
                    runs += p_kwlib_alarmmgr_virtualDoDetectors(manager, metadata, time - 40) - 1;
                }
                p_kwlib_kwmem_destroy(metadata);
                CHECK(HOST_STATE_KEPT());
                at += 12 + size;
                ++count;
            }
            CHECK(at == framesSize && count > 0 && runs == count);
            /* The configuration's two events, then the one signal where it is due. */
            CHECK(subscriber.signals == 1);
            CHECK(subscriber.signalFrame >= first && subscriber.signalFrame <= last);
            CHECK(subscriber.events >= 3 && subscriber.unmaskedInside == 0 && subscriber.divisions == subscriber.events);
            p_kwlib_alarmmgr_destroy(manager);
            CHECK(HOST_STATE_KEPT());
            p_kwlib_kwmem_destroy(request);
            p_kwlib_kwmem_destroy(answer);
            p_kwlib_kwmem_destroy(subscriber.scratch);
            free(config);
            free(frames);
            free(id);
            free(expect);
            printf("kwlib_c_host: tripwire signal at frame %d of %d (due in %d..%d)\n", subscriber.signalFrame, count,
                   first, last);
        }
        p_kwlib_kwimage_destroy(image);
        p_kwlib_kwmem_destroy(block);
    }
    printf("kwlib_c_host: done\n");
    return 0;
}
