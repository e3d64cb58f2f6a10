/*
 * Builds what the HTTP serve tests compare against and drives the clients they use. FramesOfScript
 * runs a command script through the device link's own sender into a sink that only records, and
 * pairs each frame by index with a pause from a PauseRecorder alive during the sends.
 * ExpectFramesAndGaps checks those against frames timed off a recorded line. EventReader keeps one
 * loopback socket on the event stream and gathers its text across calls. Curl runs curl as a child
 * that writes the body and status code to scratch files, then reads them back.
 */
#include "ServeFixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "device_link/CommandWords.h"
#include "device_link/FrameSender.h"
#include "support/ChildProcess.h"
#include "support/HttpClient.h"
#include "support/PauseRecorder.h"
#include "support/TempDir.h"

using device_link::FrameSink;
using device_link::ParseCommandScript;
using device_link::SendFrame;
using device_link::SendWordCommand;
using device_link::WordCommand;
using device_link::WordParse;

namespace testing_support {

namespace {

// Reports every send as done, so the sender never takes a failure path while frames are recorded.
class RecordingSink : public FrameSink {
  public:
    bool SendFrame(const unsigned char* bytes, int length) override {
        frames.push_back({Bytes(bytes, bytes + length), 0});
        return true;
    }
    std::vector<ExpectedFrame> frames;
};

}  // namespace

std::vector<ExpectedFrame> FramesOfScript(const std::string& script) {
    const WordParse parse = ParseCommandScript(script);
    // A failed parse fails the test, but the commands the parse holds are still sent.
    EXPECT_TRUE(parse.ok()) << parse.error;
    RecordingSink sink;
    PauseRecorder pauses;
    for (const WordCommand& command : parse.commands) {
        SendWordCommand(sink, command);
    }
    // If the counts differ, the extra frames keep pause 0 and the extra pauses are dropped.
    for (std::size_t i = 0; i < sink.frames.size() && i < pauses.Pauses().size(); ++i) {
        sink.frames[i].pauseMs = pauses.Pauses()[i];
    }
    return sink.frames;
}

Bytes AllBytes(const std::vector<ExpectedFrame>& frames) {
    Bytes all;
    for (const ExpectedFrame& frame : frames) {
        all.insert(all.end(), frame.bytes.begin(), frame.bytes.end());
    }
    return all;
}

void ExpectFramesAndGaps(const std::vector<TimedFrame>& frames,
                         const std::vector<ExpectedFrame>& expected) {
    // On a busy machine the kernel's pseudo-terminal worker is now and then held back,
    // which makes one gap look short and the next long by as much (a late reader the
    // stamps themselves allow for). So each frame is checked against the first: it comes
    // no sooner than every pause before it, which a late delivery cannot hide (unless it
    // falls on the first frame: the slack).
    constexpr long slackMs = 40;
    // Stops on a count mismatch, so the index into `expected` below stays in range.
    ASSERT_EQ(frames.size(), expected.size()) << DescribeFrames(frames);
    long pausesMs = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(HexText(frames[i].bytes), HexText(expected[i].bytes)) << "frame " << i;
        if (i > 0) {
            // Pauses add up from the first frame: with pauses 100, 0 and 200, the fourth frame
            // must be at least 300 ms after the first, or 260 ms with the slack.
            pausesMs += expected[i - 1].pauseMs;
            const long long sinceFirstMs = LongestGapMs(frames.front(), frames[i]);
            EXPECT_GE(sinceFirstMs + slackMs, pausesMs) << "frame " << i << " came too soon\n"
                                                        << DescribeFrames(frames);
        }
    }
}

EventReader::EventReader(int port, const std::string& host, const std::string& token)
    : fd_(ConnectLoopback(port)) {
    // The request goes out once, here, so ReadUntil only reads; with an empty token no
    // Authorization line is sent.
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/event-stream\r\n" +
        (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + "\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
}

EventReader::~EventReader() {
    ::close(fd_);
}

const std::string& EventReader::ReadUntil(const std::string& want, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // An empty `want` is found at once and returns without reading; the 50 ms poll keeps the
    // deadline checked while nothing arrives.
    while (text_.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // A close and an error alike end the reading and mark the stream closed.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            text_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return text_;
}

CurlResult Curl(const std::vector<std::string>& args, int timeoutMs) {
    TempDir scratch;
    ChildOptions options;
    // curl prints "000" when it gets no reply, which atoi turns into status 0.
    options.argv = {"curl", "-s", "-o", scratch.File("body"), "-w", "%{http_code}"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdoutPath = scratch.File("status");
    ChildProcess child(options);
    CurlResult result;
    const std::optional<ExitStatus> status = child.WaitForExit(timeoutMs);
    // On a timeout the result keeps status 0 and exit code -1.
    if (!status) {
        ADD_FAILURE() << "curl did not end within " << timeoutMs << " ms";
        return result;
    }
    result.exitCode = status->code;
    result.status = std::atoi(ReadFileBytes(scratch.File("status")).c_str());
    // When curl wrote no body file, the body stays empty.
    if (std::ifstream(scratch.File("body"))) {
        result.body = ReadFileBytes(scratch.File("body"));
    }
    return result;
}

}  // namespace testing_support
