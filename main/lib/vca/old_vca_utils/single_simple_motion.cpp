/*
 * Measures how much of the picture changed inside one area's mask and turns that share into an
 * alarm with start and restore times. Configure has to come first; a live or stored step before it
 * raises an exception. Live frames pass through the background model and the mask, stored bit
 * images are only counted, and both paths hand their share to Step, which moves the timers. A live
 * area reports a share of 0 until its learning time is over, while a stored step puts the area to
 * work at once.
 */
#include "main/lib/vca/old_vca_utils/single_simple_motion.h"

#include <bit>

#include "main/lib/base/exception.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/logger.h"
#include "main/lib/vca/old_vca_utils/simple_blur_bck.h"

namespace kwlib {

namespace {

// Builds the value from its lowest byte up, so neither the host's byte order nor the alignment of
// p matters: 64 00 00 00 in hex gives 100. Widening before the shift keeps a top byte of 0x80 or
// more from overflowing a signed int. Four bytes must be readable at p.
int32_t ReadWord(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

}  // namespace

// A null foreground gives an all-zero image of the same size, which is how learning frames are
// stored. Otherwise width * height bytes must be readable.
CBinDataRef PackMotionBits(const uint8_t* foreground, int32_t width, int32_t height) {
    CKWImage image;
    image.CreateBySizeInPixels(kPixelFormatBool8, width, height);
    for (int32_t y = 0; y < height; ++y) {
        // Rows are addressed through the image, since its scanlines need not be as tightly packed
        // as the foreground's.
        uint8_t* row = image.GetPtrAs<uint8_t>(0, y);
        for (int32_t x = 0; x < width; ++x) row[x] = foreground && foreground[static_cast<std::size_t>(y) * width + x] ? 1 : 0;
    }
    auto blob = std::make_shared<CBinData>();
    image.ToBindata(blob);
    return blob;
}

// The line and function given by the caller only label the log entry and the exception.
void CVCASingleSimpleMotion::Guard(int line, const char* function) const {
    if (m_state != kNotConfigured) return;
    KWLIB_LOG(1, kSingleSimpleMotionSource, "EXCEPTION! %s:%d: ! IsConfigured()should be false!", kSingleSimpleMotionSource, line);
    RaiseException<CException>("Guard condition should be false: ! IsConfigured()", function, kSingleSimpleMotionSource, line);
}

// Starts the area afresh: learning begins again, and a running alarm and both timers are dropped.
// The configuration is copied first because the model and the mask are built from the copy.
bool CVCASingleSimpleMotion::Configure(const CData& configuration, int32_t W, int32_t H) {
    m_configuration = configuration;
    m_learnStart = {};
    m_state = kLearning;
    m_model.Configure(m_configuration, W, H);
    BuildMask(m_mask, MasksOf(m_configuration), W, H);
    m_width = W;
    m_height = H;
    // Counts one column and one row less than the frame: 160 x 120 gives 159 * 119 = 18921.
    // CountChanged compares the mask's area with this value, so both must follow the same
    // convention.
    m_fullArea = (W - 1) * (H - 1);

    const int mp = m_configuration.Find(tk::MotionPercent);
    // Only a double is accepted; an integer 3 would be passed over and the default used.
    if (mp >= 0 && m_configuration.At(mp).value.GetType() == CData::dtDouble) {
        const float p = static_cast<float>(m_configuration.At(mp).value.GetDouble());
        if (p > 0.001f) {
            m_alarmThreshold = p;
            m_restoreThreshold = p * 0.66667f;
        } else {  // NaN lands here too
            m_alarmThreshold = 0.001f;
            m_restoreThreshold = 0.00066667f;
        }
    } else {
        m_alarmThreshold = 0.2f;
        m_restoreThreshold = 0.13333401f;
    }
    const int gm = m_configuration.Find(tk::GenerateMetadata);
    m_generateMetadata = gm >= 0 && m_configuration.At(gm).value.GetType() == CData::dtBool
                             ? m_configuration.At(gm).value.GetBool()
                             : true;
    // A missing, negative or differently typed value becomes 0, meaning an alarm on the first
    // frame that reaches the threshold.
    const int vt = m_configuration.Find(tk::ViolationTimeMs);
    m_violationTime = vt >= 0 && m_configuration.At(vt).value.GetType() == CData::dtInt64 &&
                              m_configuration.At(vt).value.GetInt64() >= 0
                          ? m_configuration.At(vt).value.GetInt64()
                          : 0;
    // Both times are fixed here and not read from the configuration.
    m_restoreDelay = 3000;
    m_learnTime = 1000;
    m_violationStart = m_restoreStart = -1;
    m_alarmed = false;
    m_alarmPercent = 0;

    // These checks only log; the configuration is accepted either way. For 160 x 120 the limit is
    // 1892100 / 19200, about 98.55 %.
    const double maxPercent = static_cast<double>(m_fullArea) * 100.0 / (static_cast<double>(W) * H);
    if (m_alarmThreshold > maxPercent)
        KWLIB_LOG(2, kSingleSimpleMotionSource, "Alarm signal is not possible in this configuration!");
    if (m_restoreThreshold > maxPercent)
        KWLIB_LOG(2, kSingleSimpleMotionSource, "VCA stay in restore forever in this configuration!");
    return true;
}

int32_t CVCASingleSimpleMotion::CountChanged(const TCImageView<TTGray>& image, const CTimestampSet& timestamps) {
    // Runs before the mask is considered, so the model gets the frame whichever way the count is
    // made.
    const int32_t total = m_model.Detect(image, timestamps.time0);
    if (m_mask.GetArea() == m_fullArea) return total;
    const std::vector<uint8_t>& fg = m_model.GetForeground();
    const int32_t fw = m_model.GetWidth();
    // Picture, model and mask may differ in size, so rows and columns are clipped to what all of
    // them cover. Run ends are exclusive: a run from 2 to 38 covers 36 pixels.
    const int32_t rows = std::min({image.dy, m_model.GetHeight(), m_mask.GetRowCount()});
    int32_t count = 0;
    for (int32_t y = 0; y < rows; ++y)
        for (const CRun& run : m_mask.GetRow(y))
            for (int32_t x = std::max(run.start, 0); x < run.end && x < image.dx && x < fw; ++x)
                count += fg[static_cast<std::size_t>(y) * fw + x] != 0;
    return count;
}

float CVCASingleSimpleMotion::MeasureFrame(CData& status, const TCImageView<TTGray>& image, const CTimestampSet& timestamps) {
    Guard(210, "Process");
    // Learning ends with the first frame more than 3 * 1000 + 100 = 3100 ms after m_learnStart,
    // and only Configure brings it back.
    if (m_state == kLearning && timestamps.time0 - m_learnStart.time0 > 3 * m_learnTime + 100) m_state = kWorking;
    // The model is also fed while learning, though the count is not used then.
    const int32_t count = CountChanged(image, timestamps);
    float percent = 0;
    // The share refers to the whole frame and not to the mask: 144 changed pixels at 160 x 120
    // give 14400 / 18921, about 0.76 %. The test for m_fullArea avoids dividing by zero on a
    // picture one pixel wide or high.
    if (m_state == kWorking && m_fullArea > 0) percent = static_cast<float>(static_cast<double>(count * 100) / m_fullArea);
    if (m_generateMetadata) {
        // Drops whatever the status held, so items of later stages have to be added after this
        // call.
        status.Clear();
        const bool working = m_state == kWorking;
        status.Add(tk::Motion, PackMotionBits(working ? m_model.GetForeground().data() : nullptr, image.dx, image.dy));
        status.AddData(tk::Masks, CData(MasksOf(m_configuration)));
        status.Add(tk::DetectPercent, static_cast<double>(percent));
    }
    return percent;
}

// A start of -1 means that the timer is not running. Between the two thresholds nothing new
// begins: with 0.2 and 0.1333, a share of 0.15 cancels a pending violation when idle and a pending
// restore when in alarm.
bool CVCASingleSimpleMotion::Step(float f, int64_t now) {
    const float T = m_alarmThreshold, R = m_restoreThreshold;
    // Leaves m_restoreStart as it is; the next step outside an alarm clears it.
    auto end = [&] {
        m_alarmed = false;
        m_violationStart = -1;
        m_alarmPercent = 0;
        return false;
    };
    if (!m_alarmed) {
        m_restoreStart = -1;
        if (m_violationStart == -1) {
            if (f < T) {
                m_alarmPercent = 0;
                return false;
            }
            m_violationStart = now;
            if (m_violationTime <= 0) m_alarmed = true;
        } else {
            if (f < T) {
                m_violationStart = -1;
                m_alarmPercent = 0;
                return false;
            }
            // Reaching the violation time exactly is enough, whereas the restore delay below must
            // be exceeded.
            if (now - m_violationStart >= m_violationTime) m_alarmed = true;
        }
    } else {
        if (m_restoreStart == -1) {
            if (f <= R) {
                m_restoreStart = now;
                if (m_restoreDelay < 0) return end();
            }
        } else if (f > R) {
            // One share above the restore threshold discards the time gathered so far, so the
            // quiet period must be unbroken.
            m_restoreStart = -1;
        } else if (now - m_restoreStart > m_restoreDelay) {
            return end();
        }
    }
    if (m_violationStart == -1) {
        m_alarmPercent = 0;
    } else {
        // m_violationStart is kept during the alarm, so this time goes on growing. 500 ms into a
        // violation time of 2000 ms gives 25.
        const int64_t e = now - m_violationStart;
        m_alarmPercent = e >= m_violationTime ? 1.0f : static_cast<float>(static_cast<double>(e) * 100.0 / m_violationTime);
    }
    return m_alarmed;
}

bool CVCASingleSimpleMotion::Process(CData& status, const TCImageView<TTGray>& image, const CTimestampSet& timestamps) {
    const float f = MeasureFrame(status, image, timestamps);
    Step(f, timestamps.time0);
    // Added last, because MeasureFrame clears the status and Step computes the value.
    if (m_generateMetadata) status.Add(tk::AlarmPercent, static_cast<double>(m_alarmPercent));
    return m_alarmed;
}

float CVCASingleSimpleMotion::VirtualProcess(CData& status, const CData& stored) {
    Guard(134, "VirtualProcess");
    m_state = kWorking;
    // Stays 0 for an image that is missing or cannot be read, and Step then treats it like a still
    // picture, so a running alarm can end on such input.
    float percent = 0;
    const int at = stored.Find(tk::Motion);
    const CBinDataRef* blob = at >= 0 && stored.At(at).value.GetType() == CData::dtBinary ? &stored.At(at).value.GetBinary() : nullptr;
    if (blob && *blob && (*blob)->Size() >= 32) {
        const uint8_t* p = (*blob)->Data();
        const std::size_t size = (*blob)->Size();
        const int32_t W = ReadWord(p + 20), H = ReadWord(p + 24);
        // A 64-bit product keeps large sizes in the header from overflowing before they are
        // compared with the data present.
        const int64_t bits = int64_t{W} * H;
        if (ReadWord(p) != 1 || ReadWord(p + 16) != kPixelFormatBool8) {
            KWLIB_LOG(1, kSingleSimpleMotionSource, "Unknown motion image!");
        } else if (W > 0 && H > 0 && bits <= static_cast<int64_t>(size - 32) * 8) {
            // Only a bit image that holds all its W x H bits is read.
            const uint8_t* data = p + 32;
            // The lowest bit comes first: bit 10 is bit 2 of byte 1.
            auto bit = [data](int64_t i) { return (data[i >> 3] >> (i & 7)) & 1; };
            int64_t count = 0;
            if (m_mask.GetArea() != 0) {
                // Stored images may have another size than the configured one; the mask is then
                // rebuilt for it and kept for the following steps.
                if (W != m_mask.GetWidth() || H != m_mask.GetRowCount()) {
                    BuildMask(m_mask, MasksOf(m_configuration), W, H);
                    m_fullArea = (W - 1) * (H - 1);
                }
                for (int32_t y = 0; y < H; ++y)
                    for (const CRun& run : m_mask.GetRow(y))
                        for (int32_t x = std::max(run.start, 0); x < std::min(run.end, W); ++x) count += bit(int64_t{y} * W + x);
            } else {
                // With an empty mask every bit counts.
                for (int64_t i = 0; i < bits; ++i) count += bit(i);
            }
            percent = static_cast<float>(static_cast<double>(count) * 100.0 / static_cast<double>(bits));
        }
    }
    // Takes out the earlier value before adding the new one, so a status can be reused; its other
    // items stay.
    const int old = status.Find(tk::DetectPercent);
    if (old >= 0) status.RemoveAt(old);
    status.Add(tk::DetectPercent, static_cast<double>(percent));
    return percent;
}

bool CVCASingleSimpleMotion::VirtualStep(CData& status, const CData& stored, const CTimestampSet& timestamps) {
    const float f = VirtualProcess(status, stored);
    Step(f, timestamps.time0);
    return m_alarmed;
}

// Returns the values in force: a MotionPercent given as 0 comes back as 0.001, a missing one as
// 0.2.
CData CVCASingleSimpleMotion::GetConfiguration() const {
    CData out;
    out.AddData(tk::Masks, CData(MasksOf(m_configuration)));
    out.Add(tk::Sensitivity, static_cast<double>(m_model.GetSensitivity()));
    out.Add(tk::MotionPercent, static_cast<double>(m_alarmThreshold));
    return out;
}

}  // namespace kwlib
