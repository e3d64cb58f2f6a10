#pragma once

// A session of lcdwall on the line: a real click to its frame's last byte, the spacing of
// frames and caption chunks sent back to back, the window's liveness while a long caption
// goes out and the idle window's CPU, all in one run with the port open; and the floor's
// idle CPU beside it.

#include <optional>
#include <string>
#include <vector>

#include "figures/Liveness.h"
#include "figures/Measure.h"

namespace figures {

// Where a frame's bytes sit among all the bytes of the session.
struct FrameSpan {
    std::size_t first = 0;
    std::size_t last = 0;
    bool opensCaption = false;  // a caption's first chunk: a new click on Send sent it
};

// When each byte of the session happened: its arrival on the line, or its write.
using Timeline = std::vector<Clock::time_point>;

struct Click {
    std::size_t firstByte = 0;  // of the frame it sent
    Clock::time_point at;       // when its release left for the X server
};

// What the session recorded, by byte index: the line's bytes from the connect on.
struct Session {
    Timeline arrivals;
    std::vector<Click> clicks;
    std::vector<FrameSpan> commandFrames;
    std::vector<FrameSpan> chunkFrames;
    std::optional<Timeline> writes;  // the program's own writes, when perf could trace them
    std::string writesNote;          // why there are none
    LivenessProbe::Figures liveness;
    CpuSample idle;
};

// Runs lcdwall once on `line` and measures all of the above.
Session MeasureSession(XProbe& probe, Line& line, Subject& lcdwall, const Options& options,
                       const std::string& display);

// The floor's window, shown and left alone for `seconds`.
CpuSample MeasureIdle(XProbe& probe, Subject& subject, int seconds);

// The rows of click to frame and the spacings, taken from one timeline of the session's
// bytes: their arrivals on the line, or the program's own writes.
void AddLineRows(std::vector<Row>& rows, const char* where, const Timeline& times,
                 const Session& session);

}  // namespace figures
