#pragma once

// How lcdwall-send ends when it is asked to stop (SIGTERM from kill or timeout, SIGINT from
// Ctrl+C, SIGHUP at the end of a session) while it sends: the frame under way is finished,
// so the wall never sees half of one; nothing after it is sent, and no pause is waited out;
// the port is given back (exclusive mode, flock, lock file) by the ordinary close; and the
// program then ends by the same signal, so that the shell reports 128 + its number.

class StopSignals {
  public:
    // Catches the stop signals. Only one object at a time.
    StopSignals();
    // Restores the signals' default actions.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The stop signal that came, or 0.
    static int Caught();

    // The pause after a frame, cut short as soon as a stop signal comes (at once when one
    // came before): nothing follows it then.
    static void PauseUnlessCaught(unsigned milliseconds);

    // Ends the process by `signal` with its default action.
    [[noreturn]] static void EndBy(int signal);
};
