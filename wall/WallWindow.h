#pragma once

class LineOutput;
class WallLine;

// Shows the wall in a window until it is closed or a signal arrives on signalFd. Returns
// the process's exit code.
int RunWindow(int& argc, char** argv, WallLine& line, int signalFd, LineOutput& output);
