// The wall's state as lcdwall-serve keeps it, against the virtual wall at the far end of
// the same line: after commands from a script (lcdwall-send) and from the web (the HTTP
// API, with curl), the holder's state is the one lcdwall-wall decodes from the bytes it
// received; a restart of the holder reads it back from its state folder, marked so.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "wall/WallRun.h"

namespace wall_test {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A port given by its device path, in a request's path: "api/ports/%2Ftmp%2F...".
std::string PortPath(const std::string& port) {
    // Only '/' is escaped, as %2F, so the whole device path stays one path segment: /tmp/x/com1
    // becomes api/ports/%2Ftmp%2Fx%2Fcom1. Other characters go in unchanged.
    std::string path = "api/ports/";
    for (const char c : port) {
        path += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    return path;
}

// lcdwall-serve holding `link`, with its HTTP side on a free loopback port.
class Holder {
  public:
    // Starts lcdwall-serve on `link` with no token and a state folder. It then waits up to
    // kStartMs for the "http: serving on" line and takes the address after it, up to the line's
    // end, as the base of every request.
    Holder(const std::string& link, const std::string& stateDir, TempDir& files,
           const TempDir& locks)
        : files_(files) {
        // Port 0 on loopback lets the system choose a free port, which is why the address has to
        // be read back from stderr.
        options_.argv = {LCDWALL_SERVE_EXECUTABLE,
                         "--device",
                         link,
                         "--http",
                         "127.0.0.1:0",
                         "--no-token",
                         "--state-dir",
                         stateDir};
        options_.stderrPath = files.File("serve.stderr");
        options_.environment = {{"LCDWALL_LOCK_DIR", locks.Path()},
                                {"LCDWALL_TRACE", std::nullopt}};
        process_ = std::make_unique<ChildProcess>(options_);
        const std::string serving = "http: serving on ";
        const auto deadline = Clock::now() + milliseconds(kStartMs);
        // Polled every 20 ms. On a timeout the EXPECT below reports the log and url_ stays empty,
        // so later requests fail.
        while (Log().find(serving) == std::string::npos && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(20));
        }
        const std::string log = Log();
        const std::size_t at = log.find(serving);
        EXPECT_NE(at, std::string::npos) << log;
        if (at != std::string::npos) {
            url_ = log.substr(at + serving.size(), log.find('\n', at) - at - serving.size());
        }
    }
    std::string Log() const { return ReadFileBytes(options_.stderrPath); }
    const ChildOptions& Options() const { return options_; }
    // Stops the server within kExitMs and requires a clean exit, showing its log otherwise.
    void End() { EXPECT_TRUE(process_->Stop(kExitMs).Clean()) << Log(); }

    // curl's output for `args` after the server's address and `path`.
    std::string Curl(const std::string& path, std::vector<std::string> args = {}) {
        ChildOptions curl;
        // --fail makes curl exit non-zero on an HTTP error status, so a rejected request fails the
        // Clean check below instead of returning an error body.
        curl.argv = {"curl", "--silent", "--show-error", "--fail", "--max-time", "30"};
        curl.argv.insert(curl.argv.end(), args.begin(), args.end());
        curl.argv.push_back(url_ + path);
        curl.stdoutPath = files_.File("curl.out");
        // The 60 s limit outlasts curl's own 30 s --max-time.
        const CommandResult run = RunCommand(curl, 60000);
        EXPECT_TRUE(run.status.Clean()) << path << ": " << run.errorOutput;
        return ReadFileBytes(curl.stdoutPath);
    }
    // A reply that is not a JSON object yields an empty object after a failed expectation, so
    // field checks on it fail too.
    QJsonObject State(const std::string& port) {
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString(Curl(PortPath(port) + "/state")));
        EXPECT_TRUE(doc.isObject());
        return doc.object();
    }

  private:
    TempDir& files_;
    ChildOptions options_;
    std::unique_ptr<ChildProcess> process_;
    std::string url_;
};

