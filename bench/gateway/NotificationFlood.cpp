// What a gateway's notifications cost the programs that hold its line: lcdwall-serve and
// lcdwall-wall (headless), each on an RFC 2217 gateway written for the purpose (127.0.0.1)
// that sends modem-state notifications, as a gateway does by itself, as fast as the program
// takes them. Prints each program's resident memory and the notifications it took, second
// by second; asserts nothing.
//
//     lcdwall_gateway_flood_bench [seconds]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FakeGateway.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// Run length in seconds when no argument is given; an argument replaces it.
constexpr int kDefaultSeconds = 20;
// Time each program gets to finish RFC 2217 negotiation with its own gateway before the bench
// prints which one failed and exits with 1.
constexpr int kStartLimitMs = 20000;
constexpr std::uint64_t kEndlessBytes = std::uint64_t{1} << 50;
constexpr std::uint64_t kNotificationBytes = 7;  // IAC SB 44 107 <state> IAC SE

// One program with the gateway that only it holds, so each flood count belongs to one program.
// `flooded` keeps the gateway's Flooded() total from the previous sample, so each row prints only
// that second's share.
struct Holder {
    const char* name;
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<ChildProcess> program;
    std::uint64_t flooded = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // atoi returns 0 for text that is not a number, so "abc", "0" and negative values all go to
    // the usage line and exit 2.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: lcdwall_gateway_flood_bench [seconds]\n");
        return 2;
    }
    // Both programs get this directory as LCDWALL_LOCK_DIR.
    TempDir locks;
    std::vector<Holder> holders;
    for (const char* name : {"lcdwall-serve", "lcdwall-wall"}) {
        Holder holder{name, std::make_unique<FakeGateway>(FakeGateway::Options{.rfc2217 = true}),
                      nullptr};
        ChildOptions options;
        // Both programs get the gateway's address with --device; lcdwall-wall also gets
        // --headless.
        options.argv = std::string(name) == "lcdwall-serve"
                           ? std::vector<std::string>{LCDWALL_SERVE_EXECUTABLE, "--device",
                                                      holder.gateway->Address()}
                           : std::vector<std::string>{LCDWALL_WALL_EXECUTABLE, "--headless",
                                                      "--device", holder.gateway->Address()};
        options.environment = {{"LCDWALL_LOCK_DIR", locks.Path()}, {"LCDWALL_TRACE", std::nullopt}};
        holder.program = std::make_unique<ChildProcess>(options);
        // The program is started before the wait. No flood starts until both lines are negotiated.
        if (!holder.gateway->WaitForNegotiation(kStartLimitMs)) {
            std::fprintf(stderr, "%s did not open its gateway line\n", name);
            return 1;
        }
        holders.push_back(std::move(holder));
    }
    std::printf(
        "Resident memory while an RFC 2217 gateway sends modem-state notifications\n"
        "as fast as the program takes them (7 bytes each)\n\n");
    std::printf("%6s", "second");
    for (const Holder& h : holders) {
        std::printf("  %13s MB  %12s", h.name, "notices/s");
    }
    // Second-0 row: each program's memory is read before its own flood starts, so it shows the
    // baseline.
    std::printf("\n%6d", 0);
    for (Holder& h : holders) {
        std::printf("  %16.1f  %12s", ResidentKb(h.program->Pid()) / 1024.0, "-");
        h.gateway->StartFlood(kEndlessBytes);
    }
    std::printf("\n");
    // Taken after every flood has started, so second s covers all holders alike.
    const auto start = Clock::now();
    for (int s = 1; s <= seconds; ++s) {
        // Sleeping until an absolute time keeps reading and printing from adding drift; a late
        // tick only shortens the next wait.
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        std::printf("%6d", s);
        for (Holder& h : holders) {
            // Flooded() is cumulative, so the difference from the last sample divided by 7 is that
            // second's notifications; 7,000 then 14,000 prints 1000.
            const std::uint64_t flooded = h.gateway->Flooded();
            std::printf(
                "  %16.1f  %12llu", ResidentKb(h.program->Pid()) / 1024.0,
                static_cast<unsigned long long>((flooded - h.flooded) / kNotificationBytes));
            h.flooded = flooded;
        }
        std::printf("\n");
        // Flushed so each row appears as its second ends, even when the output is piped.
        std::fflush(stdout);
    }
    for (Holder& h : holders) {
        // The total comes from the last sample, not from a fresh Flooded() call. "ENDED" means the
        // program exited while being flooded.
        std::printf("%s: %llu notifications in %d s; %s\n", h.name,
                    static_cast<unsigned long long>(h.flooded / kNotificationBytes), seconds,
                    h.program->Running() ? "still running" : "ENDED");
        h.program->Stop(5000);
    }
    return 0;
}
