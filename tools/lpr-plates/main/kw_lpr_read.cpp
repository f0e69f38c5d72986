// kw-lpr-read: reads JPEG frames through the plate reader and prints, per frame, what it read.
//
//   kw-lpr-read [--model FILE] [--truth TRUTH.tsv] [FRAME.jpg ...]
//
// One line a frame: its file, a tab, the plates' texts separated by spaces (nothing when it read
// no plate), or "!" and the reason when the frame cannot be read. The model is FILE, else the
// one the library finds (KW_LPR_MODEL, the installed one). With --truth (the table that
// tools/lpr-plates/plate_frames.py writes) the frames are those it names, beside it, unless
// frames are given; for a frame with a plate that reads none, a third column names the first
// stage of the reader that kept nothing on the plate. Exit status 0, 1 when a frame could not be
// read, 2 when the model cannot be.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/lpmodelfile.h"
#include "main/lib/lpr/lpreader.h"
#include "main/lib/lpr/mipmapper.h"
#include "tools/lpr-plates/jpeg_frame.h"

namespace {

using namespace kwlib;

struct Point {
    float x = 0, y = 0;
};

// A frame's character box from the truth table: top left, top right, bottom right, bottom left.
struct TruthBox {
    bool plate = false;
    Point corner[4];
    float cap = 0;
    float TopAt(float x) const {
        const Point &a = corner[0], &b = corner[1];
        return b.x == a.x ? a.y : a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
    }
};

struct Frame {
    std::string path;
    TruthBox truth;
};

bool ReadTruth(const std::string& table, std::vector<Frame>& frames, std::map<std::string, TruthBox>& byPath) {
    std::ifstream in(table);
    if (!in) return false;
    const std::size_t slash = table.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : table.substr(0, slash + 1);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
        if (cols.empty() || cols[0].empty()) continue;
        Frame f{dir + cols[0], {}};
        if (cols.size() >= 8 && !cols[1].empty()) {
            std::stringstream corners(cols[7]);
            int n = 0;
            for (char comma; n < 4 && corners >> f.truth.corner[n].x >> comma >> f.truth.corner[n].y; ++n) {
            }
            f.truth.plate = n == 4;
            f.truth.cap = std::strtof(cols[6].c_str(), nullptr);
        }
        byPath[f.path] = f.truth;
        frames.push_back(f);
    }
    return true;
}

// The first stage of the reader with nothing left on the plate of a frame that reads none: a
// top-filter run near it, a character line found there, one placed on its characters, a window
// the middle net passes, a character read on it, a line group of four characters or more.
const char* LostStage(CLPReader& reader, const TruthBox& t) {
    const float cap = t.cap;
    const float left = std::fmin(t.corner[0].x, t.corner[3].x) - 0.2f * cap;
    const float right = std::fmax(t.corner[1].x, t.corner[2].x) + 0.2f * cap;
    auto onPlate = [&](float x, float top, float h) {
        return x > left && x < right && std::fabs(top - t.TopAt(x)) < 0.35f * cap && std::fabs(h - cap) < 0.35f * cap;
    };
    bool run = false, nearLine = false, line = false, middle = false, character = false, group = false;
    for (const LineSearchPos& q : reader.LineSearchPositions()) {
        const float scale = static_cast<float>(1u << q.level);
        const float x = static_cast<float>(q.x) * scale, y = static_cast<float>(q.y) * scale;
        run = run || (x > left && x < right && y > t.TopAt(x) - 1.5f * cap && y < t.TopAt(x) + cap);
        nearLine =
            nearLine || (q.valid && q.x1 > left && q.x0 < right && std::fabs(q.top0 - t.TopAt(q.x0)) < 1.5f * cap);
        line = line ||
               (q.valid && (onPlate(q.x0, q.top0, q.bottom0 - q.top0) || onPlate(q.x1, q.top1, q.bottom1 - q.top1)));
    }
    for (const MiddleNetHit& h : reader.MiddleNetHits()) middle = middle || onPlate(h.x, h.top, h.bottom - h.top);
    for (const CharCandidate& c : reader.Chars()) character = character || onPlate(c.x, c.top, c.height);
    for (const LineGroup& g : reader.LineGroups()) {
        const CharCandidate& c = reader.Chars()[g.members[0]];
        group = group || (g.count >= 4 && onPlate(c.x, c.top, c.height));
    }
    return !run         ? "top filter"
           : !nearLine  ? "line finder: no line"
           : !line      ? "line finder: line misplaced"
           : !middle    ? "middle net"
           : !character ? "character cascade"
           : !group     ? "line groups"
                        : "plate rules";
}

int Usage() {
    std::fprintf(stderr, "usage: kw-lpr-read [--model FILE] [--truth TRUTH.tsv] [FRAME.jpg ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modelPath, truthPath;
    std::vector<Frame> frames;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--model") && i + 1 < argc) {
            modelPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--truth") && i + 1 < argc) {
            truthPath = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            return Usage();
        } else {
            frames.push_back({argv[i], {}});
        }
    }
    std::map<std::string, TruthBox> truth;
    if (!truthPath.empty()) {
        std::vector<Frame> listed;
        if (!ReadTruth(truthPath, listed, truth)) {
            std::fprintf(stderr, "kw-lpr-read: cannot read %s\n", truthPath.c_str());
            return 2;
        }
        if (frames.empty()) frames = listed;
        for (Frame& f : frames)
            if (auto it = truth.find(f.path); it != truth.end()) f.truth = it->second;
    }
    if (frames.empty()) return Usage();
    if (modelPath.empty()) modelPath = LocateLPRModelFile();
    HAData model;
    CLPReader reader;
    CMipMapper pyramid;
    if (!model.ReadFile(modelPath.c_str()) || !reader.Init(model.GetRoot())) {
        std::fprintf(stderr, "kw-lpr-read: the plate model %s does not load\n", modelPath.c_str());
        return 2;
    }
    reader.SetMipMapper(&pyramid);
    int status = 0;
    for (const Frame& f : frames) {
        CLPImage image;
        std::string error;
        if (!lprplates::LoadJpegGray(f.path.c_str(), image, error)) {
            std::printf("%s\t!%s\n", f.path.c_str(), error.c_str());
            status = 1;
            continue;
        }
        pyramid.SetImage(&image);
        reader.ProcessImage();
        std::string texts;
        for (const PlateCandidate& p : reader.Plates()) texts += (texts.empty() ? "" : " ") + std::string(p.text);
        if (texts.empty() && f.truth.plate)
            std::printf("%s\t\t%s\n", f.path.c_str(), LostStage(reader, f.truth));
        else
            std::printf("%s\t%s\n", f.path.c_str(), texts.c_str());
    }
    return status;
}
