// lcdwall-serve's MQTT side as automation meets it, against Debian's mosquitto broker on
// loopback: from publishing one command to the last byte of its frame at the wall's end of
// a pseudo-terminal, beside the same command as an HTTP POST in the same run; one group
// command to many lines of one holder, to the last byte on the last line, with the pause
// between its two frames measured on every line; and the holder's wake-ups while idle with
// --mqtt (its threads' context switches). Runs the real lcdwall-serve (build Release for
// figures). Prints figures; asserts nothing.
//
//     lcdwall_mqtt_bench [rounds] [group lines] [idle seconds]

#include <dirent.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_link/CommandTable.h"
#include "support/ChildProcess.h"
#include "support/HttpClient.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// Time WaitForLog allows for each awaited log line.
constexpr int kStartMs = 20000;
// Limit for LastByte; the group part allows four times this, 20 s.
constexpr int kArrivalLimitMs = 5000;
// Between commands the line is left idle for longer than the controller's pause, so that
// each command meets an idle line and the figure is the path's own, not the queue's.
constexpr int kIdleBetweenMs = 150;
// Bytes this bench counts as one command's frame. The group part waits for 2 × 8 = 16 bytes on
// each line.
constexpr std::size_t kCommandBytes = 8;

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes the samples by value and sorts the copy. The median is element size/2, so for 4 samples it
// is the third smallest.
void Print(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::printf("%s: %zu samples, median %.2f ms, best %.2f ms, worst %.2f ms\n", what, us.size(),
                us[us.size() / 2] / 1000, us.front() / 1000, us.back() / 1000);
}

