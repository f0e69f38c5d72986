// The face renderer and the small trainer behind the tests' face networks: a float network of one
// hidden layer trained with Adam on cross-entropy, then written in fixed point (16.16 weights, biases
// with 24 fractional bits) with its weights bounded so that no sum can wrap.
#include "legacy/lib1x/detectors/faces/FaceTraining_test.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "legacy/lib1x/detectors/faces/NeuralNet.h"
#include "legacy/lib1x/image/ImageTransform.h"

namespace kwtest {

namespace {

using NBase::CKWImage;
using NBase::CKWImageTransform;
using TPoint = CKWImageTransform::TPoint;

// One input per window pixel, then the mean, the lower mean and the upper mean. WindowInputs and
// TransformInputs must both keep this order, since Train treats the two kinds of sample alike.
constexpr int kInputs = kFaceWindow * kFaceWindow + 3;
constexpr int kHidden = 6;
constexpr double kPi = 3.14159265358979323846;

// Mixes the bits so that neighbouring coordinates give unrelated values. It keeps no state, so a
// pixel's grain depends only on its place and seed and not on the order of drawing. The products
// wrap as unsigned words.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Calls inside(u, v) (pixel coordinates) at 4 x 4 points per pixel of the box and blends value in by
// the share inside.
template <typename Inside>
void Coverage(CKWImage& image, double x0, double y0, double x1, double y1, Inside inside, int value) {
  const int W = image.Impl()->GetDxInPixels(), H = image.Impl()->GetDyInPixels();
  // The box is clipped to the image, so a shape may hang over an edge. One that lies wholly
  // outside leaves the loops empty.
  const int ix0 = std::max(0, static_cast<int>(std::floor(x0))), iy0 = std::max(0, static_cast<int>(std::floor(y0)));
  const int ix1 = std::min(W - 1, static_cast<int>(std::ceil(x1))), iy1 = std::min(H - 1, static_cast<int>(std::ceil(y1)));
  for (int y = iy0; y <= iy1; ++y) {
    uint8_t* row = image.GetPtrAs(0, y);
    for (int x = ix0; x <= ix1; ++x) {
      int in = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) in += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1 : 0;
      // With 4 of the 16 points inside, a pixel of 100 and a value of 200 give (100 * 12 + 200 *
      // 4) / 16 = 125. Shapes drawn later blend over earlier ones.
      if (in) row[x] = Clamp((row[x] * (16 - in) + value * in) / 16.0);
    }
  }
}

// The network inputs the filter reads from a level window: the bytes, their mean, lower and upper means.
std::vector<int32_t> WindowInputs(const CKWImage& level, int x, int y) {
  // The probe is loaded once and its output is ignored. It is run because EvaluateWindow leaves
  // the inputs it derived in layer 0, so training sees the very numbers the network gets at run
  // time. The one static network is shared, so calls must not overlap.
  static NBase::CNeuralNet probe;
  if (probe.IsEmpty()) {
    const std::vector<uint8_t> blob = SingleNeuron(kInputs, 0, 0).Blob();
    probe.LoadBlob(blob.data(), blob.size());
  }
  std::vector<uint8_t> window(kFaceWindow * kFaceWindow);
  for (int r = 0; r < kFaceWindow; ++r)
    std::copy_n(level.GetPtrAs(x, y + r), kFaceWindow, window.data() + r * kFaceWindow);
  probe.EvaluateWindow(window.data(), window.size());
  return std::vector<int32_t>(probe.Layer(0), probe.Layer(0) + kInputs);
}

// The verifier's inputs as the locator samples them: the window's eye points on p0 and p1.
std::vector<int32_t> TransformInputs(const CKWImage& source, TPoint p0, TPoint p1) {
  CKWImageTransform t;
  t.SetSource(&source);
  // The eye places of the window are whole pixels and are shifted to 16.16 to match p0 and p1.
  t.SetFromPoints(TPoint{kFaceEye0X << 16, kFaceEyeY << 16}, p0, p1, TPoint{kFaceEye1X << 16, kFaceEyeY << 16});
  t.SetNormalization(1);
  CKWImage sample;
  sample.CreateBySizeInPixels(1, kFaceWindow, kFaceWindow);
  t.Transform(sample);
  std::vector<int32_t> in;
  in.reserve(kInputs);
  for (int y = 0; y < kFaceWindow; ++y)
    for (int x = 0; x < kFaceWindow; ++x) in.push_back(*sample.GetPtrAs(x, y));
  // The means are read after Transform has run over the window, and go in behind the pixels in the
  // order the filter's inputs have.
  in.push_back(static_cast<int32_t>(t.Mean()));
  in.push_back(static_cast<int32_t>(t.LowerMean()));
  in.push_back(static_cast<int32_t>(t.UpperMean()));
  return in;
}

// What a patch holds besides texture.
enum class EContent { Face, Oval, Rectangles, Blobs, Noise, Texture };

// One generator serves every draw, so within one build a seed fixes the whole run of samples. An
// added or removed draw changes all samples after it, and with them the trained networks.
struct TRandom {
  std::mt19937 rng;
  double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  int Int(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
};

// The tilt stays within about 10 degrees either way. Skin is at least 165 and eyes and mouth at
// most 100, so the features are darker than the skin in every face.
TRenderedFace RandomFace(TRandom& r, double x, double y, double eyeDistance) {
  TRenderedFace f;
  f.x = x, f.y = y, f.eyeDistance = eyeDistance;
  f.angle = r.Uniform(-0.17, 0.17);
  f.skin = r.Int(165, 230);
  f.eyes = r.Int(10, 70);
  f.mouth = r.Int(30, 100);
  return f;
}

// A patch of texture holding the content about (cx, cy) at the given eye distance.
void RenderPatch(CKWImage& patch, int size, TRandom& r, EContent content, double cx, double cy, double eyeDistance) {
  RenderTexture(patch, size, size, static_cast<unsigned>(r.Int(1, 7)), r.Int(0, 2000), r.Int(0, 2000),
                static_cast<unsigned>(r.Int(1, 1 << 30)), 3);
  switch (content) {
  case EContent::Face: DrawFace(patch, RandomFace(r, cx, cy, eyeDistance)); break;
  case EContent::Oval:
    // The oval has nearly the outline DrawFace gives a head, radii of 0.8 and 1 eye distance
    // centred 0.3 below the eyes, each varied by up to 20 %. Its outline alone therefore does not
    // tell it from a face.
    DrawEllipse(patch, cx, cy + 0.3 * eyeDistance, 0.8 * eyeDistance * r.Uniform(0.8, 1.2), eyeDistance * r.Uniform(0.8, 1.2),
                r.Uniform(-0.3, 0.3), r.Int(160, 230));
    // About half of the ovals get a dark bar at the height of a mouth, so a mouth without eyes is
    // a non-face too.
    if (r.Int(0, 1)) DrawRect(patch, cx - 0.3 * eyeDistance, cy + 0.7 * eyeDistance, cx + 0.3 * eyeDistance, cy + 0.85 * eyeDistance, r.Int(20, 90));
    break;
  case EContent::Rectangles:
    for (int i = r.Int(1, 3); i > 0; --i) {
      const double x = cx + r.Uniform(-20, 20), y = cy + r.Uniform(-20, 20);
      DrawRect(patch, x, y, x + r.Uniform(6, 40), y + r.Uniform(6, 40), r.Int(0, 1) ? r.Int(160, 240) : r.Int(10, 80));
    }
    break;
  case EContent::Blobs:
    for (int i = r.Int(1, 5); i > 0; --i)
      DrawEllipse(patch, cx + r.Uniform(-18, 18), cy + r.Uniform(-14, 22), r.Uniform(2, 16), r.Uniform(2, 16), r.Uniform(0, kPi),
                  r.Int(0, 1) ? r.Int(150, 240) : r.Int(10, 90));
    break;
  case EContent::Noise:
    // This overwrites the texture completely, unlike the other contents, which are drawn on top of
    // it.
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) *patch.GetPtrAs(x, y) = static_cast<uint8_t>(r.rng());
    break;
  case EContent::Texture: break;
  }
}

EContent NonFace(TRandom& r) {
  static const EContent kinds[] = {EContent::Oval, EContent::Rectangles, EContent::Blobs, EContent::Noise, EContent::Texture};
  // Int includes both ends, so 0 to 4 covers the five kinds. A kind added to the table needs the
  // upper bound raised as well.
  return kinds[r.Int(0, 4)];
}

// Level-1 windows: a face within a pixel of the window's place and within 15 % of its size is one;
// faces far off or of another octave, and everything else, are none.
TFaceSample FilterSample(TRandom& r) {
  constexpr int kPatch = 2 * kFaceWindow;
  // Level 1 has half the resolution, so the patch of two windows a side shrinks to exactly one.
  // The eye midpoint in the window is half the sum of the two x places; doubled for full
  // resolution, that is the sum itself.
  const double ex = kFaceEye0X + kFaceEye1X, ey = 2 * kFaceEyeY; // eye midpoint in full-resolution pixels
  // A third of the samples are true faces, a sixth are faces out of place, a sixth are faces of
  // the wrong size and a third hold no face.
  const int kind = r.Int(0, 5);
  CKWImage patch;
  float target = 0.0f;
  if (kind <= 1) {
    RenderPatch(patch, kPatch, r, EContent::Face, ex + r.Uniform(-2, 2), ey + r.Uniform(-2, 2), 20 * r.Uniform(0.85, 1.15));
    target = 1.0f;
  } else if (kind == 2) {
    // The offset starts at 5 pixels, while the corner of the square for true faces lies 2.8 pixels
    // out. Places between the two get no sample, so the network is not trained on doubtful cases.
    const double a = r.Uniform(0, 2 * kPi), d = r.Uniform(5, 16);
    RenderPatch(patch, kPatch, r, EContent::Face, ex + d * std::cos(a), ey + d * std::sin(a), 20 * r.Uniform(0.85, 1.15));
  } else if (kind == 3) {
    // Eye distances of 8 to 12.4 or 32 to 44 pixels, well clear of the 17 to 23 of the true faces.
    RenderPatch(patch, kPatch, r, EContent::Face, ex + r.Uniform(-2, 2), ey + r.Uniform(-2, 2),
                20 * (r.Int(0, 1) ? r.Uniform(0.4, 0.62) : r.Uniform(1.6, 2.2)));
  } else {
    RenderPatch(patch, kPatch, r, NonFace(r), ex, ey, 20 * r.Uniform(0.7, 1.3));
  }
  CKWImageTransform t;
  t.SetSource(&patch);
  return TFaceSample{WindowInputs(*t.MipMapper().GetLevel(1), 0, 0), target};
}

// Windows placed as a level-1 candidate places them (eye points 20 px apart, level): the score falls
// with the distance from the face's true place and with its size off by more than 12 %.
TFaceSample VerifierSample(TRandom& r) {
  constexpr int kPatch = 64;
  const double mx = 32, my = 26;
  const int kind = r.Int(0, 5);
  CKWImage patch;
  float target = 0.0f;
  double ox = 0, oy = 0;
  if (kind <= 3) {
    // The scale is drawn evenly in its logarithm, so halving and doubling would weigh the same.
    // Eye distances run from 11 to 34 pixels.
    const double scale = std::exp(r.Uniform(std::log(0.55), std::log(1.7)));
    RenderPatch(patch, kPatch, r, EContent::Face, mx, my, 20 * scale);
    // Kind 0 stays within 1.5 pixels, kind 1 within 7 and the other two within 18. Without the
    // first two, high targets would be rare.
    const double a = r.Uniform(0, 2 * kPi), d = kind == 0 ? r.Uniform(0, 1.5) : kind == 1 ? r.Uniform(0, 7) : r.Uniform(0, 18);
    ox = d * std::cos(a), oy = d * std::sin(a);
    const double off = d / 2 / 1.2; // window pixels over 1.2
    // A size within a factor of about 1.13 costs nothing. An offset of 1.2 pixels at scale 1.2
    // gives off = 0.5 and size = (0.182 - 0.12) / 0.15 = 0.42, so the target is exp(-0.25 - 0.17)
    // = 0.66.
    const double size = std::max(0.0, std::fabs(std::log(scale)) - 0.12) / 0.15;
    target = static_cast<float>(std::exp(-off * off - size * size));
  } else {
    RenderPatch(patch, kPatch, r, NonFace(r), mx, my, 20 * r.Uniform(0.7, 1.3));
  }
  auto fixed = [](double v) { return static_cast<int32_t>(std::lround(v * 65536)); };
  // The face stays put and the window is moved off it. The eye points are level whatever the
  // face's tilt, and the target takes no account of tilt, so the verifier learns to accept
  // slightly turned faces.
  return TFaceSample{TransformInputs(patch, TPoint{fixed(mx + ox - 10), fixed(my + oy)}, TPoint{fixed(mx + ox + 10), fixed(my + oy)}),
                     target};
}

// All samples come from one generator in turn, so a shorter run with the same seed yields the
// first samples of a longer one.
template <typename Make>
std::vector<TFaceSample> Samples(unsigned seed, int count, Make make) {
  TRandom r{std::mt19937(seed)};
  std::vector<TFaceSample> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(make(r));
  return out;
}

// Holds the running means of the gradient and of its square for one parameter array. They carry
// over from step to step, so each array needs its own object of the same length.
struct TAdam {
  std::vector<float> m, v;
  explicit TAdam(size_t n) : m(n, 0.0f), v(n, 0.0f) {}
  void Step(float* w, const float* g, size_t n, int t, float lr, float lo, float hi) {
    const float b1 = 0.9f, b2 = 0.999f;
    // The step number t must start at 1, as 0 would make both corrections zero and divide by them.
    // At t = 1 the mean is 0.1 g and c1 is 0.1, so the first step uses the full gradient.
    const float c1 = 1.0f - std::pow(b1, static_cast<float>(t)), c2 = 1.0f - std::pow(b2, static_cast<float>(t));
    for (size_t i = 0; i < n; ++i) {
      m[i] = b1 * m[i] + (1 - b1) * g[i];
      v[i] = b2 * v[i] + (1 - b2) * g[i] * g[i];
      // The bounds are applied at every step, so the network learns within them and is not cut
      // down afterwards.
      w[i] = std::clamp(w[i] - lr * (m[i] / c1) / (std::sqrt(v[i] / c2) + 1e-8f), lo, hi);
    }
  }
};

float Sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }

