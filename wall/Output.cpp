#include "wall/Output.h"

#include <cstdio>

#include "wall/Formats.h"

using device_link::FrameRecord;
using device_link::WallState;

void LineOutput::Record(const FrameRecord& record) {
    if (form_ != Form::None) {
        Write(form_ == Form::Json ? FrameJson(record) : LogLine(record));
    }
}

void LineOutput::State(const WallState& state) {
    if (form_ != Form::None) {
        Write(form_ == Form::Json ? StateJson(state) : "state: " + StateJson(state));
    }
}

void LineOutput::Write(const std::string& line) {
    if (failed_) {
        return;
    }
    // Flushed line by line: a script reading the pipe sees each frame as it comes.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
        failed_ = true;
    }
}
