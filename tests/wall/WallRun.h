#pragma once

// lcdwall-wall as a script runs it: a child process whose standard output is a file of
// JSON lines, read back with Qt's own JSON parser, which shares no code with the writer.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace wall_test {

inline constexpr int kStartMs = 20000;
inline constexpr int kLinesMs = 20000;
inline constexpr int kExitMs = 15000;

class WallRun {
  public:
    // Starts `lcdwall-wall arguments...` headless with --json; stdout and stderr to files.
    explicit WallRun(std::vector<std::string> arguments,
                     std::vector<std::pair<std::string, std::optional<std::string>>> env = {});

    testing_support::ChildProcess& Process() { return *process_; }
    // Waits until `path` exists as a link (the wall is listening).
    void WaitForLink(const std::string& path);
    // The JSON objects printed so far, once there are at least `count`; fails the test
    // (and returns what there is) if they do not come within kLinesMs.
    std::vector<QJsonObject> WaitForLines(std::size_t count);
    std::vector<QJsonObject> Lines();
    std::string ErrorOutput() const;

  private:
    testing_support::TempDir files_;
    std::unique_ptr<testing_support::ChildProcess> process_;
};

// The "state" object of the last line, failing the test unless the last line is one.
QJsonObject FinalState(const std::vector<QJsonObject>& lines);

}  // namespace wall_test
