// Any bytes as the plate reader's model file: every net under "nets" is loaded into one shared
// pool and evaluated, and the character cascade is built from the same tree and run. Whatever
// the file holds, nothing is read or written outside the nets' data, pools and tables.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/neuralnet.h"
#include "main/lib/lpr/ocrcascade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    HAData tree;
    if (!tree.ReadBuffer(reinterpret_cast<const char*>(data), static_cast<int>(size))) return 0;
    HADataNode* nets = nullptr;
    if (tree.GetChild(tree.GetRoot(), "nets", &nets)) {
        CNetValuePool pool;
        pool.Reserve(369);
        std::vector<std::unique_ptr<CNeuralNet>> loaded;
        for (int i = 0; i < nets->tree->Count() && i < 64; ++i) {
            HADataNode* node = nullptr;
            if (!nets->tree->At(i).value.GetData() || !tree.GetChildAt(nets, static_cast<unsigned>(i), &node)) continue;
            auto net = std::make_unique<CNeuralNet>();
            net->BindPool(&pool);
            net->Load(*node->tree);
            loaded.push_back(std::move(net));
        }
        for (auto& net : loaded) net->Prepare();
        std::vector<uint8_t> input(369);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(size ? data[i % size] : 0);
        pool.SetBytes(0, input.data(), static_cast<uint32_t>(input.size()));
        int32_t outs[4];
        for (auto& net : loaded) {
            net->Propagate();
            net->Output();
            net->GetOutputs(outs, 4);
            net->SetOutputLevels(*nets->tree);
            net->Summarize();
        }
        // A private pool: the input variants fill its slots themselves.
        for (int i = 0; i < nets->tree->Count() && i < 8; ++i) {
            HADataNode* node = nullptr;
            if (!nets->tree->At(i).value.GetData() || !tree.GetChildAt(nets, static_cast<unsigned>(i), &node)) continue;
            CNeuralNet own;
            own.Load(*node->tree);
            own.Prepare();
            if (!own.IsReady() || own.Inputs() > input.size()) continue;
            own.Run(input.data());
            own.RunWithMeans(input.data());
            own.RunWithWindowStats(input.data(), 1012);
        }
    }
    COcrCascade cascade;
    cascade.Init(tree.GetRoot());
    CLPImage window;
    window.Create(18, 20);
    window.Fill(size ? data[0] : 0);
    uint8_t stats[9] = {};
    cascade.Classify(window, stats);
    char best, second;
    float bestScore, secondScore;
    cascade.GetBestTwo(best, bestScore, second, secondScore);
    return 0;
}
