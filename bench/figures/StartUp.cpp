/*
 * Times how long each of two programs takes from launch until its main window is mapped and then
 * first drawn into, and reads its peak memory. MeasureStart clears the probe's memory of old
 * windows, notes the launch time, starts the subject and waits for its window. It reports a window
 * shown away from the designed spot, then waits a settling pause before reading memory and
 * stopping the subject. MeasureStarts first runs one unrecorded start of each program, then
 * alternates the two for the requested number of runs.
 */
#include "figures/StartUp.h"

namespace figures {

namespace {

StartRun MeasureStart(XProbe& probe, Subject& subject, const char* name) {
    // This must come before Start, or a window left over from the previous run could satisfy the
    // wait.
    probe.Forget();
    const Clock::time_point launched = Clock::now();
    subject.Start();
    const XProbe::Shown shown = WaitShown(probe, subject, name);
    const QPoint designed = DesignedWindowPosition();
    if (shown.x != designed.x() || shown.y != designed.y()) {
        std::fprintf(stderr, "  note: %s's window is at (%d, %d), not (%d, %d)\n", name, shown.x,
                     shown.y, designed.x(), designed.y());
    }
    // VmHWM is read only after this pause, so memory the program takes just after its first
    // drawing is counted too.
    Pause(kSettleMs);
    StartRun run;
    run.mappedMs = Ms(shown.mapped - launched);
    run.paintedMs = Ms(shown.painted - launched);
    // VmHWM is the kernel's peak resident size for the process, so it must be read before Stop
    // while the pid still exists.
    run.peakKiB = static_cast<double>(StatusKiB(subject.Pid(), "VmHWM"));
    subject.Stop();
    return run;
}

}  // namespace

StartFigures MeasureStarts(XProbe& probe, Subject& lcdwall, Subject& floor, int runs) {
    std::fprintf(stderr, "start-up: 1 warm-up and %d measured runs of each, taken in turn\n", runs);
    // The first start of each reads its libraries and fonts from disk; later ones find them
    // in the page cache, as an operator's second start would.
    MeasureStart(probe, floor, "floor");
    MeasureStart(probe, lcdwall, "lcdwall");
    StartFigures figures;
    // Floor and lcdwall alternate within each round, so a slow moment on the machine tends to fall
    // on both.
    for (int i = 0; i < runs; ++i) {
        figures.floor.push_back(MeasureStart(probe, floor, "floor"));
        figures.lcdwall.push_back(MeasureStart(probe, lcdwall, "lcdwall"));
        std::fprintf(stderr,
                     "  run %2d  floor: mapped %6.1f ms, drawn %6.1f ms, VmHWM %6.0f KiB   "
                     "lcdwall: mapped %6.1f ms, drawn %6.1f ms, VmHWM %6.0f KiB\n",
                     i + 1, figures.floor.back().mappedMs, figures.floor.back().paintedMs,
                     figures.floor.back().peakKiB, figures.lcdwall.back().mappedMs,
                     figures.lcdwall.back().paintedMs, figures.lcdwall.back().peakKiB);
    }
    return figures;
}

}  // namespace figures