// One hidden layer, sigmoid throughout, as the fixed-point pass computes it. Trained on inputs
// centred on 0.5, the centring folded into the biases when written. Input weights within +-0.2 and
// the rest within +-12 keep every sum inside the 24-fraction-bit word (|sum| < 128), checked.
TNetSpec Train(const std::vector<TFaceSample>& samples, unsigned seed) {
  const size_t n1 = static_cast<size_t>(kHidden) * kInputs;
  std::vector<float> w1(n1), b1(kHidden, 0.0f), w2(kHidden), b2(1, 0.0f);
  std::mt19937 rng(seed);
  std::normal_distribution<float> init(0.0f, 0.02f);
  // The start has to be random: hidden neurons with equal weights would get equal gradients and
  // stay copies of each other.
  for (float& w : w1) w = init(rng);
  for (float& w : w2) w = init(rng) * 25;
  TAdam a1(n1), ab1(kHidden), a2(kHidden), ab2(1);
  std::vector<float> g1(n1), gb1(kHidden), g2(kHidden), gb2(1);
  std::vector<size_t> order(samples.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<float> x(kInputs);
  float h[kHidden];
  int t = 0;
  constexpr size_t kBatch = 16;
  for (int epoch = 0; epoch < 24; ++epoch) {
    std::shuffle(order.begin(), order.end(), rng);
    const float lr = epoch < 16 ? 0.004f : 0.001f;
    for (size_t start = 0; start < order.size(); start += kBatch) {
      // Gradients are summed over the batch and not averaged. Adam divides by their root mean
      // square, which largely takes the scale out again. The last batch may be shorter: 3000
      // samples make 187 full ones and one of 8.
      std::fill(g1.begin(), g1.end(), 0.0f);
      std::fill(gb1.begin(), gb1.end(), 0.0f);
      std::fill(g2.begin(), g2.end(), 0.0f);
      gb2[0] = 0.0f;
      for (size_t k = start; k < std::min(order.size(), start + kBatch); ++k) {
        const TFaceSample& s = samples[order[k]];
        // A byte of 0 becomes -0.5 and 255 becomes 0.496. The fixed-point network sees the value
        // without the shift, which the folded bias makes up for.
        for (int i = 0; i < kInputs; ++i) x[static_cast<size_t>(i)] = static_cast<float>(s.inputs[static_cast<size_t>(i)]) / 256.0f - 0.5f;
        float z2 = b2[0];
        for (int j = 0; j < kHidden; ++j) {
          const float* w = w1.data() + static_cast<size_t>(j) * kInputs;
          float z = b1[static_cast<size_t>(j)];
          for (int i = 0; i < kInputs; ++i) z += w[i] * x[static_cast<size_t>(i)];
          h[j] = Sigmoid(z);
          z2 += w2[static_cast<size_t>(j)] * h[j];
        }
        // The difference is the gradient for fractional targets as well, which the verifier's
        // samples need.
        const float d2 = Sigmoid(z2) - s.target; // cross-entropy through the sigmoid
        gb2[0] += d2;
        for (int j = 0; j < kHidden; ++j) {
          g2[static_cast<size_t>(j)] += d2 * h[j];
          // The output weight used here is still the one of the forward pass, since weights change
          // only after the whole batch.
          const float d1 = d2 * w2[static_cast<size_t>(j)] * h[j] * (1 - h[j]);
          gb1[static_cast<size_t>(j)] += d1;
          float* g = g1.data() + static_cast<size_t>(j) * kInputs;
          for (int i = 0; i < kInputs; ++i) g[i] += d1 * x[static_cast<size_t>(i)];
        }
      }
      ++t;
      a1.Step(w1.data(), g1.data(), n1, t, lr, -0.2f, 0.2f);
      ab1.Step(b1.data(), gb1.data(), kHidden, t, lr, -12.0f, 12.0f);
      a2.Step(w2.data(), g2.data(), kHidden, t, lr * 10, -12.0f, 12.0f);
      ab2.Step(b2.data(), gb2.data(), 1, t, lr * 10, -12.0f, 12.0f);
    }
  }
  auto weight = [](float w) { return static_cast<int32_t>(std::lround(w * 65536.0f)); };
  // With 24 fractional bits a signed 32-bit word holds values below 128 in size, hence the bound
  // checked below.
  auto bias = [](float b) { return static_cast<int32_t>(std::lround(static_cast<double>(b) * (1 << 24))); };
  TNetSpec net;
  net.sizes = {kInputs, kHidden, 1};
  std::vector<TNeuron> hidden, out(1);
  for (int j = 0; j < kHidden; ++j) {
    TRun run{0, {}};
    // Since w * (x - 0.5) = w * x - 0.5 * w, half of each weight moves into the bias. Weights 0.2
    // and -0.1 with bias 1 give 1 - 0.1 + 0.05 = 0.95. The sums low and high bound what inputs
    // between 0 and 1 can add, so they hold for every partial sum in any order.
    double folded = b1[static_cast<size_t>(j)], low = 0, high = 0;
    for (int i = 0; i < kInputs; ++i) {
      const float w = w1[static_cast<size_t>(j) * kInputs + static_cast<size_t>(i)];
      run.weights.push_back(weight(w));
      folded -= 0.5 * w;
      (w < 0 ? low : high) += w;
    }
    // The weight limit alone does not ensure this, as many inputs add up. Throwing here stops the
    // tests from running on a network whose results could be wrong.
    if (std::fabs(folded) + std::max(-low, high) >= 127) throw std::runtime_error("a trained face network could wrap its sums");
    hidden.push_back(TNeuron{bias(static_cast<float>(folded)), {run}});
  }
  // The output neuron needs no such check: a bias of 12 and six weights of 12 on inputs below 1
  // reach at most 84.
  out[0].bias = bias(b2[0]);
  TRun run{0, {}};
  for (float w : w2) run.weights.push_back(weight(w));
  out[0].runs = {run};
  net.layers = {hidden, out};
  return net;
}

} // namespace

