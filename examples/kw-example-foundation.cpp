// Shows the foundation at work: builds small values of the SDK and prints them.
#include <cstdio>

#include "platform/SysUtils.h"

int main() {
    std::printf("%s\n", kw::IntToHex(0x1000D, 8).c_str());
    return 0;
}
