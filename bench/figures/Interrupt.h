#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace figures {

// Ctrl+C or a time limit's SIGTERM must still unwind, so that every child and the private
// X server are stopped by their owners' destructors. The handler only raises a flag; the
// waits below look at it often enough to stop within a tenth of a second.
inline volatile std::sig_atomic_t interrupted = 0;

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

inline void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = [](int) { interrupted = 1; };
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

inline void ThrowIfInterrupted() {
    if (interrupted) {
        throw Interrupted();
    }
}

constexpr int kInterruptSliceMs = 100;

inline void Pause(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        ThrowIfInterrupted();
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(kInterruptSliceMs)));
    }
}

}  // namespace figures
