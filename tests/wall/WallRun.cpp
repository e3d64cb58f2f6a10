/*
 * Runs the wall executable headless with --json as a child process, with its stdout and stderr
 * sent to files in a temporary directory, and reads those files back while it runs. The
 * constructor builds the ChildProcess. The waits then poll until a deadline: WaitForLink waits for
 * a symbolic link, and also gives up when the child stops. WaitForLines waits for enough complete
 * JSON lines. Each wait quotes stderr when it fails. FinalState checks that the last line is a
 * lone state object.
 */
#include "wall/WallRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace wall_test {

using namespace testing_support;

WallRun::WallRun(std::vector<std::string> arguments,
                 std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    ChildOptions options;
    options.argv = {LCDWALL_WALL_EXECUTABLE, "--headless", "--json"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.stdoutPath = files_.File("stdout");
    options.stderrPath = files_.File("stderr");
    options.environment = std::move(env);
    process_ = std::make_unique<ChildProcess>(options);
}

void WallRun::WaitForLink(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    struct stat st {};
    // lstat tests the path itself, so a link counts even before anything exists at its target.
    while (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
            // FAIL only leaves this method; the calling test keeps running.
            FAIL() << "no link at " << path << "; the wall said: " << ErrorOutput();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<QJsonObject> WallRun::Lines() {
    std::vector<QJsonObject> lines;
    std::istringstream text(ReadFileBytes(files_.File("stdout")));
    std::string line;
    while (std::getline(text, line)) {
        // getline reaches eof only on a last piece with no newline yet, so a half-written trailing
        // line is skipped: text of "{..}\n{\"a" gives one object.
        if (text.eof()) {
            break;  // a line still being written
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << "not JSON: " << line;
        EXPECT_TRUE(doc.isObject()) << line;
        lines.push_back(doc.object());
    }
    return lines;
}

std::vector<QJsonObject> WallRun::WaitForLines(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLinesMs);
    for (;;) {
        std::vector<QJsonObject> lines = Lines();
        if (lines.size() >= count) {
            return lines;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The partial list is returned so the caller can still look at what came.
            ADD_FAILURE() << "only " << lines.size() << " of " << count
                          << " JSON lines came; the wall said: " << ErrorOutput();
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string WallRun::ErrorOutput() const {
    return ReadFileBytes(files_.File("stderr"));
}

QJsonObject FinalState(const std::vector<QJsonObject>& lines) {
    if (lines.empty() || !lines.back().contains("state")) {
        ADD_FAILURE() << "the last line is not the state";
        return {};
    }
    // A state line with other keys beside "state" is reported, but its state is still returned.
    EXPECT_EQ(lines.back().size(), 1) << "the state line holds more than the state";
    return lines.back()["state"].toObject();
}

}  // namespace wall_test
