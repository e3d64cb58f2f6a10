#pragma once

// What the HTTP tests share: the frames a script should put on the line, and curl, the
// client users reach for first.

#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/LineRecorder.h"

namespace testing_support {

struct ExpectedFrame {
    Bytes bytes;
    unsigned pauseMs = 0;  // what the controller needs after it
};

// The frames `script` gives, in order, built by the device link itself.
std::vector<ExpectedFrame> FramesOfScript(const std::string& script);
Bytes AllBytes(const std::vector<ExpectedFrame>& frames);

// Fails the test unless `frames` (as they came off the line) hold the expected bytes and
// each gap is at least the pause the frame before it needs.
void ExpectFramesAndGaps(const std::vector<TimedFrame>& frames,
                         const std::vector<ExpectedFrame>& expected);

// Reads the event stream of a server on loopback, on a socket of its own, with the
// server's token when it asks for one.
class EventReader {
  public:
    EventReader(int port, const std::string& host, const std::string& token = {});
    ~EventReader();
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;
    // Everything read so far, once `want` is in it or timeoutMs has passed.
    const std::string& ReadUntil(const std::string& want, int timeoutMs);
    bool Closed() const { return closed_; }

  private:
    int fd_;
    std::string text_;
    bool closed_ = false;
};

struct CurlResult {
    int status = 0;  // the HTTP status, 0 when curl got none
    std::string body;
    int exitCode = -1;
};
// Runs curl with `args` (after -s); the reply's status and body.
CurlResult Curl(const std::vector<std::string>& args, int timeoutMs = 30000);

}  // namespace testing_support
