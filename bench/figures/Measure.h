#pragma once

// What every figure of lcdwall_figures shares: its bounds and targets, the options, the
// summaries of a series, what /proc tells about a process, the two programs measured (lcdwall
// and the floor) and the table the figures are printed in.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_link/CaptionText.h"
#include "device_link/CommandTable.h"
#include "figures/Interrupt.h"
#include "figures/Line.h"
#include "figures/XProbe.h"
#include "support/ChildProcess.h"
#include "support/ProgramUnderTest.h"
#include "support/TempDir.h"
#include "support/XServer.h"
#include "windows/Unit1Layout.h"

namespace figures {

using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::Point;
using testing_support::ProgramUnderTest;
using testing_support::TempDir;

// The main window's designed outer size; the floor's window is made the same.
inline const int kWindowWidth = DesignedWindowSize().width();
inline const int kWindowHeight = DesignedWindowSize().height();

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
constexpr int kCommandGapMs = static_cast<int>(device_link::kPauseAfterCommandMs);
constexpr int kChunkGapMs = static_cast<int>(device_link::kPauseAfterChunkMs);

constexpr double kStartRatioTarget = 1.2;
constexpr double kClickToByteTargetMs = 5.0;
// Through lcdwall-serve, a click's median may take this much longer than on the own port.
constexpr double kThroughHolderOverMs = 1.0;
// The controller needs at least each pause; more is time lost on a long caption.
constexpr double kSpacingMedianOverMs = 1.0;
constexpr double kSpacingWorstOverMs = 3.0;
constexpr long kIdleTicksTarget = 2;
constexpr double kLivenessTargetMs = 50.0;
// The longest caption the box takes, and how often it is probed while it goes out.
constexpr int kLongCaptionUnits = device_link::kMaxCaptionUnits;
constexpr int kLivenessEveryMs = 50;

struct Options {
    std::string lcdwall;
    std::string floor;
    std::string serve;  // lcdwall-serve, for the clicks through it; empty: not measured
    int runs = 10;
    int clicks = 20;
    int idleSeconds = 10;
};

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    double p90 = 0;  // nearest rank
};

inline Summary Summarise(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    const std::size_t rank90 = (n * 9 + 9) / 10;  // ceil(0.9 n), 1-based
    return {median, values.front(), values.back(), values[rank90 - 1]};
}

inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// --- What /proc tells about a process ---

inline long StatusKiB(pid_t pid, const std::string& key) {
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

inline CpuSample SampleCpu(pid_t pid) {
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
inline std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// --- The two programs under measurement ---

inline std::vector<std::pair<std::string, std::optional<std::string>>> GuiEnvironment(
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

inline XProbe::Shown WaitShown(XProbe& probe, Subject& subject, const char* name) {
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

// --- The table ---

struct Row {
    std::string figure;
    std::string measured;
    std::string target;
    std::string result;
};

inline void PrintTable(const std::vector<Row>& rows) {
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

inline const char* PassFail(bool pass) {
    return pass ? "PASS" : "FAIL";
}

inline std::string Spread(const Summary& s, const char* unit) {
    return Format("%.1f %s (%.1f-%.1f)", s.median, unit, s.min, s.max);
}

}  // namespace figures