void RenderTexture(CKWImage& image, int width, int height, unsigned seed, int worldX, int worldY, unsigned noiseSeed, int noise) {
  image.CreateBySizeInPixels(1, width, height);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> freq(0.05, 0.35), phase(0, 2 * kPi);
  // The waves are functions of world coordinates, so another worldX or worldY shows the same
  // pattern shifted.
  const double f0x = freq(rng), f0y = freq(rng) - 0.2, f1x = freq(rng) - 0.2, f1y = freq(rng), p0 = phase(rng), p1 = phase(rng);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.GetPtrAs(0, y);
    for (int x = 0; x < width; ++x) {
      const double X = x + worldX, Y = y + worldY;
      // The grain of up to 8 levels is tied to the world place and the texture seed and moves with
      // the pattern. The noise below depends on the image place and its own seed: for noise = 3
      // the remainder by 7, less 3, runs from -3 to 3.
      const int grain = static_cast<int>(Hash(static_cast<uint32_t>(X) * 73856093U ^ static_cast<uint32_t>(Y) * 19349663U ^ seed) % 17) - 8;
      int n = 0;
      if (noise > 0) n = static_cast<int>(Hash(static_cast<uint32_t>(x + y * 4099) ^ noiseSeed * 2654435761U) % static_cast<uint32_t>(2 * noise + 1)) - noise;
      // With noise 3 the result stays between 39 and 161, darker than the skin of every random
      // face.
      row[x] = Clamp(100 + 32 * std::sin(f0x * X + f0y * Y + p0) + 18 * std::sin(f1x * X + f1y * Y + p1) + grain + n);
    }
  }
}

