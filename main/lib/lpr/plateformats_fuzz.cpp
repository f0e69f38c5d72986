// Any bytes as a plate-format configuration (the data-tree form): it compiles or is refused, and
// texts cut from the same bytes are matched, plainly and with gaps, without reading past a
// name, line or word and without running away on string-set backtracking.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/plateformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    HAData tree;
    if (!tree.ReadBuffer(reinterpret_cast<const char*>(data), static_cast<int>(size))) return 0;
    CPlateFormats formats;
    formats.AddItems(&tree.Tree());
    formats.Compile(formats.Root());
    // Texts: the last bytes of the input as characters (no zero bytes), a few lengths.
    std::string text;
    for (size_t i = size > 24 ? size - 24 : 0; i < size; ++i)
        if (data[i]) text += static_cast<char>(data[i]);
    std::vector<float> positions;
    for (size_t i = 0; i < text.size(); ++i) positions.push_back(static_cast<float>(i * 10 + (text[i] & 7)));
    for (size_t n : {text.size(), text.size() / 2, size_t{1}}) {
        const std::string t = text.substr(0, n);
        formats.FindFormats(t.c_str());
        formats.FindFormatsSpaced(t.c_str(), positions.data());
        for (const std::string& name : formats.MatchList()) {
            formats.Matches(t.c_str(), name.c_str());
            formats.IsInverted(name.c_str());
            formats.IsNormal(name.c_str());
        }
    }
    return 0;
}