// Counts bytes off the master until `count` have come. The time returned is that of the read that
// reached the count, and any surplus bytes in that read are consumed. The 100 ms poll lets the
// deadline be checked even on a silent line.
std::optional<Clock::time_point> LastByte(PseudoTerminal& wall, std::size_t count) {
    std::size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kArrivalLimitMs);
    while (got < count && Clock::now() < deadline) {
        pollfd p{wall.MasterFd(), POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            unsigned char buffer[256];
            const ssize_t n = ::read(wall.MasterFd(), buffer, sizeof buffer);
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    return got >= count ? std::optional(Clock::now()) : std::nullopt;
}

// Binding port 0 on loopback makes the kernel choose a port, read back with getsockname. The
// socket is closed before returning, so the broker can bind the number.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Re-reads the whole log every 20 ms. On timeout it prints the log to stdout, and every caller
// then exits with 1.
bool WaitForLog(const std::string& path, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    while (Clock::now() < deadline) {
        if (ReadFileBytes(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("lcdwall-serve did not say '%s':\n%s", text.c_str(), ReadFileBytes(path).c_str());
    return false;
}

// Context switches of every thread of `pid` so far: each is a wake-up or a preemption.
long ContextSwitches(pid_t pid) {
    // Summed over threads, so threads that exit between two samples drop out of the later one.
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    // -1 when /proc has no task directory for the pid, for example after the process is gone.
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".."; each remaining entry is one thread.
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            // Matches both voluntary_ctxt_switches and nonvoluntary_ctxt_switches, so the total
            // counts both kinds.
            if (line.find("ctxt_switches:") != std::string::npos) {
                total += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    }
    ::closedir(dir);
    return total;
}

// A mosquitto client whose network loop runs on its own thread from loop_start, so Publish returns
// without waiting for the broker.
class Publisher {
  public:
    explicit Publisher(int port) {
        mosquitto_lib_init();
        // Not lcdwall-NODE: a second client with a holder's id would take its connection.
        mosq_ = mosquitto_new("bench-publisher", true, nullptr);
        mosquitto_connect(mosq_, "127.0.0.1", port, 60);
        mosquitto_loop_start(mosq_);
    }
    ~Publisher() {
        mosquitto_disconnect(mosq_);
        // With force false, loop_stop waits for the network thread to end after the disconnect,
        // then destroy frees the client.
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    void Publish(const std::string& topic, const std::string& payload) {
        // QoS 1 without retain, so the broker keeps no copy for a holder that subscribes later.
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
    }

  private:
    mosquitto* mosq_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    const int groupLines = argc > 2 ? std::atoi(argv[2]) : 64;
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 130;

    TempDir scratch;
    // Anonymous loopback listener on the chosen port, without persistence, so runs share no broker
    // state.
    const int brokerPort = FreePort();
    WriteFileBytes(scratch.File("mosquitto.conf"),
                   "user root\npersistence false\nallow_anonymous true\nlistener " +
                       std::to_string(brokerPort) + " 127.0.0.1\n");
    ChildOptions brokerOptions;
    brokerOptions.argv = {"mosquitto", "-c", scratch.File("mosquitto.conf")};
    brokerOptions.stderrPath = scratch.File("broker.log");
    ChildProcess broker(brokerOptions);
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(brokerPort);

    // One line, with MQTT and HTTP side by side.
    // One line, COM1, with MQTT and HTTP side by side.
    PseudoTerminal wall;
    PortsDir ports;
    // Links COM1 to the pseudo-terminal's slave, so "--port COM1" writes to the wall end read by
    // LastByte.
    ports.Link("com1", wall.SlavePath());
    ChildOptions options;
    options.argv = {LCDWALL_SERVE_EXECUTABLE,
                    "--port",
                    "COM1",
                    "--http",
                    "127.0.0.1:0",
                    "--no-token",
                    "--mqtt",
                    url,
                    "--mqtt-node",
                    "bench"};
    options.stderrPath = scratch.File("serve.log");
    options.environment = {{"LCDWALL_LOCK_DIR", scratch.Path()}};
    auto serve = std::make_unique<ChildProcess>(options);
    // Both sides must be up before a round runs, so neither path pays for startup.
    if (!WaitForLog(options.stderrPath, "mqtt: connected") ||
        !WaitForLog(options.stderrPath, "http: serving on")) {
        return 1;
    }
    const std::string log = ReadFileBytes(options.stderrPath);
    // The number starts 28 characters past the found text; atoi stops at the first non-digit, so
    // ":41237/" gives 41237.
    const int httpPort = std::atoi(log.c_str() + log.find("serving on http://127.0.0.1:") + 28);
    Publisher publisher(brokerPort);
    // Leaves the publisher time to connect before the first publish.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Node "bench" and port COM1, as given by --mqtt-node and --port.
    const std::string topic = "lcdwall/bench/COM1/command";

    std::vector<double> viaMqtt;
    std::vector<double> viaHttp;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleBetweenMs));
        Clock::time_point start = Clock::now();
        publisher.Publish(topic, "key ok");
        if (const auto end = LastByte(wall, kCommandBytes)) {
            viaMqtt.push_back(Microseconds(*end - start));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleBetweenMs));
        start = Clock::now();
        // Http blocks until the reply, so it runs on its own thread while the main thread times
        // the frame's last byte on the line.
        std::thread post([&] {
            HttpCall call;
            call.method = "POST";
            call.path = "/api/ports/COM1/commands";
            call.headers = {{"Content-Type", "text/plain"}};
            call.body = "key ok";
            const HttpReply reply = Http(httpPort, call);
            // A non-200 reply is printed, but the sample still counts if the frame arrived.
            if (reply.status != 200) {
                std::printf("HTTP %d: %s\n", reply.status, reply.body.c_str());
            }
        });
        if (const auto end = LastByte(wall, kCommandBytes)) {
            viaHttp.push_back(Microseconds(*end - start));
        }
        post.join();
    }
    if (viaMqtt.empty() || viaHttp.empty()) {
        std::printf("%s", ReadFileBytes(options.stderrPath).c_str());
    }
    Print("MQTT publish to last byte", viaMqtt);
    Print("HTTP POST to last byte", viaHttp);
    // Stopped so the next holder can take the pseudo-terminals and its own node name.
    serve->Stop(5000);

    // One group command to many lines of one holder.
    std::vector<std::unique_ptr<PseudoTerminal>> walls;
    // Copies the options to keep the lock-directory environment; argv and stderrPath are then
    // replaced.
    ChildOptions group = options;
    group.argv = {LCDWALL_SERVE_EXECUTABLE, "--mqtt", url, "--mqtt-node", "group"};
    // Every line is its own pseudo-terminal in group "all", so one publish to the group's topic
    // reaches each of them.
    for (int i = 0; i < groupLines; ++i) {
        walls.push_back(std::make_unique<PseudoTerminal>());
        for (const std::string& word : {std::string("--device"), walls.back()->SlavePath(),
                                        std::string("--group"), std::string("all")}) {
            group.argv.push_back(word);
        }
    }
    group.stderrPath = scratch.File("group.log");
    serve = std::make_unique<ChildProcess>(group);
    if (!WaitForLog(group.stderrPath, "mqtt: connected")) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Per line: when each byte came; two frames of 8 bytes each.
    std::vector<std::vector<Clock::time_point>> arrivals(walls.size());
    const Clock::time_point start = Clock::now();
    // Two commands in one payload, one per text line, so each line should get two frames.
    publisher.Publish("lcdwall/group/all/command", "caption-size large\nkey ok");
    const auto deadline = Clock::now() + std::chrono::milliseconds(kArrivalLimitMs * 4);
    std::size_t done = 0;
    while (done < walls.size() && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (const auto& w : walls) {
            fds.push_back({w->MasterFd(), POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 100);
        // One timestamp for everything read after this poll; arrival times are only as fine as one
        // read.
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < walls.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                unsigned char buffer[64];
                const ssize_t n = ::read(walls[i]->MasterFd(), buffer, sizeof buffer);
                const std::size_t before = arrivals[i].size();
                // One copy of `now` per byte read, so arrivals[i][k] is when byte k came on line
                // i.
                arrivals[i].insert(arrivals[i].end(), n > 0 ? static_cast<std::size_t>(n) : 0, now);
                // Counts a line only on the read that first takes it to 16 bytes, so later bytes
                // never count it twice.
                done += before < 2 * kCommandBytes && arrivals[i].size() >= 2 * kCommandBytes;
            }
        }
    }
    double last = 0;
    std::vector<double> gaps;
    for (const auto& bytes : arrivals) {
        if (bytes.size() >= 2 * kCommandBytes) {
            // Index 15 is the last byte of the second frame; `last` is the latest of these across
            // all lines.
            last = std::max(last, Microseconds(bytes[2 * kCommandBytes - 1] - start));
            // First byte of the second frame minus the last byte of the first. Reads at 10.0 ms
            // and 110.3 ms give 100.3 ms; both frames in one read give 0.
            gaps.push_back(Microseconds(bytes[kCommandBytes] - bytes[kCommandBytes - 1]));
        }
    }
    std::printf("group command to %d lines: %zu lines got both frames, last byte after %.2f ms\n",
                groupLines, done, last / 1000);
    Print("  gap between its two frames on each line (the controller needs 100 ms)", gaps);
    serve->Stop(5000);

    // Idle with --mqtt: every thread's wake-ups over a while.
    options.argv = {LCDWALL_SERVE_EXECUTABLE,
                    "--device",
                    wall.SlavePath(),
                    "--mqtt",
                    url,
                    "--mqtt-node",
                    "idle"};
    options.stderrPath = scratch.File("idle.log");
    // MQTT only, on the first pseudo-terminal, with no HTTP listener.
    serve = std::make_unique<ChildProcess>(options);
    if (!WaitForLog(options.stderrPath, "mqtt: connected")) {
        return 1;
    }
    // Waits 2 s after connecting so the startup's switches are not counted.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long before = ContextSwitches(serve->Pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const long after = ContextSwitches(serve->Pid());
    // Scaled to a minute: 260 switches in 130 s prints 120.0.
    std::printf(
        "idle with --mqtt (one line, keep-alive %d s): %ld context switches in %d s, "
        "%.1f a minute\n",
        60, after - before, idleSeconds, (after - before) * 60.0 / idleSeconds);
    serve->Stop(5000);
    return 0;
}
