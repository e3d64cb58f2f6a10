/*
 * Runs a private copy of the program as a child process for a test. The constructor copies the
 * executable into folder_ under one fixed name, and UseExecutable can point elsewhere later. Start
 * assembles the child's command, working folder, stderr file and environment and hands them to
 * ChildProcess. The remaining methods ask that process about its state or read its stderr file.
 * Start refuses while a run is still going, so at most one run is live.
 */
#include "support/ProgramUnderTest.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr const char* kExecutableName = "lcdwall";  // also the error box's title

// Markers that AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer put in the
// first line of every report.
constexpr const char* kSanitizerMarkers[] = {
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer",
    "runtime error:",
    "SUMMARY: AddressSanitizer",
    "SUMMARY: UndefinedBehaviorSanitizer",
};

}  // namespace

ProgramUnderTest::ProgramUnderTest(const std::string& executable)
    : executable_(folder_.File(kExecutableName)) {
    namespace fs = std::filesystem;
    fs::copy_file(executable, Executable(), fs::copy_options::overwrite_existing);
    // Owner gets rwx and group and others get r-x, so that a run as another user through
    // StartOptions::user can still read and execute the copy.
    fs::permissions(Executable(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
}

ProgramUnderTest::~ProgramUnderTest() = default;

std::string ProgramUnderTest::Executable() const {
    return executable_;
}

std::string ProgramUnderTest::ConfigFile() const {
    // Follows programFolder_, which starts as the copy's folder and moves with UseExecutable.
    return programFolder_ + "/ZQW_Cfg.ini";
}

void ProgramUnderTest::UseExecutable(const std::string& executable) {
    executable_ = executable;
    // The folder is everything before the last slash: /opt/x/bin/lcdwall gives /opt/x/bin.
    programFolder_ = executable.substr(0, executable.rfind('/'));
}

void ProgramUnderTest::Start(const StartOptions& options) {
    if (process_ && process_->Running()) {
        throw std::logic_error("the program is already running");
    }
    // Drops a run that has already ended before the next one starts.
    process_.reset();
    workingDirectory_ =
        options.workingDirectory.empty() ? elsewhere_.Path() : options.workingDirectory;
    // The file name is numbered per run (run-1.stderr, run-2.stderr, ...), so ErrorOutput reads
    // only the latest run while earlier output stays on disk.
    errorPath_ = elsewhere_.File("run-" + std::to_string(++runs_) + ".stderr");

    ChildOptions child;
    child.argv = {Executable()};
    child.workingDirectory = workingDirectory_;
    child.stderrPath = errorPath_;
    child.user = options.user;
    // Entries holding nullopt leave the variable unset in the child, just as an empty portsDir
    // does.
    child.environment = {
        {"DISPLAY", options.display},
        {"QT_QPA_PLATFORM", "xcb"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", std::nullopt},
        {"LCDWALL_PORTS_DIR",
         options.portsDir.empty() ? std::nullopt : std::optional<std::string>(options.portsDir)},
        // Whatever the test's own environment says about scaling, the layout is checked at
        // the density it was designed for.
        {"QT_SCALE_FACTOR", std::nullopt},
        {"QT_SCREEN_SCALE_FACTORS", std::nullopt},
        {"QT_FONT_DPI", std::nullopt},
        {"QT_STYLE_OVERRIDE", std::nullopt},
        // The settings of whoever runs the tests stay out of them (see QtTestMain.cpp);
        // tests that want a user's copy of the settings say where.
        {"XDG_CONFIG_HOME", "/dev/null/lcdwall-tests"},
        {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"},
        {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"},
    };
    // The test's own entries are added after these defaults.
    child.environment.insert(child.environment.end(), options.environment.begin(),
                             options.environment.end());
    process_ = std::make_unique<ChildProcess>(child);
}

bool ProgramUnderTest::Running() {
    return process_ && process_->Running();
}

pid_t ProgramUnderTest::Pid() const {
    return process_ ? process_->Pid() : -1;
}

std::optional<ExitStatus> ProgramUnderTest::WaitForExit(int timeoutMs) {
    if (!process_) {
        throw std::logic_error("the program was never started");
    }
    return process_->WaitForExit(timeoutMs);
}

void ProgramUnderTest::Kill() {
    if (process_) {
        process_->Stop(0);
    }
}

std::string ProgramUnderTest::ErrorOutput() const {
    // Before any Start there is no file to read.
    if (errorPath_.empty()) {
        return "";
    }
    try {
        // A file that cannot be read yet gives an empty string rather than an exception.
        return ReadFileBytes(errorPath_);
    } catch (const std::exception&) {
        return "";
    }
}

std::vector<std::string> ProgramUnderTest::SanitizerReports() const {
    std::vector<std::string> reports;
    std::istringstream lines(ErrorOutput());
    std::string line;
    while (std::getline(lines, line)) {
        // The break adds a line only once, even when it holds several markers.
        for (const char* marker : kSanitizerMarkers) {
            if (line.find(marker) != std::string::npos) {
                reports.push_back(line);
                break;
            }
        }
    }
    return reports;
}

}  // namespace testing_support
