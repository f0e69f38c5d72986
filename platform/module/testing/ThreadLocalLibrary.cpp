// A library with a thread_local object, loaded by the tests of platform/module: the object's
// destructor counts into the counter the caller gives.
#include <atomic>
#include <string>

namespace {

struct TCounted {
    std::atomic<int>* Count = nullptr;
    std::string Text;
    ~TCounted() {
        if (Count) Count->fetch_add(1);
    }
};
thread_local TCounted tObject;

}  // namespace

// AText gives the object memory of its own to free.
extern "C" __attribute__((visibility("default"))) void kw_touch_thread_local(std::atomic<int>* ACount, bool AText) {
    tObject.Count = ACount;
    if (AText) tObject.Text = "a text longer than a string holds without memory of its own";
}
