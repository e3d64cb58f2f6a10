#pragma once

#include <string>

#include "device_link/WallState.h"
#include "wall/Formats.h"

// Standard output: a JSON object per line, or the frame log's text lines. A consumer that
// has gone away (a closed pipe) is noted rather than ignored, so the wall can stop and say
// so instead of carrying on as if heard.
class LineOutput {
  public:
    enum class Form { None, Text, Json };
    explicit LineOutput(Form form) : form_(form) {}

    void Record(const device_link::FrameRecord& record);
    void State(const device_link::WallState& state);
    bool Failed() const { return failed_; }

  private:
    void Write(const std::string& line);

    Form form_;
    bool failed_ = false;
};
