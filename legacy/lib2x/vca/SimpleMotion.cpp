/*
 * Passes configuration and gray frames on to the kwlib motion detector and converts the property
 * trees on the way in and out. Configure has to succeed before ProcessDetect gives real results;
 * it also fixes the frame size that later frames are checked against.
 */
#include "legacy/lib2x/vca/SimpleMotion.h"

#include <cstdint>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/image/ImagePyramid.h"
#include "legacy/lib2x/image/SharedTree.h"
#include "main/lib/base/exception.h"
#include "main/lib/vca/simple_motion_context.h"

namespace ynq {
namespace {

constexpr const char* kSource = "vca_simple_motion";

[[noreturn]] void Raise(const char* text, int line) { throw CException(text, kSource, line); }

} // namespace

CVCASimpleMotion::CVCASimpleMotion() : m_context(std::make_unique<kwlib::CSimpleMotionContext>()) {}

CVCASimpleMotion::~CVCASimpleMotion() = default;

bool CVCASimpleMotion::Configure(const CRefData& configuration, unsigned dx, unsigned dy) {
  // Cleared first, so every early return below leaves the detector unconfigured.
  m_configured = false;
  if (dx < 1 || dy < 1 || dx > 1u << 15 || dy > 1u << 15)
    return false;
  // A fresh detector: areas of an earlier size must not survive a refused configuration.
  m_context = std::make_unique<kwlib::CSimpleMotionContext>();
  // Only the library's own exception counts as a refusal; others pass on to the caller.
  try {
    m_context->ConfigureForSize(ToCData(configuration), static_cast<int32_t>(dx), static_cast<int32_t>(dy));
  } catch (const kwlib::CException&) {
    return false;
  }
  m_configured = m_context->GetMotion().IsConfigured();
  m_dx = dx;
  m_dy = dy;
  return m_configured;
}

int32_t CVCASimpleMotion::State() const { return m_configured ? m_context->GetMotion().GetState() : 1; }

// An empty or non-gray frame raises even before a configuration, while the size is compared only
// after one, since there is none to compare with earlier. A raise leaves the result tree
// untouched.
uint8_t CVCASimpleMotion::ProcessDetect(CRefData& result, const CKWImage& gray, uint64_t time) {
  if (gray.IsEmpty())
    Raise("Using null-pointer", __LINE__);
  if (gray.GetPixelFormat() != kwlib::kPixelFormatGray)
    Raise("Wrong format", __LINE__);
  if (!m_configured) {
    LogFailedGuard(kSource, "ynq::CVCASimpleMotion::ProcessDetect", __LINE__, "! IsConfigured()");
  } else if (static_cast<unsigned>(gray.GetDxInPixels()) != m_dx || static_cast<unsigned>(gray.GetDyInPixels()) != m_dy) {
    Raise("Invalid range", __LINE__);
  }
  kwlib::CData status;
  // Times past the signed range are held at its end (the shared detector counts in int64).
  const int64_t at = time > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(time);
  const bool motion = m_context->Detect(status, gray, at);
  result = ToRefData(status);
  return motion ? 1 : 0;
}

} // namespace ynq
