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
//   - the CPU time and wake-ups of the idle window, with the port open.
//
// lcdwall_figures --lcdwall PATH --floor PATH [--runs N] [--clicks N] [--idle-seconds N]

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_link/CommandTable.h"
#include "device_link/FrameDecoder.h"
#include "device_link/Frames.h"
#include "figures/Interrupt.h"
#include "figures/Line.h"
#include "figures/Liveness.h"
#include "figures/WriteTrace.h"
#include "figures/XProbe.h"
#include "support/ChildProcess.h"
#include "support/ProgramUnderTest.h"
#include "support/TempDir.h"
#include "support/XInput.h"
#include "support/XServer.h"
#include "windows/Unit1Layout.h"

namespace figures {
namespace {

using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::Point;
using testing_support::ProgramUnderTest;
using testing_support::TempDir;

// The main window's designed outer size; the floor's window is made the same.
const int kWindowWidth = DesignedWindowSize().width();
const int kWindowHeight = DesignedWindowSize().height();

// Bounds for "it does not hang", not speed requirements.
constexpr int kShowMs = 30000;
constexpr int kSetUpMs = 10000;
constexpr int kFrameMs = 5000;

// After the window is drawn, before peak memory is read: what a program allocates right
// after its first paint belongs to its start-up too.
constexpr int kSettleMs = 500;
// Between a button's press and its release: the press is handled (and the button drawn
// down) first, so the release alone is the click being timed.
constexpr int kPressHoldMs = 50;
// What the controller needs after a frame and after a caption chunk.
constexpr int kCommandGapMs = static_cast<int>(kPauseAfterCommandMs);
constexpr int kChunkGapMs = static_cast<int>(kPauseAfterChunkMs);

constexpr double kStartRatioTarget = 1.2;
constexpr double kClickToByteTargetMs = 5.0;
constexpr double kSpacingToleranceMs = 5.0;
constexpr long kIdleTicksTarget = 2;
constexpr double kLivenessTargetMs = 50.0;
// The longest caption the box takes, and how often it is probed while it goes out.
constexpr int kLongCaptionUnits = 500;
constexpr int kLivenessEveryMs = 50;

struct Options {
    std::string lcdwall;
    std::string floor;
    int runs = 10;
    int clicks = 20;
    int idleSeconds = 10;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    double p90 = 0;  // nearest rank
};

Summary Summarise(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    const std::size_t rank90 = (n * 9 + 9) / 10;  // ceil(0.9 n), 1-based
    return {median, values.front(), values.back(), values[rank90 - 1]};
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// --- What /proc tells about a process ---

long StatusKiB(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    throw std::runtime_error("no " + key + " in /proc/" + std::to_string(pid) + "/status");
}

struct CpuSample {
    long ticks = 0;     // utime + stime of all threads
    long switches = 0;  // context switches of all threads: each is a wake-up or a preemption
};

CpuSample SampleCpu(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream statFile(base + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses; the fields after it do not.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        throw std::runtime_error("cannot read " + base + "/stat");
    }
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> field;
    for (std::string f; fields >> f;) {
        field.push_back(f);
    }
    // Field 3 (state) comes first here: utime is field 14, stime field 15.
    if (field.size() < 13) {
        throw std::runtime_error("short " + base + "/stat");
    }
    CpuSample sample;
    sample.ticks = std::stol(field[11]) + std::stol(field[12]);

    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir((base + "/task").c_str()), ::closedir);
    if (!tasks) {
        throw std::runtime_error("cannot list " + base + "/task");
    }
    while (dirent* entry = ::readdir(tasks.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(base + "/task/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                sample.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
    }
    return sample;
}

// How busy the machine was: figures taken alongside other work are upper bounds.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// --- The two programs under measurement ---

std::vector<std::pair<std::string, std::optional<std::string>>> GuiEnvironment(
    const std::string& display) {
    // As ProgramUnderTest sets it for lcdwall, so that both meet the same Qt set-up.
    return {
        {"DISPLAY", display},
        {"QT_QPA_PLATFORM", "xcb"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", std::nullopt},
        {"QT_SCALE_FACTOR", std::nullopt},
        {"QT_SCREEN_SCALE_FACTORS", std::nullopt},
        {"QT_FONT_DPI", std::nullopt},
        {"QT_STYLE_OVERRIDE", std::nullopt},
    };
}

class Subject {
  public:
    virtual ~Subject() = default;
    virtual void Start() = 0;
    virtual pid_t Pid() = 0;
    virtual bool Running() = 0;
    virtual void Stop() = 0;
    virtual std::string ErrorOutput() = 0;
};

class Lcdwall : public Subject {
  public:
    Lcdwall(const std::string& executable, std::string display, std::string portsDir)
        : program_(executable), display_(std::move(display)), portsDir_(std::move(portsDir)) {}
    void Start() override {
        ProgramUnderTest::StartOptions options;
        options.display = display_;
        options.portsDir = portsDir_;
        program_.Start(options);
    }
    pid_t Pid() override { return program_.Pid(); }
    bool Running() override { return program_.Running(); }
    void Stop() override {
        if (program_.Running()) {
            program_.Kill();
        }
    }
    std::string ErrorOutput() override { return program_.ErrorOutput(); }

  private:
    ProgramUnderTest program_;
    std::string display_;
    std::string portsDir_;
};

class Floor : public Subject {
  public:
    Floor(std::string executable, std::string display)
        : executable_(std::move(executable)), display_(std::move(display)) {}
    void Start() override {
        ChildOptions options;
        options.argv = {executable_};
        options.environment = GuiEnvironment(display_);
        options.workingDirectory = folder_.Path();
        options.stderrPath = folder_.File("stderr");
        child_ = std::make_unique<ChildProcess>(options);
    }
    pid_t Pid() override { return child_ ? child_->Pid() : -1; }
    bool Running() override { return child_ && child_->Running(); }
    void Stop() override {
        if (child_) {
            child_->Stop(0);
            child_.reset();
        }
    }
    std::string ErrorOutput() override {
        try {
            return testing_support::ReadFileBytes(folder_.File("stderr"));
        } catch (const std::exception&) {
            return "";
        }
    }

  private:
    std::string executable_;
    std::string display_;
    TempDir folder_;
    std::unique_ptr<ChildProcess> child_;
};

XProbe::Shown WaitShown(XProbe& probe, Subject& subject, const char* name) {
    try {
        return probe.WaitForShownWindow(kWindowWidth, kWindowHeight, kShowMs,
                                        [&] { return subject.Running(); });
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(name) + ": " + error.what() + "\n" +
                                 subject.ErrorOutput());
    }
}

// --- Start-up ---

struct StartRun {
    double mappedMs = 0;
    double paintedMs = 0;
    double peakKiB = 0;
};

StartRun MeasureStart(XProbe& probe, Subject& subject, const char* name) {
    probe.Forget();
    const Clock::time_point launched = Clock::now();
    subject.Start();
    const XProbe::Shown shown = WaitShown(probe, subject, name);
    if (shown.x != 374 || shown.y != 26) {
        std::fprintf(stderr, "  note: %s's window is at (%d, %d), not (374, 26)\n", name, shown.x,
                     shown.y);
    }
    Pause(kSettleMs);
    StartRun run;
    run.mappedMs = Ms(shown.mapped - launched);
    run.paintedMs = Ms(shown.painted - launched);
    run.peakKiB = static_cast<double>(StatusKiB(subject.Pid(), "VmHWM"));
    subject.Stop();
    return run;
}

struct StartFigures {
    std::vector<StartRun> lcdwall;
    std::vector<StartRun> floor;
};

StartFigures MeasureStarts(XProbe& probe, Subject& lcdwall, Subject& floor, int runs) {
    std::fprintf(stderr, "start-up: 1 warm-up and %d measured runs of each, taken in turn\n", runs);
    // The first start of each reads its libraries and fonts from disk; later ones find them
    // in the page cache, as an operator's second start would.
    MeasureStart(probe, floor, "floor");
    MeasureStart(probe, lcdwall, "lcdwall");
    StartFigures figures;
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

template <typename Field>
Summary SummariseRuns(const std::vector<StartRun>& runs, Field field) {
    std::vector<double> values;
    for (const StartRun& run : runs) {
        values.push_back(run.*field);
    }
    return Summarise(values);
}

// --- A session on the line ---

// The centre of a control of the main window, named as the layout names it.
Point CentreOf(const XProbe::Shown& window, std::string_view control) {
    const QRect place = DesignedPlaceInWindow(control);
    if (place.isEmpty()) {
        throw std::logic_error("the layout has no control " + std::string(control));
    }
    return {window.x + place.x() + place.width() / 2, window.y + place.y() + place.height() / 2};
}

// One frame of the session: its bytes with their times, and the command table's row.
struct LineFrame {
    std::vector<TimedByte> bytes;
    const CommandInfo* command = nullptr;
};

// Cuts the session's bytes into frames with the wall's own decoder; anything that is no
// whole frame is a fault of the program measured.
std::vector<LineFrame> SplitFrames(const std::vector<TimedByte>& bytes) {
    std::vector<LineFrame> frames;
    std::string problem;
    std::size_t at = 0;
    FrameDecoder decoder([&](DecodedFrame&& decoded) {
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        at += decoded.bytes.size();
        if (decoded.kind == DecodedFrame::Kind::Invalid) {
            problem = problem.empty() ? decoded.problem : problem;
        } else {
            frames.push_back(
                {{first, bytes.begin() + static_cast<std::ptrdiff_t>(at)}, decoded.command});
        }
    });
    // One clock for all: the gaps are the figures' business, not the decoder's.
    for (const TimedByte& byte : bytes) {
        decoder.Feed({&byte.value, 1}, 0);
    }
    decoder.Finish();
    if (!problem.empty()) {
        throw std::runtime_error("the line carried bytes that are not whole frames: " + problem);
    }
    return frames;
}

bool IsCaptionChunk(const LineFrame& frame) {
    return frame.command != nullptr && frame.command->command == Command::CaptionTextChunk;
}

// Where a frame's bytes sit among all the bytes of the session.
struct FrameSpan {
    std::size_t first = 0;
    std::size_t last = 0;
    bool opensCaption = false;  // a caption's first chunk: a new click on Send sent it
};

std::vector<FrameSpan> Spans(const std::vector<LineFrame>& frames, std::size_t offset) {
    std::vector<FrameSpan> spans;
    for (const LineFrame& frame : frames) {
        const bool firstChunk =
            IsCaptionChunk(frame) && frame.bytes[frame::kChunkNumberOffset].value == 1;
        spans.push_back({offset, offset + frame.bytes.size() - 1, firstChunk});
        offset += frame.bytes.size();
    }
    return spans;
}

// When each byte of the session happened: its arrival on the line, or its write.
using Timeline = std::vector<Clock::time_point>;

enum class Between { AnyFrames, ChunksOfACaption, Captions };

// The silence between each frame's last byte and the next frame's first. Between the
// chunks of one caption it is the pause alone; before a caption's first chunk the program
// has also handled the next click on Send.
std::vector<double> Gaps(const Timeline& times, const std::vector<FrameSpan>& frames,
                         Between between = Between::AnyFrames) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if ((between == Between::ChunksOfACaption && frames[i].opensCaption) ||
            (between == Between::Captions && !frames[i].opensCaption)) {
            continue;
        }
        gaps.push_back(Ms(times[frames[i].first] - times[frames[i - 1].last]));
    }
    return gaps;
}

void PrintValues(const char* what, const std::vector<double>& values) {
    std::fprintf(stderr, "  %s (ms):", what);
    for (double value : values) {
        std::fprintf(stderr, " %.2f", value);
    }
    std::fprintf(stderr, "\n");
}

// Waits until the line has been quiet for quietMs after at least `atLeast` bytes.
void WaitForQuiet(Line& line, std::size_t atLeast, int quietMs, int timeoutMs) {
    if (!line.WaitForCount(atLeast, timeoutMs)) {
        throw std::runtime_error("fewer bytes than expected came on the line");
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (std::size_t seen = line.Count();;) {
        Pause(quietMs);
        const std::size_t now = line.Count();
        if (now == seen) {
            return;
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("the line did not go quiet");
        }
        seen = now;
    }
}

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

constexpr std::size_t kCommandFrameSize = ::Frame::kCommandLength;
constexpr std::size_t kChunkFrameSize = ::Frame::kCaptionChunkLength;

std::vector<double> ClickToLastByte(const Timeline& times, const std::vector<Click>& clicks) {
    std::vector<double> out;
    for (const Click& click : clicks) {
        out.push_back(Ms(times[click.firstByte + kCommandFrameSize - 1] - click.at));
    }
    return out;
}

Session MeasureSession(XProbe& probe, Line& line, Subject& lcdwall, const Options& options,
                       const std::string& display) {
    Session session;
    probe.Forget();
    lcdwall.Start();
    const XProbe::Shown window = WaitShown(probe, lcdwall, "lcdwall");
    Pause(kSettleMs);

    std::unique_ptr<WriteTrace> trace;
    try {
        trace = std::make_unique<WriteTrace>(lcdwall.Pid());
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& error) {
        session.writesNote = error.what();
        std::fprintf(stderr, "  note: no trace of the program's writes: %s\n", error.what());
    }

    // The ports folder names the line com1, the only port, so it is the one chosen.
    std::fprintf(stderr, "connecting to %s\n", line.SlavePath().c_str());
    probe.Click(CentreOf(window, "com_connect"));
    probe.Flush();
    const Clock::time_point setUpDeadline = Clock::now() + std::chrono::milliseconds(kSetUpMs);
    while (!line.IsSetUp()) {
        if (Clock::now() > setUpDeadline) {
            throw std::runtime_error("lcdwall did not open and set up the line within " +
                                     std::to_string(kSetUpMs) + " ms\n" + lcdwall.ErrorOutput());
        }
        Pause(10);
    }
    Pause(kSettleMs);
    if (line.Count() != 0) {
        throw std::runtime_error("lcdwall wrote to the line before any click");
    }

    // Click to frame: "Open" of the caption (Button2), one click at a time, each after the
    // pause of the one before has run out.
    std::fprintf(stderr, "click to frame: %d clicks on the caption's Open button\n",
                 options.clicks);
    const Point captionOn = CentreOf(window, "Button2");
    const ::Frame captionOnFrame = CommandFrame(Command::CaptionOn, parameter::kCaptionOn);
    for (int i = 0; i < options.clicks; ++i) {
        const std::size_t before = line.Count();
        probe.MoveTo(captionOn);
        probe.Press();
        probe.Sync();
        Pause(kPressHoldMs);
        probe.Release();
        probe.Flush();
        session.clicks.push_back({before, Clock::now()});
        if (!line.WaitForCount(before + captionOnFrame.bytes().size(), kFrameMs)) {
            throw std::runtime_error("no whole frame on the line after a click on Open");
        }
        const std::vector<TimedByte> bytes = line.From(before);
        for (std::size_t b = 0; b < captionOnFrame.bytes().size(); ++b) {
            if (bytes[b].value != captionOnFrame.bytes()[b]) {
                throw std::runtime_error("a click on Open sent another frame");
            }
        }
        Pause(kCommandGapMs + 150);
    }

    // Frames back to back: the caption's command buttons (Button2 to Button11) clicked
    // twice over faster than the program sends; it handles them afterwards, in order.
    const Point commandButtons[] = {
        CentreOf(window, "Button2"),  CentreOf(window, "Button3"), CentreOf(window, "Button4"),
        CentreOf(window, "Button5"),  CentreOf(window, "Button6"), CentreOf(window, "Button7"),
        CentreOf(window, "Button8"),  CentreOf(window, "Button9"), CentreOf(window, "Button10"),
        CentreOf(window, "Button11"),
    };
    constexpr int kCommandRounds = 2;
    constexpr std::size_t kCommandFrames = kCommandRounds * std::size(commandButtons);
    std::fprintf(stderr, "frame spacing: %zu command clicks at once\n", kCommandFrames);
    {
        const std::size_t before = line.Count();
        for (int round = 0; round < kCommandRounds; ++round) {
            for (const Point& button : commandButtons) {
                probe.Click(button);
            }
        }
        probe.Flush();
        WaitForQuiet(line, before + kCommandFrames * kCommandFrameSize, 3 * kCommandGapMs,
                     static_cast<int>(kCommandFrames) * kCommandGapMs + kFrameMs);
        const std::vector<LineFrame> frames = SplitFrames(line.From(before));
        session.commandFrames = Spans(frames, before);
        if (frames.size() != kCommandFrames) {
            throw std::runtime_error("the command clicks sent " + std::to_string(frames.size()) +
                                     " frames, not " + std::to_string(kCommandFrames));
        }
        for (const LineFrame& frame : frames) {
            if (frame.bytes.size() != kCommandFrameSize) {
                throw std::runtime_error("a command click sent a frame that is not 8 bytes");
            }
        }
    }

    // Caption chunks: "Send" with the caption box's stored text (several chunks), clicked
    // a few times at once so that the chunks of one send and of the next all follow.
    constexpr int kSends = 6;
    std::fprintf(stderr, "chunk spacing: %d clicks on Send at once\n", kSends);
    {
        const std::size_t before = line.Count();
        for (int i = 0; i < kSends; ++i) {
            probe.Click(CentreOf(window, "Button12"));
        }
        probe.Flush();
        WaitForQuiet(line, before + 2 * kSends * kChunkFrameSize, 3 * kChunkGapMs, 30000);
        const std::vector<LineFrame> frames = SplitFrames(line.From(before));
        session.chunkFrames = Spans(frames, before);
        for (const LineFrame& frame : frames) {
            if (!IsCaptionChunk(frame)) {
                throw std::runtime_error("Send put a frame that is not a caption chunk");
            }
        }
        if (frames.size() < 2 * static_cast<std::size_t>(kSends)) {
            throw std::runtime_error("the caption was not sent in several chunks");
        }
    }

    for (const TimedByte& byte : line.From(0)) {
        session.arrivals.push_back(byte.arrived);
    }
    if (trace) {
        try {
            Timeline writes = trace->Stop();
            if (writes.size() == session.arrivals.size()) {
                session.writes = std::move(writes);
            } else {
                session.writesNote = "perf saw " + std::to_string(writes.size()) +
                                     " one-byte writes for " +
                                     std::to_string(session.arrivals.size()) + " bytes";
            }
        } catch (const Interrupted&) {
            throw;
        } catch (const std::exception& error) {
            session.writesNote = error.what();
        }
        trace.reset();
        if (!session.writesNote.empty()) {
            std::fprintf(stderr, "  note: no trace of the program's writes: %s\n",
                         session.writesNote.c_str());
        }
    }

    // Liveness: the caption box filled to its limit, sent, and the window pinged and
    // uncovered again and again until the last chunk is on the line.
    std::fprintf(stderr, "liveness: a %d-character caption\n", kLongCaptionUnits);
    {
        testing_support::XInput keyboard(display);
        const Point captionBox = CentreOf(window, "text_edit");
        keyboard.Play(testing_support::InputScript().Click(captionBox).Key("ctrl+a"));
        std::string text;
        for (int i = 0; text.size() < static_cast<std::size_t>(kLongCaptionUnits); ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        keyboard.Type(text, 1);
        // The uncovered part: the LED panel, below the caption panel.
        LivenessProbe liveness(display, window.window, window.x + 20, window.y + 250, 300, 150);
        const std::size_t before = line.Count();
        const std::size_t end = before + static_cast<std::size_t>(kLongCaptionUnits) * 2 /
                                             ::Frame::kCaptionChunkTextBytes * kChunkFrameSize;
        probe.Click(CentreOf(window, "Button12"));
        probe.Flush();
        if (!line.WaitForCount(before + kChunkFrameSize, kFrameMs + 60000)) {
            throw std::runtime_error("the long caption did not start");
        }
        session.liveness = liveness.WhileBusy([&] { return line.Count() < end; }, kLivenessEveryMs);
        if (!line.WaitForCount(end, kFrameMs)) {
            throw std::runtime_error("the long caption did not end");
        }
    }

    // Idle: the window open, the port open, nothing to do.
    std::fprintf(stderr, "idle: %d s with the window and the port open\n", options.idleSeconds);
    Pause(1000);
    const CpuSample idleStart = SampleCpu(lcdwall.Pid());
    Pause(options.idleSeconds * 1000);
    const CpuSample idleEnd = SampleCpu(lcdwall.Pid());
    if (!lcdwall.Running()) {
        throw std::runtime_error("lcdwall ended while idle\n" + lcdwall.ErrorOutput());
    }
    session.idle = {idleEnd.ticks - idleStart.ticks, idleEnd.switches - idleStart.switches};
    lcdwall.Stop();
    return session;
}

CpuSample MeasureIdle(XProbe& probe, Subject& subject, int seconds) {
    std::fprintf(stderr, "idle: %d s of the floor's window\n", seconds);
    probe.Forget();
    subject.Start();
    WaitShown(probe, subject, "floor");
    Pause(1000);
    const CpuSample start = SampleCpu(subject.Pid());
    Pause(seconds * 1000);
    const CpuSample end = SampleCpu(subject.Pid());
    subject.Stop();
    return {end.ticks - start.ticks, end.switches - start.switches};
}

// --- The table ---

struct Row {
    std::string figure;
    std::string measured;
    std::string target;
    std::string result;
};

void PrintTable(const std::vector<Row>& rows) {
    std::size_t widths[4] = {6, 8, 6, 6};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.figure.size());
        widths[1] = std::max(widths[1], row.measured.size());
        widths[2] = std::max(widths[2], row.target.size());
        widths[3] = std::max(widths[3], row.result.size());
    }
    const auto print = [&](const std::string& a, const std::string& b, const std::string& c,
                           const std::string& d) {
        std::printf("| %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(widths[0]), a.c_str(),
                    static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str(),
                    static_cast<int>(widths[3]), d.c_str());
    };
    print("Figure", "Measured", "Target", "Result");
    std::printf("|%s|%s|%s|%s|\n", std::string(widths[0] + 2, '-').c_str(),
                std::string(widths[1] + 2, '-').c_str(), std::string(widths[2] + 2, '-').c_str(),
                std::string(widths[3] + 2, '-').c_str());
    for (const Row& row : rows) {
        print(row.figure, row.measured, row.target, row.result);
    }
}

const char* PassFail(bool pass) {
    return pass ? "PASS" : "FAIL";
}

std::string Spread(const Summary& s, const char* unit) {
    return Format("%.1f %s (%.1f-%.1f)", s.median, unit, s.min, s.max);
}

Row SpacingRow(const std::string& what, const std::vector<double>& gaps, int requiredMs) {
    const Summary s = Summarise(gaps);
    const bool pass =
        s.min >= requiredMs - kSpacingToleranceMs && s.max <= requiredMs + kSpacingToleranceMs;
    return {
        Format("%s, %zu gaps", what.c_str(), gaps.size()),
        Format("median %.2f ms, %.2f-%.2f ms (%+.2f ms worst)", s.median, s.min, s.max,
               std::abs(s.max - requiredMs) > std::abs(s.min - requiredMs) ? s.max - requiredMs
                                                                           : s.min - requiredMs),
        Format("%d +/- %.0f ms", requiredMs, kSpacingToleranceMs), PassFail(pass)};
}

// Which of the chunk gaps end in a caption's first chunk, counted from 1.
std::string FirstChunkGaps(const std::vector<FrameSpan>& frames) {
    std::string out;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].opensCaption) {
            out += (out.empty() ? "" : ", ") + std::to_string(i);
        }
    }
    return out;
}

