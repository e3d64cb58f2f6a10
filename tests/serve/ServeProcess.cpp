#include "ServeProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace testing_support {

namespace {
constexpr int kStartMs = 20000;
constexpr char kServing[] = "lcdwall-serve: http: serving on ";
}  // namespace

ServeProcess::ServeProcess(const std::vector<std::string>& args) {
    ChildOptions options;
    options.argv = {LCDWALL_SERVE_EXECUTABLE};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stderrPath = scratch_.File("stderr");
    child_ = std::make_unique<ChildProcess>(options);
    if (std::find(args.begin(), args.end(), "--http") == args.end()) {
        return;
    }
    // A token is made unless one was given or none asked for.
    const bool makesToken = std::find(args.begin(), args.end(), "--token-file") == args.end() &&
                            std::find(args.begin(), args.end(), "--no-token") == args.end();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (std::chrono::steady_clock::now() < deadline && child_->Running()) {
        const std::string log = Log();
        const std::size_t at = log.find(kServing);
        const std::size_t end = log.find('\n', at);
        if (at != std::string::npos && end != std::string::npos) {
            url_ = log.substr(at + sizeof kServing - 1, end - at - (sizeof kServing - 1));
            port_ = std::atoi(url_.c_str() + url_.rfind(':') + 1);
            const std::string remote = url_ + "?token=";
            const std::size_t token = log.find(remote, end);
            const std::size_t tokenEnd = log.find('\n', token);
            if (!makesToken) {
                return;
            }
            if (token != std::string::npos && tokenEnd != std::string::npos) {
                token_ = log.substr(token + remote.size(), tokenEnd - token - remote.size());
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "lcdwall-serve did not say where it serves:\n" << Log();
}

bool ServeProcess::WaitForLog(const std::string& text, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ServeProcess::Log() const {
    try {
        return ReadFileBytes(scratch_.File("stderr"));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace testing_support
