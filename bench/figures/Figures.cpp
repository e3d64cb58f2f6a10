// Performance figures of the real lcdwall program, measured side by side in one run on
// this machine and printed as a table against their targets:
//   - launch to the first drawn main window, and peak memory, against a plain Qt 6 window
//     of the same size at the same place (the floor);
//   - a real click (XTEST) to the last byte of its frame on a pseudo-terminal line, and to
//     the program's own write() of that byte (traced by perf, when it is there);
//   - the spacing of frames and caption chunks sent back to back, against the pauses the
//     controller needs;
//   - the longest time to answer a window manager's ping and to repaint after an expose,
//     while a 500-character caption goes out;
//   - the CPU time and wake-ups of the idle window, with the port open;
//   - with --serve, the same clicks through lcdwall-serve holding the line (Holder),
//     against the session's clicks on the window's own port.
// Start-up is measured in StartUp, the rest in one session on the line (Session); what
// they share, the programs measured and the table are in Measure.h. This file runs them
// in turn and prints the table.
//
// lcdwall_figures --lcdwall PATH --floor PATH [--serve PATH] [--runs N] [--clicks N]
//                 [--idle-seconds N]

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "figures/Holder.h"
#include "figures/Session.h"
#include "figures/StartUp.h"
#include "platform/OptionTable.h"

namespace figures {
namespace {

int Run(const Options& options) {
    testing_support::XServer x;
    XProbe probe(x.Display());
    Line line;
    TempDir ports;
    if (::symlink(line.SlavePath().c_str(), ports.File("com1").c_str()) != 0) {
        throw std::runtime_error("cannot link the line into the ports folder");
    }
    Lcdwall lcdwall(options.lcdwall, x.Display(), ports.Path());
    Floor floor(options.floor, x.Display());
    std::fprintf(stderr, "X server %s, line %s\n", x.Display().c_str(), line.SlavePath().c_str());
    const std::string loadBefore = LoadAverage();

    const StartFigures starts = MeasureStarts(probe, lcdwall, floor, options.runs);
    const Session session = MeasureSession(probe, line, lcdwall, options, x.Display());
    const CpuSample floorIdle = MeasureIdle(probe, floor, options.idleSeconds);
    std::vector<double> throughHolder;
    if (!options.serve.empty()) {
        throughHolder = MeasureClicksThroughHolder(probe, line, lcdwall, options.serve, options);
    }

    const Summary lcdwallDrawn = SummariseRuns(starts.lcdwall, &StartRun::paintedMs);
    const Summary floorDrawn = SummariseRuns(starts.floor, &StartRun::paintedMs);
    const Summary lcdwallMapped = SummariseRuns(starts.lcdwall, &StartRun::mappedMs);
    const Summary floorMapped = SummariseRuns(starts.floor, &StartRun::mappedMs);
    const Summary lcdwallPeak = SummariseRuns(starts.lcdwall, &StartRun::peakKiB);
    const Summary floorPeak = SummariseRuns(starts.floor, &StartRun::peakKiB);
    const double startRatio = lcdwallDrawn.median / floorDrawn.median;
    const long tick = ::sysconf(_SC_CLK_TCK);

    std::vector<Row> rows;
    rows.push_back({Format("Start-up to first drawn window, median of %d (min-max)", options.runs),
                    "lcdwall " + Spread(lcdwallDrawn, "ms") + ", floor " +
                        Spread(floorDrawn, "ms") + Format(": %.2fx", startRatio),
                    Format("<= %.1fx floor", kStartRatioTarget),
                    PassFail(startRatio <= kStartRatioTarget)});
    rows.push_back({"Start-up to window mapped (before drawing)",
                    "lcdwall " + Spread(lcdwallMapped, "ms") + ", floor " +
                        Spread(floorMapped, "ms") +
                        Format(": %.2fx", lcdwallMapped.median / floorMapped.median),
                    "-", "info"});
    rows.push_back({"Peak memory (VmHWM) at start-up",
                    Format("lcdwall %.1f MiB (%.1f-%.1f), floor %.1f MiB (%.1f-%.1f): %.2fx",
                           lcdwallPeak.median / 1024, lcdwallPeak.min / 1024,
                           lcdwallPeak.max / 1024, floorPeak.median / 1024, floorPeak.min / 1024,
                           floorPeak.max / 1024, lcdwallPeak.median / floorPeak.median),
                    "-", "info"});
    AddLineRows(rows, "on the line", session.arrivals, session);
    if (session.writes) {
        AddLineRows(rows, "written", *session.writes, session);
        std::vector<double> lag;
        for (std::size_t i = 0; i < session.arrivals.size(); ++i) {
            lag.push_back(Ms(session.arrivals[i] - (*session.writes)[i]));
        }
        const Summary s = Summarise(lag);
        rows.push_back({Format("Pty delivery: write() return to read, %zu bytes", lag.size()),
                        Format("median %.2f ms, 90%% %.2f ms, max %.2f ms", s.median, s.p90, s.max),
                        "-", "info"});
    } else {
        rows.push_back({"Program side (write() times)", "n/a: " + session.writesNote, "-", "info"});
    }
    if (!throughHolder.empty()) {
        std::vector<double> own;
        for (const Click& click : session.clicks) {
            own.push_back(
                Ms(session.arrivals[click.firstByte + device_link::Frame::kCommandLength - 1] -
                   click.at));
        }
        const Summary through = Summarise(throughHolder);
        const Summary direct = Summarise(own);
        std::fprintf(stderr, "  click to last byte through lcdwall-serve (ms):");
        for (const double value : throughHolder) {
            std::fprintf(stderr, " %.2f", value);
        }
        std::fprintf(stderr, "\n");
        rows.push_back(
            {Format("Click to last byte through lcdwall-serve, %zu clicks (own port: median %.2f)",
                    throughHolder.size(), direct.median),
             Format("median %.2f ms (%+.2f), 90%% %.2f ms, max %.2f ms", through.median,
                    through.median - direct.median, through.p90, through.max),
             Format("median <= own + %.0f ms", kThroughHolderOverMs),
             PassFail(through.median - direct.median <= kThroughHolderOverMs)});
    }
    {
        const Summary ping = Summarise(session.liveness.pingMs);
        const Summary expose = Summarise(session.liveness.exposeMs);
        const bool answered = session.liveness.unanswered == 0 && !session.liveness.pingMs.empty();
        rows.push_back(
            {Format("Liveness during a %d-character caption: ping answer, %zu probes",
                    kLongCaptionUnits, session.liveness.pingMs.size()),
             Format("max %.1f ms (median %.2f, 90%% %.2f)", ping.max, ping.median, ping.p90),
             Format("< %.0f ms", kLivenessTargetMs),
             PassFail(answered && ping.max < kLivenessTargetMs)});
        rows.push_back(
            {Format("  repaint after an expose, %zu probes%s", session.liveness.exposeMs.size(),
                    session.liveness.unanswered
                        ? Format(", %d unanswered", session.liveness.unanswered).c_str()
                        : ""),
             Format("max %.1f ms (median %.2f, 90%% %.2f)", expose.max, expose.median, expose.p90),
             Format("< %.0f ms", kLivenessTargetMs),
             PassFail(answered && expose.max < kLivenessTargetMs)});
    }
    rows.push_back({Format("Idle CPU over %d s, lcdwall (port open)", options.idleSeconds),
                    Format("%ld ticks (%ld ms), %ld context switches", session.idle.ticks,
                           session.idle.ticks * 1000 / tick, session.idle.switches),
                    Format("<= %ld ticks", kIdleTicksTarget),
                    PassFail(session.idle.ticks <= kIdleTicksTarget)});
    rows.push_back({Format("Idle CPU over %d s, floor", options.idleSeconds),
                    Format("%ld ticks (%ld ms), %ld context switches", floorIdle.ticks,
                           floorIdle.ticks * 1000 / tick, floorIdle.switches),
                    "-", "info"});
    std::printf("\n");
    std::printf(
        "Release build, private Xvfb, %ld CPUs; load average (1, 5, 15 min) %s before, "
        "%s after.\n",
        ::sysconf(_SC_NPROCESSORS_ONLN), loadBefore.c_str(), LoadAverage().c_str());
    std::printf("Line bytes stamped by a %s reader thread.\n\n",
                line.RealTime() ? "real-time (SCHED_FIFO)" : "normal-priority");
    PrintTable(rows);
    std::fflush(stdout);
    bool allPass = true;
    for (const Row& row : rows) {
        allPass = allPass && row.result != "FAIL";
    }
    return allPass ? 0 : 2;
}

int Number(const char* text, const char* name) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000) {
        throw std::invalid_argument(std::string(name) + " needs a number from 1 to 1000");
    }
    return static_cast<int>(value);
}

