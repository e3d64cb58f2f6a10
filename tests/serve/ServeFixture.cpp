#include "ServeFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "device_link/CommandWords.h"
#include "device_link/FrameSender.h"
#include "support/ChildProcess.h"
#include "support/PauseRecorder.h"
#include "support/TempDir.h"

namespace testing_support {

namespace {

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
    EXPECT_TRUE(parse.ok()) << parse.error;
    RecordingSink sink;
    PauseRecorder pauses;
    for (const WordCommand& command : parse.commands) {
        SendWordCommand(sink, command);
    }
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
    ASSERT_EQ(frames.size(), expected.size()) << DescribeFrames(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(HexText(frames[i].bytes), HexText(expected[i].bytes)) << "frame " << i;
        if (i > 0) {
            const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   frames[i].arrived - frames[i - 1].arrived)
                                   .count();
            // The arrival times carry the reader's few milliseconds of slack.
            EXPECT_GE(gapMs + 3, static_cast<long>(expected[i - 1].pauseMs))
                << "gap before frame " << i << "\n"
                << DescribeFrames(frames);
        }
    }
}

CurlResult Curl(const std::vector<std::string>& args, int timeoutMs) {
    TempDir scratch;
    ChildOptions options;
    options.argv = {"curl", "-s", "-o", scratch.File("body"), "-w", "%{http_code}"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdoutPath = scratch.File("status");
    ChildProcess child(options);
    CurlResult result;
    const std::optional<ExitStatus> status = child.WaitForExit(timeoutMs);
    if (!status) {
        ADD_FAILURE() << "curl did not end within " << timeoutMs << " ms";
        return result;
    }
    result.exitCode = status->code;
    result.status = std::atoi(ReadFileBytes(scratch.File("status")).c_str());
    if (std::ifstream(scratch.File("body"))) {
        result.body = ReadFileBytes(scratch.File("body"));
    }
    return result;
}

}  // namespace testing_support