void DrawEllipse(CKWImage& image, double cx, double cy, double rx, double ry, double angle, int value) {
  // The larger radius on all sides makes the box cover the ellipse at any angle.
  const double c = std::cos(angle), s = std::sin(angle), r = std::max(rx, ry);
  Coverage(
      image, cx - r, cy - r, cx + r, cy + r,
      [&](double x, double y) {
        const double u = ((x - cx) * c + (y - cy) * s) / rx, v = (-(x - cx) * s + (y - cy) * c) / ry;
        return u * u + v * v < 1.0;
      },
      value);
}

void DrawRect(CKWImage& image, double x0, double y0, double x1, double y1, int value) {
  // The upper edges are excluded, so rectangles that touch share no sample point. An edge at x0 =
  // 10.5 takes half the points of pixel 10 and blends it by half.
  Coverage(image, x0, y0, x1, y1, [&](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, value);
}

void DrawFace(CKWImage& image, const TRenderedFace& f) {
  const double d = f.eyeDistance, c = std::cos(f.angle), s = std::sin(f.angle);
  // The face's own frame: eye midpoint at the origin, eye distance 1, v downwards.
  auto local = [&](double x, double y, double& u, double& v) {
    u = ((x - f.x) * c + (y - f.y) * s) / d;
    v = (-(x - f.x) * s + (y - f.y) * c) / d;
  };
  // The centre of the oval lies 0.3 eye distances down the tilted axis of the face. The oval has
  // to come first, as eyes and mouth are drawn over it.
  const double ox = f.x - 0.3 * d * s, oy = f.y + 0.3 * d * c, r = 1.05 * d;
  Coverage(
      image, ox - r, oy - r, ox + r, oy + r,
      [&](double x, double y) {
        double u, v;
        local(x, y, u, v);
        return (u / 0.8) * (u / 0.8) + (v - 0.3) * (v - 0.3) < 1.0;
      },
      f.skin);
  // Each box reaches 0.2 eye distances from its centre and holds the disc of radius 0.15. At 20
  // pixels between the eyes that is a radius of 3 pixels.
  for (int side : {-1, 1})
    Coverage(
        image, f.x + side * 0.5 * d * c - 0.2 * d, f.y + side * 0.5 * d * s - 0.2 * d, f.x + side * 0.5 * d * c + 0.2 * d,
        f.y + side * 0.5 * d * s + 0.2 * d,
        [&](double x, double y) {
          double u, v;
          local(x, y, u, v);
          return (u - side * 0.5) * (u - side * 0.5) + v * v < 0.15 * 0.15;
        },
        f.eyes);
  // The mouth reaches 0.28 across and 0.08 up and down, so its corners are 0.29 from the middle
  // and the box of 0.35 holds it at any tilt.
  const double mx = f.x - 0.75 * d * s, my = f.y + 0.75 * d * c;
  Coverage(
      image, mx - 0.35 * d, my - 0.35 * d, mx + 0.35 * d, my + 0.35 * d,
      [&](double x, double y) {
        double u, v;
        local(x, y, u, v);
        return std::fabs(u) < 0.28 && std::fabs(v - 0.75) < 0.08;
      },
      f.mouth);
}

std::vector<TFaceSample> FilterSamples(unsigned seed, int count) { return Samples(seed, count, FilterSample); }
std::vector<TFaceSample> VerifierSamples(unsigned seed, int count) { return Samples(seed, count, VerifierSample); }

const TTrainedFaceNets& TrainedFaceNets() {
  // Training runs once, at the first call, and later calls share the result. If Train throws, the
  // next call tries again. Seeds 11 and 21 must differ from those of the held-out samples.
  static const TTrainedFaceNets nets{Train(FilterSamples(11, 3000), 12), Train(VerifierSamples(21, 3000), 22)};
  return nets;
}

NBase::CKWData TrainedNetworkSet() {
  const TTrainedFaceNets& nets = TrainedFaceNets();
  TWindowSpec window;
  // Size and eye places must be the ones the samples were made with, or the locator would feed the
  // networks windows they never learned.
  window.resx = window.resy = kFaceWindow;
  window.tr0x = kFaceEye0X, window.tr1x = kFaceEye1X, window.tr0y = window.tr1y = kFaceEyeY;
  NBase::CKWData data;
  AddWindow(data, "fil", nets.filter, window);
  AddWindow(data, "ver", nets.verifier, window);
  // The verifier goes in a second time in tree form, from the same blob, so both entries hold the
  // same weights.
  NBase::CKWData ver2;
  TNetSpec::ToTree(ver2, nets.verifier.Blob());
  data.AddKWData("ver2.net", &ver2);
  // The twelve windows of the three stages and the gender and age windows share this one untrained
  // neuron. Only the filter and the two verifier entries hold trained weights.
  const TNetSpec half = SingleNeuron(kInputs, 0, 0);
  for (const char* stage : {"1", "2", "3"})
    for (const char* kind : {"siz", "rot", "movx", "movy"}) AddWindow(data, std::string(kind) + stage, half, window);
  AddWindow(data, "gender", half, window);
  AddWindow(data, "age", half, window);
  return data;
}

// Read as 16.16, the last two arguments are 0.95 and 0.75, and the second is the boundary the
// held-out test applies to the verifier. Retraining with other samples means checking both again.
NBase::CKWData TrainedParameters(bool motionFilter) {
  // Thresholds from the held-out windows: true faces reach 0.99 at the filter and 0.8 at the verifier.
  return LocatorParams(2, 1, motionFilter, 1, 1, 0, 62259, 49152);
}

} // namespace kwtest
