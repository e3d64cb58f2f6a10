#pragma once

#include <functional>
#include <memory>

class LineOutput;
class WallLine;

// Shows the wall in a window until it is closed or a signal arrives on signalFd, and
// returns the process's exit code. The line is opened only once the window system has
// been reached: Qt ends the process when it cannot reach it, and a link made before that
// would be left behind. openLine says why when it fails, and returns nullptr.
int RunWindow(int& argc, char** argv, const std::function<std::unique_ptr<WallLine>()>& openLine,
              int signalFd, LineOutput& output);
