#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "device_link/FrameDecoder.h"
#include "device_link/WallState.h"
#include "platform/WakeClock.h"

// Everything between the line's descriptor and what is shown of it: reads what has
// arrived, stamps it, decodes it and applies it to the wall's state, and hands each record
// on. Free of Qt, so the headless wall never loads a GUI library's state.
class WallSession {
  public:
    using Listener = std::function<void(const device_link::FrameRecord&)>;
    // Reads like read(2) on the line: bytes, 0 at its end, -1 with errno (EAGAIN when
    // nothing is waiting). For a line whose bytes need decoding on the way (a gateway's
    // Telnet stream); empty: read(2) on the descriptor itself.
    using Reader = std::function<long(void* buffer, std::size_t count)>;

    WallSession(int fd, Listener listener, Reader reader = {});
    ~WallSession();
    WallSession(const WallSession&) = delete;
    WallSession& operator=(const WallSession&) = delete;

    // The caller is about to wait for the line (poll), on the thread that reads it: bytes
    // that end the wait are then known to have come no sooner than the kernel woke the
    // reader for them, however long it then waited for a processor to run on.
    void Waiting();

    enum class ReadOutcome { More, Ended };
    // Reads what is waiting on the descriptor, up to a bounded amount; the descriptor stays
    // readable while more is left. Ended when the line is gone (a device unplugged, a
    // hang-up), after whatever was pending has been reported.
    ReadOutcome ReadAvailable();
    // Reports a piece cut short by silence once its time has come.
    void Tick();
    // Milliseconds until Tick is due, for poll(); -1 when nothing is pending.
    int MillisecondsUntilTick() const;
    void Finish();  // the end: reports what is pending

    const device_link::WallState& State() const { return model_.State(); }
    std::int64_t NowUs() const;

  private:
    int fd_;
    Listener listener_;
    Reader reader_;
    device_link::WallModel model_;
    device_link::FrameDecoder decoder_;
    platform::WakeClock clock_;
    std::int64_t lastEmptyUs_ = 0;  // when a read last found nothing waiting
};