// Runs lcdwall-send with the holder's environment, so it uses the same LCDWALL_LOCK_DIR as the
// holder.
void Send(const Holder& holder, const std::string& link, std::vector<std::string> words) {
    ChildOptions send;
    send.argv = {LCDWALL_SEND_EXECUTABLE, "--device", link};
    send.argv.insert(send.argv.end(), words.begin(), words.end());
    send.environment = holder.Options().environment;
    const CommandResult run = RunCommand(send, 60000);
    EXPECT_TRUE(run.status.Clean()) << Describe(run.status) << run.errorOutput;
}

TEST(HeldStateTest, TheHoldersStateIsWhatTheWallDecodedAndARestartReadsItBackMarked) {
    TempDir ports;
    TempDir files;
    TempDir locks;
    ::chmod(locks.Path().c_str(), 01777);
    const std::string link = ports.File("com1");
    const std::string states = files.File("states");

    // Declared outside the block so the first run's reply can be compared with what the restarted
    // holder reads back.
    QJsonObject kept;
    {
        WallRun wall({"--link", link});
        wall.WaitForLink(link);
        Holder holder(link, states, files, locks);
        // Settings alternate between lcdwall-send and the HTTP commands endpoint, so the set
        // stamps below show which side set each field: size and text by script, colour and
        // position by web.
        Send(holder, link,
             {"caption-size", "large", "caption", "Welcome to the hall", "caption-on"});
        holder.Curl(PortPath(link) + "/commands",
                    {"-H", "Content-Type: text/plain", "--data-binary",
                     "caption-colour red\nled-scaler 0 0 1920 1080\nmerge-single\n"
                     "caption-position top\nkey menu\n"});
        Send(holder, link, {"caption-speed", "fast", "led-on", "key", "ok", "caption", "Hi"});
        // Read while the wall still runs, before SIGTERM makes it print its final state.
        kept = holder.State(link);

        wall.Process().Signal(SIGTERM);
        ASSERT_TRUE(wall.Process().WaitForExit(kExitMs)) << "the wall did not end";
        const QJsonObject decoded = FinalState(wall.Lines());
        EXPECT_EQ(kept["state"].toObject(), decoded)
            << "holder: " << QJsonDocument(kept["state"].toObject()).toJson().toStdString()
            << "wall: " << QJsonDocument(decoded).toJson().toStdString();
        const QJsonObject set = kept["set"].toObject();
        EXPECT_EQ(set["caption_size"]["by"], "script");
        EXPECT_EQ(set["text_colour"]["by"], "web");
        EXPECT_EQ(set["caption_text"]["by"], "script");
        EXPECT_EQ(set["caption_position"]["by"], "web");
        // In the first run the caption_speed stamp says restored false; after the restart every
        // stamp must say true.
        EXPECT_EQ(set["caption_speed"]["restored"], false);
        EXPECT_EQ(kept["kept"], "what was last sent; the controller confirms nothing");
        holder.End();
    }

    // The holder starts again on a wall at the same place.
    WallRun wall({"--link", link});
    wall.WaitForLink(link);
    // Uses the same state folder as before, so the new holder comes up with the kept state before
    // any command is sent.
    Holder holder(link, states, files, locks);
    const QJsonObject back = holder.State(link);
    EXPECT_EQ(back["state"].toObject(), kept["state"].toObject());
    EXPECT_EQ(back["since"]["event"], "started");
    const QJsonObject set = back["set"].toObject();
    EXPECT_EQ(set.size(), kept["set"].toObject().size());
    // Each field keeps the "at" time it had in the first run, now marked restored.
    for (auto it = set.begin(); it != set.end(); ++it) {
        const QJsonObject stamp = it.value().toObject();
        EXPECT_EQ(stamp["restored"], true) << it.key().toStdString();
        EXPECT_EQ(stamp["at"], kept["set"].toObject()[it.key()].toObject()["at"])
            << it.key().toStdString();
    }
    holder.End();
}

}  // namespace
}  // namespace wall_test
