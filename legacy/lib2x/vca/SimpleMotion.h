#pragma once
// The 2.x simple motion detector: the current library's detector over up to eight areas
// ("Configs", each with its mask, sensitivity and threshold), run on 8-bit gray frames of the
// configured size. Configuration and results are 2.x property trees (the stream form both read).
#include <cstdint>
#include <memory>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace kwlib {
class CSimpleMotionContext;
}

namespace ynq {

class CVCASimpleMotion {
public:
  CVCASimpleMotion();
  virtual ~CVCASimpleMotion();
  CVCASimpleMotion(const CVCASimpleMotion&) = delete;
  CVCASimpleMotion& operator=(const CVCASimpleMotion&) = delete;

  // Applies the tree for frames of dx x dy; false (and unconfigured) when the detector refuses
  // it or the size is empty.
  bool Configure(const CRefData& configuration, unsigned dx, unsigned dy);
  bool IsConfigured() const { return m_configured; }
  // 1 not configured, 2 configured, 3 once every area works (has learned its background).
  int32_t State() const;
  // One step on the frame (gray, of the configured size: "Wrong format" / "Invalid range"
  // otherwise); 1 when any area is in alarm. The per-area results go to `result`. Before
  // Configure the failed guard is logged and the frame is looked at unconfigured (no areas: no
  // motion).
  uint8_t ProcessDetect(CRefData& result, const CKWImage& gray, uint64_t time);

private:
  std::unique_ptr<kwlib::CSimpleMotionContext> m_context;
  bool m_configured = false;
  unsigned m_dx = 0, m_dy = 0;
};

} // namespace ynq
