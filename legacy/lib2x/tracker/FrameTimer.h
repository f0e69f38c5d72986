#pragma once
// Frame-time steps: state 1 for the first frame, 2 when time went backwards, else 0 with the
// delta to the previous frame.
#include <cstdint>

namespace ynq {

class CFrameTimer {
public:
  void Update(int64_t time) {
    state = last_ == -1 ? 1 : time < last_ ? 2 : 0;
    delta = state == 0 ? time - last_ : 0;
    last_ = time;
  }
  void Reset() { last_ = -1; }
  int state = 0;
  int64_t delta = 0;

private:
  int64_t last_ = -1;
};

} // namespace ynq
