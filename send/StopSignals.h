#pragma once

// How lcdwall-send ends when it is asked to stop (SIGTERM from kill or timeout, SIGINT from
// Ctrl+C, SIGHUP at the end of a session) while it sends: the frame under way is finished,
// so the wall never sees half of one; nothing after it is sent, and no pause is waited out;
// the port is given back (exclusive mode, flock, lock file) by the ordinary close; and the
// program then ends by the same signal, so that the shell reports 128 + its number.

class StopSignals {
  public:
    // Catches the stop signals and routes the pauses through a wait that ends as soon as
    // one comes. Only one object at a time.
    StopSignals();
    // Restores the signals' default actions and the plain pause.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The stop signal that came, or 0.
    static int Caught();

    // Ends the process by `signal` with its default action.
    [[noreturn]] static void EndBy(int signal);
};
