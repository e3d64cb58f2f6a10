#pragma once

#include <vector>

#include "platform/Sleep.h"

namespace testing_support {

// Records the pauses the code under test asks for instead of sleeping them, for as long
// as it lives.
class PauseRecorder {
  public:
    PauseRecorder() {
        platform::SetSleepHook([this](unsigned ms) { pauses_.push_back(ms); });
    }
    ~PauseRecorder() { platform::SetSleepHook({}); }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

    const std::vector<unsigned>& Pauses() const { return pauses_; }
    void Clear() { pauses_.clear(); }

  private:
    std::vector<unsigned> pauses_;
};

}  // namespace testing_support
