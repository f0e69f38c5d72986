#pragma once
// The detectors of the 1.x alarm manager that work on the frame image: motion, turn, disappear,
// appear, cover and crowd. Their algorithms need a frame of the right size, so LoadConfig only
// keeps the configuration; the first frames run the deferred initialisation (with a learning phase
// for crowd, disappear and appear) before detection starts. Each takes the frame from the image
// manager in its own pixel format at its own scale-down level ("ImageScaledownasd123").
#include <cstdint>
#include <memory>

#include "legacy/lib1x/alarm/Detector.h"
#include "legacy/lib1x/detectors/appear/AppearDetector.h"
#include "legacy/lib1x/detectors/cover/CoverDetector.h"
#include "legacy/lib1x/detectors/crowd/CrowdDetector.h"
#include "legacy/lib1x/detectors/disappear/DisappearDetector.h"
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"
#include "legacy/lib1x/detectors/turn/TurnDetector.h"

// What the six share: the configuration protocol, the frame, the detection interval and reports.
class CImageDetector : public CDetector {
public:
  static constexpr int32_t kMaxScaleDown = 6;
  static constexpr int32_t kDefaultInterval = 10;

  struct TTraits {
    int pixelFormat;
    int32_t minScaleDown;
    bool usesInterval;       // "DetectionInterval" between detection runs
    bool failsAtFrameTime;   // an invalid level's InitFailed at the frame time, else at 0
    const char* reloaded;    // the Description of the InitCompleted of a reloaded configuration
  };

  CImageDetector(CDetectorOwner* owner, const TTraits& traits);

  bool LoadConfig(const NBase::CKWData& tree, int32_t commandId) override;
  // ENullPtr when the image manager has no frame.
  bool Detect(NBase::CKWData& report, NBase::CImageManager* images, int64_t time, const NBase::CKWData& frameInfo) override;
  bool SaveConfig(NBase::CKWData& tree) override;

  int32_t ScaleDown() const { return scaleDown_; }
  int64_t DetectionInterval() const { return detectionInterval_; }
  bool InitDue() const { return initDue_; }

protected:
  // The wrapper's own keys of "Config"; the inner configuration is set here ("InnerCFG").
  virtual void ReadKeys(const NBase::CKWData& config);
  // "InnerCFG" (the algorithm's configuration) and the keys that follow the brightness flag.
  virtual void WriteInner(NBase::CKWData& config);
  virtual void AlgorithmConfig(NBase::CKWData&) const {}
  virtual void WriteTrailingKeys(NBase::CKWData&) {}
  // The deferred step while initialisation is due: CompleteInit when the configuration is pending.
  virtual void DeferredStep();
  // The status report filed while initialising; false when the wrapper has none.
  virtual bool StatusReport(NBase::CKWData&) { return false; }
  // The algorithm's detection on the frame: positive or not, and the result report.
  virtual bool Run(NBase::CKWData& result) = 0;
  virtual void OnReloaded() {}

  void Fire(int64_t time, const NEvents::CBaseEvent& event, const char* description);
  // The end of a one-step initialisation: "desActive" and InitCompleted, or "desInitializing" and
  // InitFailed, with the matching Description.
  void EndInit(bool ok, int64_t time, const char* success, const char* failure);
  const NBase::CKWImage& Frame() const;

private:
  TTraits traits_;
};

class CAlarmDetectorMotion : public CImageDetector {
public:
  explicit CAlarmDetectorMotion(CDetectorOwner* owner);
  bool CompleteInit() override;
  NBase::CGrayMotionDetector& Algorithm() { return motion_; }

private:
  void ReadKeys(const NBase::CKWData& config) override;
  void WriteInner(NBase::CKWData& config) override;
  bool Run(NBase::CKWData& result) override;
  // The channel masks of {"Masks", "Height", "Width"}: false (and whole-frame motion) when they
  // cannot be installed.
  bool LoadMasks(const NBase::CKWData& data);

  NBase::CGrayMotionDetector motion_;
  double percent_ = 5.0;
  uint8_t difference_ = 10;
  int32_t width_ = 0, height_ = 0;
  NBase::CKWImage motionImage_;
};

// An image detector over one algorithm object, whose configuration is the algorithm's own. A
// stepwise one learns over several frames: each deferred step goes on with its initialisation.
template <class TAlgorithm, bool Stepwise = false>
class CAlgorithmDetector : public CImageDetector {
public:
  using CImageDetector::CImageDetector;
  TAlgorithm& Algorithm() { return algorithm_; }

protected:
  void AlgorithmConfig(NBase::CKWData& out) const override { algorithm_.GetConfig(out); }
  void DeferredStep() override {
    if constexpr (Stepwise) {
      initDue_ = CompleteInit();
      configPending_ = false;
    } else {
      CImageDetector::DeferredStep();
    }
  }

  TAlgorithm algorithm_;
};

class CAlarmDetectorTurn : public CAlgorithmDetector<TurnDetector> {
public:
  explicit CAlarmDetectorTurn(CDetectorOwner* owner);
  bool CompleteInit() override;

private:
  bool StatusReport(NBase::CKWData& status) override;
  bool Run(NBase::CKWData& result) override;

  TurnDetector::TConfigureResult status_;
};

class CAlarmDetectorDisappear : public CAlgorithmDetector<DisappearDetector, true> {
public:
  explicit CAlarmDetectorDisappear(CDetectorOwner* owner);
  bool CompleteInit() override;

private:
  bool StatusReport(NBase::CKWData& status) override;
  bool Run(NBase::CKWData& result) override;

  DisappearDetector::TStateResult status_;
  DisappearDetector::TDetectResult result_;
};

class CAlarmDetectorAppear : public CAlgorithmDetector<AppearDetector> {
public:
  explicit CAlarmDetectorAppear(CDetectorOwner* owner);
  bool CompleteInit() override;

private:
  void ReadKeys(const NBase::CKWData& config) override;
  void WriteTrailingKeys(NBase::CKWData& config) override;
  void DeferredStep() override;
  bool Run(NBase::CKWData& result) override;
  void OnReloaded() override;

  int32_t time_ = 1, sensitivity_ = 50, area_ = 20;
  int32_t fullWidth_ = 0;
};

class CAlarmDetectorCover : public CAlgorithmDetector<CoverDetector> {
public:
  explicit CAlarmDetectorCover(CDetectorOwner* owner);
  bool CompleteInit() override;

private:
  bool StatusReport(NBase::CKWData& status) override;
  bool Run(NBase::CKWData& result) override;

  CoverDetector::TConfigureResult status_;
};

class CAlarmDetectorCrowd : public CAlgorithmDetector<CrowdDetector, true> {
public:
  explicit CAlarmDetectorCrowd(CDetectorOwner* owner);
  bool CompleteInit() override;

private:
  bool StatusReport(NBase::CKWData& status) override;
  bool Run(NBase::CKWData& result) override;
};
