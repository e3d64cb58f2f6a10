#pragma once

// The panel through lcdwall-serve: with the service holding the line, a real click (XTEST)
// on "Open" of the caption to the last byte of its frame on the line, the same clicks as
// the session makes on the panel's own port, for the two to be put side by side.

#include <string>
#include <vector>

#include "figures/Line.h"
#include "figures/Measure.h"
#include "figures/XProbe.h"

namespace figures {

// Starts lcdwall-serve (`serve`) holding `line`, starts lcdwall, opens the port through
// the service and clicks the caption's "Open" options.clicks times, each after the pause
// of the one before. The click to last byte of each, in ms.
std::vector<double> MeasureClicksThroughHolder(XProbe& probe, Line& line, Subject& lcdwall,
                                               const std::string& serve, const Options& options);

}  // namespace figures
