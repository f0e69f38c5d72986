// kw-lpr-read: reads JPEG and PNG frames through the plate reader and prints what it read.
//
//   kw-lpr-read [--model FILE] [--truth TRUTH.tsv] [--track MS] [FRAME ...]
//
// One line a plate: the frame's file, a tab and the plate's text (a text may hold spaces); one
// line with an empty text for a frame that read no plate, or "!" and the reason when the frame
// cannot be read. JPEG and PNG are told apart by the file's first bytes. The model is FILE, else the
// one the plate-reader detector would load: KW_LPR_MODEL, else the one installed with this
// program, else the product's fixed path. With --truth (the table that
// tools/lpr-plates/plate_frames.py writes) the frames are those it names, beside it, unless
// frames are given; for a frame with a plate that reads none, a third column names the first
// stage of the reader that kept nothing on the plate. With --track the frames are one camera's,
// MS milliseconds apart, and the plate tracker follows their plates as the detector does: after
// a frame's line, one line for each event it raised, "+", the kind ("plate", or "approach" and
// "away" as a direction filter raises them), the text and the direction ("lmdApproach",
// "lmdAway", "lmdUndefined"), tab-separated; after the last frame the clock runs on without
// plates until every track has ended. Exit status 0, 1 when a frame could not be read, 2 when
// the model cannot be.
#include <limits.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/lpmodelfile.h"
#include "main/lib/lpr/lpreader.h"
#include "main/lib/lpr/lptracker.h"
#include "main/lib/lpr/mipmapper.h"
#include "main/lib/lpr/testing/lpr_lost_stage.h"
#include "tools/lpr-plates/frame_file.h"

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

// The first stage of the reader with nothing left on the plate of a frame that reads none.
const char* LostStage(CLPReader& reader, const TruthBox& t) {
    return lprtest::LostStage(reader, std::fmin(t.corner[0].x, t.corner[3].x) - 0.2f * t.cap,
                              std::fmax(t.corner[1].x, t.corner[2].x) + 0.2f * t.cap, t.cap,
                              [&](float x) { return t.TopAt(x); });
}

constexpr const char* kUsage = "usage: kw-lpr-read [--model FILE] [--truth TRUTH.tsv] [--track MS] [FRAME ...]\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The data folder as seen from this program's folder of the same install (set by the build).
#ifndef KW_LPR_DATA_FROM_BINDIR
#define KW_LPR_DATA_FROM_BINDIR "../share/bralvino"
#endif

// The model installed with this program, found from where it lies, as the library finds the one
// installed with it; empty when the program's own path is unknown.
std::string ModelBesideProgram() {
    char self[PATH_MAX];
    if (!::realpath("/proc/self/exe", self)) return {};
    std::string path = self;
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + KW_LPR_DATA_FROM_BINDIR + "/" + kLPRModelFileName;
}

const char* DirectionOf(const CLPTrackEvent& e) {
    return e.approach && !e.away ? "lmdApproach" : e.away && !e.approach ? "lmdAway" : "lmdUndefined";
}

// The tracker's plate events and the approach and away events a direction filter raises.
void PrintEvents(const CLPTracker& tracker) {
    for (const CLPTrackEvent& e : tracker.Events()) {
        const char* kind = e.kind == CLPTrackEvent::kPlate                  ? "plate"
                           : e.kind == CLPTrackEvent::kApproach && e.decided ? "approach"
                           : e.kind == CLPTrackEvent::kAway && e.decided     ? "away"
                                                                             : nullptr;
        if (kind) std::printf("+\t%s\t%s\t%s\n", kind, e.text.c_str(), DirectionOf(e));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string modelPath, truthPath;
    std::vector<Frame> frames;
    long interval = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--model") && i + 1 < argc) {
            modelPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--track") && i + 1 < argc) {
            char* end = nullptr;
            interval = std::strtol(argv[++i], &end, 10);
            if (*end || interval <= 0 || interval > 60000) return Usage();
        } else if (!std::strcmp(argv[i], "--truth") && i + 1 < argc) {
            truthPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--help")) {
            std::fputs(kUsage, stdout);
            std::fputs("Reads the licence plates of JPEG and PNG frames, one line a plate (see docs/plate-reader.md).\n", stdout);
            return 0;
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
    if (modelPath.empty()) modelPath = ChooseLPRModelFile(std::getenv(kLPRModelVariable), ModelBesideProgram());
    HAData model;
    CLPReader reader;
    CMipMapper pyramid;
    if (!model.ReadFile(modelPath.c_str()) || !reader.Init(model.GetRoot())) {
        std::fprintf(stderr, "kw-lpr-read: the plate model %s does not load\n", modelPath.c_str());
        return 2;
    }
    reader.SetMipMapper(&pyramid);
    CLPTracker tracker;
    tracker.SetEventResend(false, 1000, 5);
    int64_t now = 0;
    int status = 0;
    for (const Frame& f : frames) {
        CLPImage image;
        std::string error;
        if (!lprplates::LoadFrameGray(f.path.c_str(), image, error)) {
            std::printf("%s\t!%s\n", f.path.c_str(), error.c_str());
            status = 1;
            if (interval) {  // the camera's frame passed all the same
                reader.MutablePlates().clear();
                tracker.TrackPlates(now += interval, reader.Plates());
                PrintEvents(tracker);
            }
            continue;
        }
        pyramid.SetImage(&image);
        reader.ProcessImage();
        for (const PlateCandidate& p : reader.Plates())
            std::printf("%s\t%.*s\n", f.path.c_str(), static_cast<int>(strnlen(p.text, sizeof p.text)), p.text);
        if (reader.Plates().empty() && f.truth.plate)
            std::printf("%s\t\t%s\n", f.path.c_str(), LostStage(reader, f.truth));
        else if (reader.Plates().empty())
            std::printf("%s\t\n", f.path.c_str());
        if (interval) {
            tracker.TrackPlates(now += interval, reader.Plates());
            PrintEvents(tracker);
        }
    }
    for (const int64_t end = now + CLPTracker::kForgetAfter + interval; interval && !tracker.Tracks().empty() && now < end;) {
        tracker.TrackPlates(now += interval, {});
        PrintEvents(tracker);
    }
    return status;
}
