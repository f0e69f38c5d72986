// The readers that build objects from data trees a peer or a frame's metadata carries: any bytes
// become a tree (the serial form), which the draw-script layer, the polygon readers and the
// detector records take. A layer read back writes a form that reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/cdata/record_serializers.h"
#include "main/lib/base/draw_script_layer.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/fairy/detector_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    if (size < 1) return 0;
    CData tree;
    CDataSerialRead(tree, reinterpret_cast<const char*>(data + 1), static_cast<unsigned>(size - 1), 0);
    CDrawScriptLayer layer(640);
    try {
        layer.FromCData(tree);
        for (bool compact : {false, true}) {
            CData out;
            layer.ToCData(out, compact);
            CDrawScriptLayer back(640);
            back.FromCData(out);
            if (back.GetBuffer() != layer.GetBuffer()) std::abort();
        }
    } catch (const CException&) {
    }
    // The polygon readers, on the tree and on every tree nested in it.
    std::vector<const CData*> trees{&tree};
    for (size_t i = 0; i < trees.size() && trees.size() < 64; ++i)
        for (int k = 0; k < trees[i]->Count(); ++k)
            if (const CData* nested = trees[i]->At(k).value.GetData()) trees.push_back(nested);
    for (const CData* t : trees) {
        std::list<CPolygon> polygons;
        try {
            ReadPolygons(polygons, *t);
        } catch (const CException&) {
        }
        try {
            ReadShortPolygons(polygons, *t);
        } catch (const CException&) {
        }
        try {
            ReadVirtualPolygons(polygons, *t, 1 + data[0] % 16);
        } catch (const CException&) {
        }
        try {
            CLineConfiguration line;
            line.FromCData(*t);
            EnvironmentFairy environment;
            environment.FromCData(*t);
            (void)line.ToCData();
            (void)environment.ToCData();
        } catch (const CException&) {
        }
    }
    return 0;
}
