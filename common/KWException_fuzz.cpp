// Peers choose the code, the text and the arguments of the errors they send back; building the
// exceptions from any of them must never crash, whatever the registered text expects.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "common/KWException.h"
#include "platform/WinDebug.h"

namespace {

struct TReader {
    const uint8_t* Data;
    size_t Size;
    uint8_t Byte() { return Size ? (--Size, *Data++) : 0; }
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return static_cast<int32_t>(v);
    }
    std::string Text() {
        std::string s;
        for (size_t n = Byte() % 24; n && Size; --n) s += static_cast<char>(Byte());
        return s;
    }
};

// Codes with placeholders of several kinds, an unknown code, or one from the input.
const int32_t cCodes[] = {0xF0006, 0xD0007, 0x6000D, 0x1A0001, 0x120002, 0x102150, 0x5000C};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        kw::SetDebugOutputSink({});
        kw::InitMessagesHandler();
        return true;
    }();
    (void)ready;
    TReader in{data, size};
    const uint8_t pick = in.Byte();
    const int32_t code = pick < 0xF0 ? cCodes[pick % std::size(cCodes)] : in.Int();
    const std::string text = in.Text();
    kw::TVarRecList args;
    for (int n = in.Byte() % 6; n; --n) {
        switch (in.Byte() % 8) {
            case 0: args.emplace_back(in.Int()); break;
            case 1: args.emplace_back(in.Text()); break;
            case 2: args.emplace_back(static_cast<double>(in.Int()) / 7.0); break;
            case 3: args.emplace_back(in.Byte() & 1 ? true : false); break;
            case 4: args.emplace_back(static_cast<char>(in.Byte())); break;
            case 5: args.emplace_back(static_cast<long long>(in.Int()) << 16); break;
            case 6: args.push_back(kw::TVarRec::Currency(in.Int())); break;
            default: args.push_back(kw::TVarRec::Variant(kw::TVarRec(in.Text()))); break;
        }
    }
    kw::EKWRemoteKWException remote("EPeer", text, code, args);
    kw::KWException local(text, code, args);
    return remote.Message().empty() && local.Message().empty() && code == 0 ? 0 : 0;
}
