// A wall behind a network gateway that goes away, as an operator meets it: the real
// program under X, Debian's ser2net as the gateway, and in its place afterwards a listener
// that takes connections and never answers. The loss box says what happened to the
// gateway; while the program tries the gateway again, its window stays alive.

#include <optional>
#include <string>

#include "program/ProgramFixture.h"
#include "support/Ser2net.h"
#include "support/SilentListener.h"

namespace program_test {
namespace {

using namespace testing_support;

// Long enough for several attempts, each waiting out a silent gateway's 3 s.
constexpr int kAttemptMs = 20000;

class ProgramGateway : public ProgramTest {
  protected:
    ProgramUnderTest::StartOptions WithLocks() {
        ProgramUnderTest::StartOptions options;
        options.environment = {{"LCDWALL_LOCK_DIR", locks_.Path()}};
        return options;
    }

  private:
    TempDir locks_;
};

TEST_F(ProgramGateway, TheWindowAnswersWhileAGatewayThatNoLongerAnswersIsTried) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    Ser2net gateway(wall);
    const std::string address = gateway.Address(Ser2net::Accepter::Rfc2217);
    LinkPort("com4", address);
    StartProgram(kEnglishTitle, WithLocks());
    ASSERT_EQ(PortListText(), "COM4");
    Click(ctl::kConnect);
    Click(ctl::kCaptionOn);
    ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});

    // The gateway goes: the box says so, in words about a gateway.
    gateway.Stop();
    const WindowInfo box = WaitForBox("Warning");
    EXPECT_EQ(CopyBoxText(box).text,
              "COM device lost!\nThe gateway at " + address +
                  " stopped answering or closed the connection: the port is closed, and reopens "
                  "by itself when the gateway answers at that address again.");
    DismissBox(box);

    // Its host still takes connections, but nothing answers on them. While an attempt to
    // reopen the line waits for that answer, the window manager's ping is answered.
    SilentListener silent(gateway.Port(Ser2net::Accepter::Rfc2217));
    ASSERT_TRUE(silent.Listening());
    const int attempt = silent.WaitForConnection(kAttemptMs);
    ASSERT_GE(attempt, 0) << "the program did not try the gateway again";
    const std::optional<double> answer = windows_.Ping(main_.id, kWindowMs);
    ASSERT_TRUE(answer.has_value()) << "the ping was not answered";
    EXPECT_TRUE(SilentListener::StillOpen(attempt))
        << "the ping was answered only once the attempt was over";
    // And a click is handled meanwhile.
    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, kChineseTitle, kWindowMs), kChineseTitle);

    // The attempts go on, one at a time. Asked to close during one, the program ends in
    // order and lets go of the gateway.
    const int next = silent.WaitForConnection(kAttemptMs);
    ASSERT_GE(next, 0) << "no further attempt";
    EXPECT_FALSE(SilentListener::StillOpen(attempt)) << "two attempts at once";
    windows_.RequestClose(main_.id);
    const std::optional<ExitStatus> status = program_.WaitForExit(kExitMs);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(status->Clean()) << Describe(*status);
    EXPECT_FALSE(SilentListener::StillOpen(next)) << "the attempt's connection outlived it";
    ExpectSilence(line, offset, 100);
}

}  // namespace
}  // namespace program_test
