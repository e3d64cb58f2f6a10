/*
 * InputScript gathers xdotool command words: each method appends one pointer or key step and
 * returns the script itself, so calls can be chained. XInput runs a whole script as a single
 * xdotool process on its display, so the steps run in order within that one run. When xdotool
 * fails or times out, XInput throws with the command line and its error output.
 */
#include "support/XInput.h"

#include <stdexcept>

#include "support/ChildProcess.h"

namespace testing_support {
namespace {

constexpr int kCommandTimeoutMs = 15000;
constexpr int kDragSteps = 4;

// Every pointer step starts with a move, so the action lands at the given point wherever the
// pointer was.
void AddPoint(std::vector<std::string>& arguments, Point p) {
    arguments.push_back("mousemove");
    arguments.push_back(std::to_string(p.x));
    arguments.push_back(std::to_string(p.y));
}

}  // namespace

InputScript& InputScript::MoveTo(Point p) {
    AddPoint(arguments_, p);
    return *this;
}

InputScript& InputScript::Click(Point p) {
    AddPoint(arguments_, p);
    arguments_.insert(arguments_.end(), {"click", "1"});
    return *this;
}

InputScript& InputScript::ClickTimes(Point p, int times) {
    AddPoint(arguments_, p);
    arguments_.insert(arguments_.end(),
                      {"click", "--repeat", std::to_string(times), "--delay", "1", "1"});
    return *this;
}

InputScript& InputScript::Press(Point p) {
    AddPoint(arguments_, p);
    arguments_.insert(arguments_.end(), {"mousedown", "1"});
    return *this;
}

InputScript& InputScript::Release(Point p) {
    AddPoint(arguments_, p);
    arguments_.insert(arguments_.end(), {"mouseup", "1"});
    return *this;
}

InputScript& InputScript::Drag(Point from, Point to) {
    Press(from);
    // Intermediate moves, so that the program sees a drag and not a jump.
    for (int step = 1; step < kDragSteps; ++step) {
        // With four steps, dragging from (0,0) to (100,40) moves through (25,10), (50,20) and
        // (75,30) before the release at (100,40). The integer division truncates toward zero.
        MoveTo({from.x + (to.x - from.x) * step / kDragSteps,
                from.y + (to.y - from.y) * step / kDragSteps});
    }
    return Release(to);
}

InputScript& InputScript::Key(std::string_view keys) {
    // No pause of xdotool's own between key events: the server queues them in order.
    arguments_.insert(arguments_.end(), {"key", "--delay", "0"});
    arguments_.emplace_back(keys);
    return *this;
}

InputScript& InputScript::Hold(std::string_view key, int ms) {
    arguments_.insert(arguments_.end(), {"keydown", "--delay", "0"});
    arguments_.emplace_back(key);
    // xdotool's sleep takes seconds, so 250 ms becomes "0.250000".
    arguments_.insert(arguments_.end(), {"sleep", std::to_string(ms / 1000.0)});
    arguments_.insert(arguments_.end(), {"keyup", "--delay", "0"});
    arguments_.emplace_back(key);
    return *this;
}

void XInput::Play(const InputScript& script) {
    // An empty script starts no process at all.
    if (!script.Empty()) {
        Run(script.Arguments(), kCommandTimeoutMs);
    }
}

void XInput::Type(std::string_view text, int delayMs) {
    // The limit grows with the text's length in bytes: 10 bytes at a 12 ms delay give 15000 + 10 ×
    // 22 × 2 = 15440 ms.
    const int timeoutMs = kCommandTimeoutMs + static_cast<int>(text.size()) * (delayMs + 10) * 2;
    // "--" ends xdotool's options, so text that starts with '-' is typed as it is.
    Run({"type", "--delay", std::to_string(delayMs), "--", std::string(text)}, timeoutMs);
}

void XInput::Run(std::vector<std::string> arguments, int timeoutMs) {
    ChildOptions options;
    options.argv = {"xdotool"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = {{"DISPLAY", display_}};
    const CommandResult result = RunCommand(options, timeoutMs);
    if (result.timedOut || !result.status.Clean()) {
        std::string command;
        for (const std::string& argument : options.argv) {
            command += " " + argument;
        }
        throw std::runtime_error(
            "xdotool failed (" +
            (result.timedOut ? std::string("timed out") : Describe(result.status)) +
            "):" + command + "\n" + result.errorOutput);
    }
}

}  // namespace testing_support