// Click to frame and the spacings, taken from one timeline of the session's bytes.
void AddLineRows(std::vector<Row>& rows, const char* where, const Timeline& times,
                 const Session& session) {
    const Summary lastByte = Summarise(ClickToLastByte(times, session.clicks));
    rows.push_back({Format("Click to last byte %s, %zu clicks", where, session.clicks.size()),
                    Format("median %.2f ms, 90%% %.2f ms, max %.2f ms", lastByte.median,
                           lastByte.p90, lastByte.max),
                    Format("<= %.0f ms", kClickToByteTargetMs),
                    PassFail(lastByte.max <= kClickToByteTargetMs)});
    rows.push_back(SpacingRow(std::string("Frame spacing ") + where,
                              Gaps(times, session.commandFrames), kCommandGapMs));
    rows.push_back(SpacingRow(std::string("Chunk spacing within a caption ") + where,
                              Gaps(times, session.chunkFrames, Between::ChunksOfACaption),
                              kChunkGapMs));
    Row captions = SpacingRow(std::string("  next caption's first chunk ") + where,
                              Gaps(times, session.chunkFrames, Between::Captions), kChunkGapMs);
    captions.result = "info";
    rows.push_back(captions);
    PrintValues((std::string("click to last byte ") + where).c_str(),
                ClickToLastByte(times, session.clicks));
    PrintValues((std::string("frame gaps ") + where).c_str(), Gaps(times, session.commandFrames));
    PrintValues((std::string("chunk gaps ") + where).c_str(), Gaps(times, session.chunkFrames));
    std::fprintf(stderr, "    (a caption's first chunk follows gaps %s)\n",
                 FirstChunkGaps(session.chunkFrames).c_str());
}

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

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            throw std::invalid_argument(name + " needs a value");
        }
        const char* value = argv[++i];
        // Absolute: the programs start in working folders of their own.
        if (name == "--lcdwall") {
            options.lcdwall = std::filesystem::absolute(value);
        } else if (name == "--floor") {
            options.floor = std::filesystem::absolute(value);
        } else if (name == "--runs") {
            options.runs = Number(value, "--runs");
        } else if (name == "--clicks") {
            options.clicks = Number(value, "--clicks");
        } else if (name == "--idle-seconds") {
            options.idleSeconds = Number(value, "--idle-seconds");
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    if (options.lcdwall.empty() || options.floor.empty()) {
        throw std::invalid_argument(
            "usage: lcdwall_figures --lcdwall PATH --floor PATH [--runs N] [--clicks N] "
            "[--idle-seconds N]");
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
