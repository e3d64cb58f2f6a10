#pragma once

#include <vector>

namespace testing_support {

// A TCP listener on 127.0.0.1 that takes every connection and never says a word: a
// gateway whose host still answers while its server no longer does. Whoever connects
// waits out the whole of its own waits for an answer.
class SilentListener {
  public:
    explicit SilentListener(int port);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool Listening() const { return listening_; }
    // The connections waiting now, taken; they stay open until the listener goes.
    std::vector<int> Accept();
    // The next connection, waiting at most timeoutMs for it; -1 when none came.
    int WaitForConnection(int timeoutMs);
    // Whether the other end still holds the connection: what it sent is read and dropped,
    // and no end of it has come.
    static bool StillOpen(int connection);

  private:
    int fd_ = -1;
    bool listening_ = false;
    std::vector<int> connections_;
};

}  // namespace testing_support