// Every option, once: the parser and the usage message read it.
constexpr platform::OptionSpec kOptions[] = {
    {"--lcdwall", "", "PATH", "the lcdwall program measured"},
    {"--floor", "", "PATH", "the floor: a plain window of the same size at the same place"},
    {"--serve", "", "PATH", "lcdwall-serve, to time the same clicks through it"},
    {"--runs", "", "N", "start-up runs of each (1 to 1000, 10)"},
    {"--clicks", "", "N", "clicks timed to their frame (1 to 1000, 20)"},
    {"--idle-seconds", "", "N", "seconds of idle CPU measured (1 to 1000, 10)"},
};

std::string Usage() {
    return "usage: lcdwall_figures --lcdwall PATH --floor PATH [--serve PATH] [--runs N] "
           "[--clicks N] [--idle-seconds N]\n" +
           platform::OptionHelp(kOptions, 22);
}

Options ParseOptions(int argc, char** argv) {
    const platform::ParsedArguments parsed =
        platform::ParseArguments(kOptions, argc, argv, platform::Operands::Refused);
    if (!parsed.ok()) {
        throw std::invalid_argument(parsed.error + "\n" + Usage());
    }
    Options options;
    for (const platform::GivenOption& given : parsed.options) {
        const std::string value(given.value);
        // Absolute: the programs start in working folders of their own.
        if (given.Is("--lcdwall")) {
            options.lcdwall = std::filesystem::absolute(value);
        } else if (given.Is("--floor")) {
            options.floor = std::filesystem::absolute(value);
        } else if (given.Is("--serve")) {
            options.serve = std::filesystem::absolute(value);
        } else {
            (given.Is("--runs")     ? options.runs
             : given.Is("--clicks") ? options.clicks
                                    : options.idleSeconds) =
                Number(value.c_str(), std::string(given.option->name).c_str());
        }
    }
    if (options.lcdwall.empty() || options.floor.empty()) {
        throw std::invalid_argument(Usage());
    }
    return options;
}

}  // namespace
}  // namespace figures

int main(int argc, char** argv) {
    figures::CatchInterrupts();
    try {
        return figures::Run(figures::ParseOptions(argc, argv));
    } catch (const figures::Interrupted&) {
        std::fprintf(stderr, "lcdwall_figures: interrupted; everything it started is stopped\n");
        return 130;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lcdwall_figures: %s\n", error.what());
        return 1;
    }
}
