#pragma once

// Start-up: launch to the first mapped and drawn main window, and peak memory, of lcdwall
// and of the floor, started in turn.

#include <vector>

#include "figures/Measure.h"

namespace figures {

struct StartRun {
    double mappedMs = 0;
    double paintedMs = 0;
    double peakKiB = 0;
};

struct StartFigures {
    std::vector<StartRun> lcdwall;
    std::vector<StartRun> floor;
};

StartFigures MeasureStarts(XProbe& probe, Subject& lcdwall, Subject& floor, int runs);

template <typename Field>
Summary SummariseRuns(const std::vector<StartRun>& runs, Field field) {
    std::vector<double> values;
    for (const StartRun& run : runs) {
        values.push_back(run.*field);
    }
    return Summarise(values);
}

}  // namespace figures
