// Seeds of the plate reader's fuzz programs, made from the same writers the tests use. With
// KW_FUZZ_SEEDS_ROOT=<repo> the test rewrites them under main/lib/lpr/fuzz-corpus/; every run
// checks that they read as what they stand for (a model with valid nets, pictures).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/lpimage.h"
#include "main/lib/lpr/lpr_test_files.h"
#include "main/lib/lpr/neuralnet.h"
#include "main/lib/lpr/lpreader.h"
#include "main/lib/lpr/testing/lpr_test_models.h"
#include "main/lib/lpr/testing/lpr_test_plates.h"

namespace kwlib {
namespace {

using Seed = std::pair<std::string, std::vector<uint8_t>>;

// WriteBuffer hands over an array that this function must release; the bytes are copied out first.
std::vector<uint8_t> TreeBytes(HAData& tree) {
    char* p = nullptr;
    int n = 0;
    tree.WriteBuffer(&p, &n);
    std::vector<uint8_t> out(p, p + n);
    delete[] p;
    return out;
}

std::vector<Seed> ModelSeeds() {
    using namespace lprtest;
    std::vector<Seed> seeds;
    ModelWriter cascade;
    // Picks a maker by group and net letter. The test for d comes first, so that d outside group
    // CA gets an empty maker instead of falling through to the accepting net.
    cascade.AddCascade([](const std::string& group, char net) -> ModelWriter::NetMaker {
        if (net == 'd') {
            if (group != "CA") return {};
            return [](uint32_t in) { return IdentityNet(in, 5); };
        }
        if (group == "L0_B1" && net == 'a') return [](uint32_t in) { return ContrastNet(in, 361, 362, 20); };
        return [](uint32_t in) { return AcceptNet(in); };
    });
    cascade.SetThreshold("0a", 0.25);
    seeds.push_back({"cascade", TreeBytes(cascade.Tree())});
    ModelWriter nets;
    const int32_t gain = 131072;
    nets.AddNet("LSTop6a.net", NetWords(4, 2, {Neuron{0, {{0, {65536, -65536}}}, {{{3, 1 << 20}}}}, Neuron{5, {}, {{{4, 99}}}}}),
                &gain);
    // The check below loads only child 0 of the nets and wants it valid, so this one must not come
    // first there.
    nets.AddNet("broken.net", Words{3, 1});
    nets.AddNet("sparse.net", NetWords(8, 1, {Neuron{-1000, {}, {{{0, 7}, {7, -7}}, {{2, 1}}}}}));
    seeds.push_back({"nets", TreeBytes(nets.Tree())});
    return seeds;
}

// Builds one picture through the image class's own writer and two by hand, since the 24-bit
// headers need control over each field. The folder is needed only while the first is written and
// read back.
std::vector<Seed> BmpSeeds(const lprtest::ScratchDir& dir) {
    std::vector<Seed> seeds;
    CLPImage gray;
    gray.Create(5, 3);
    // The fifteen pixels step from 0 to 14 x 17 = 238, all within a byte.
    for (uint32_t i = 0; i < 15; ++i) gray.Data()[i] = static_cast<uint8_t>(i * 17);
    gray.SaveBmp(dir.File("g.bmp").c_str());
    seeds.push_back({"gray-5x3", lprtest::ReadAll(dir.File("g.bmp"))});
    // 24 bits, 3 x 2, top-down: rows of 12 bytes.
    std::vector<uint8_t> f(54, 0);
    // Writes the low byte first whatever the machine's own order: 54 + 24 = 78 becomes 4E 00 00
    // 00.
    auto put32 = [&f](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    // File size: 54 bytes of headers and two rows of 12. A row's 3 x 3 = 9 colour bytes are padded
    // to a multiple of four.
    put32(2, 54 + 24);
    // The pixels start after the 14-byte file header and the 40-byte info header, whose own size
    // goes in at 14.
    put32(10, 54);
    put32(14, 40);
    put32(18, 3);
    // A negative height marks the rows as stored from the top down; -2 is written as FE FF FF FF.
    put32(22, static_cast<uint32_t>(-2));
    // One plane and 24 bits a pixel. Both fields are 16 bits wide, their high bytes left 0 by the
    // fill.
    f[26] = 1, f[28] = 24;
    for (int i = 0; i < 24; ++i) f.push_back(static_cast<uint8_t>(i * 10));
    seeds.push_back({"bgr-3x2-topdown", f});
    // The list already holds its own copy of f, so this turns only the next seed into a bottom-up
    // picture of the same bytes.
    put32(22, 2);
    seeds.push_back({"bgr-3x2", f});
    return seeds;
}

// A whole reader model: every net accepts, with parameters; and one without its middle nets.
std::vector<Seed> ReaderSeeds() {
    using namespace lprtest;
    // Each call makes a fresh model, so the nets replaced for one seed do not reach the other.
    auto build = [](const NetTable& nets) {
        ModelWriter model;
        AddReaderNets(model, nets);
        model.AddCascade([](const std::string&, char net) -> ModelWriter::NetMaker {
            if (net == 'd') return {};
            return [](uint32_t in) { return AcceptNet(in); };
        });
        CData& p = Params(model);
        p.Add(p.KeyForName("LPRmscontthr1"), 0.29);
        p.Add(p.KeyForName("LPRlsptopadjust"), 0.6);
        return TreeBytes(model.Tree());
    };
    // The test compares with the name "accepting" to know which model must initialise, so a rename
    // has to be made there too.
    return {{"accepting", build({})}, {"no-middle-c", build({{"LPRms10c.net", nullptr}})}};
}

// Builds a tree of plate formats with the character and string sets beside them. The set names
// used in the format recur as the children added further down, so both places have to change
// together.
std::vector<Seed> FormatSeeds() {
    HAData tree;
    CData& root = tree.Tree();
    CData* formats = root.AddData(root.KeyForName("formats"));
    CData* f = formats->AddData(formats->KeyForName("plate"));
    f->Add(f->KeyForName("defletters"), std::string("letters"));
    f->Add(f->KeyForName("defnumbers"), std::string("digits"));
    f->Add(f->KeyForName("codings"), std::string("AA 999\r\n[W]*99\r\n[cv]/9"));
    f->Add(f->KeyForName("inverted"), true);
    CData* sets = root.AddData(root.KeyForName("charsets"));
    // Only the first entry spells out std::pair: the list's type is deduced from it, and bare
    // braces would give none.
    for (auto [name, chars] : {std::pair{"letters", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, {"digits", "0123456789"}, {"cv", "AEIOU"}}) {
        CData* c = sets->AddData(sets->KeyForName(name));
        c->Add(c->KeyForName("characters"), std::string(chars));
    }
    CData* strings = root.AddData(root.KeyForName("stringsets"));
    CData* w = strings->AddData(strings->KeyForName("W"));
    w->Add(w->KeyForName("strings"), std::string(",WA, WAW"));
    root.Add(root.KeyForName("text"), std::string("WAW12AB123"));
    return {{"formats", TreeBytes(tree)}};
}

TEST(LprFuzzSeeds, SeedsStandForWhatTheyShould) {
    lprtest::ScratchDir dir;
    // The checks below pick corpora by position (0 nets, 1 pictures, 3 reader models), so a new
    // one belongs at the end.
    const std::vector<std::pair<std::string, std::vector<Seed>>> corpora = {
        {"neuralnet", ModelSeeds()}, {"lpimage", BmpSeeds(dir)}, {"plateformats", FormatSeeds()}, {"lpreader", ReaderSeeds()}};
    // Without the variable the test writes only to its scratch folder.
    if (const char* root = std::getenv("KW_FUZZ_SEEDS_ROOT")) {
        for (const auto& [unit, seeds] : corpora) {
            const std::filesystem::path folder = std::filesystem::path(root) / "main/lib/lpr/fuzz-corpus" / unit;
            std::filesystem::create_directories(folder);
            // Overwrites files of the same name and removes none: the shipped-model link in the
            // lpreader folder stays, and so does the old file of a renamed seed.
            for (const auto& [name, bytes] : seeds) lprtest::WriteAll((folder / name).string(), bytes);
        }
    }
    // The seeds read as a model with nets, as pictures and as a format tree.
    for (const auto& [name, bytes] : corpora[0].second) {
        HAData tree;
        // Asserted, not just expected, because the steps after it follow pointers into the tree.
        ASSERT_TRUE(tree.ReadBuffer(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))) << name;
        HADataNode* nets = nullptr;
        ASSERT_TRUE(tree.GetChild(tree.GetRoot(), "nets", &nets)) << name;
        HADataNode* first = nullptr;
        ASSERT_TRUE(tree.GetChildAt(nets, 0, &first));
        CNeuralNet net;
        net.Load(*first->tree);
        EXPECT_TRUE(net.IsValid()) << name;
    }
    for (const auto& [name, bytes] : corpora[1].second) {
        // LoadBmp takes a path, so each picture passes through the same scratch file in turn.
        lprtest::WriteAll(dir.File("seed.bmp"), bytes);
        CLPImage image;
        EXPECT_TRUE(image.LoadBmp(dir.File("seed.bmp").c_str())) << name;
    }
    // The reader models: the whole one initialises, the one without a middle net does not.
    for (const auto& [name, bytes] : corpora[3].second) {
        // Declared before the reader, so the tree whose nodes Init is given outlives it.
        HAData tree;
        ASSERT_TRUE(tree.ReadBuffer(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))) << name;
        CLPReader reader;
        EXPECT_EQ(reader.Init(tree.GetRoot()), name == "accepting") << name;
        // The model's 0.29 in single precision lies just under 0.29, so times 100 it truncates to
        // 28. This holds for the refused model too, because Init reads the parameters even after a
        // group of nets failed to load.
        EXPECT_EQ(reader.GetParameters().msContrastThr1, 28) << name;
    }
}

// The model reader's fuzz program starts from the shipped model too: its seed is the model file
// itself (a link to it), which the reader takes whole.
TEST(LprFuzzSeeds, TheShippedModelIsASeedOfTheModelReader) {
    const std::filesystem::path seed = std::filesystem::path(KW_SOURCE_ROOT) / "main/lib/lpr/fuzz-corpus/lpreader/shipped-model";
    // equivalent follows links, so it cannot tell a link from the model file itself or a hard link
    // to it; this check does.
    ASSERT_TRUE(std::filesystem::is_symlink(seed));
    EXPECT_TRUE(std::filesystem::equivalent(seed, std::filesystem::path(KW_SOURCE_ROOT) / "main/lib/lpr/model/lpr.lprdat"));
    const std::vector<uint8_t> bytes = lprtest::ReadAll(seed.string());
    HAData tree;
    ASSERT_TRUE(tree.ReadBuffer(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    CLPReader reader;
    // True needs all the filter, middle and line search nets, the parameter node and no broken
    // cascade net.
    EXPECT_TRUE(reader.Init(tree.GetRoot()));
}

}  // namespace
}  // namespace kwlib
