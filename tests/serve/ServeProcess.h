#pragma once

// The real lcdwall-serve, started by a test with its HTTP side on a free loopback port.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testing_support {

class ServeProcess {
  public:
    // Starts lcdwall-serve with `args`; when they hold --http, waits until it says where it
    // serves (Url, Port) and, unless it was given a token or told to ask for none, the
    // token it made (Token), or fails the test.
    explicit ServeProcess(const std::vector<std::string>& args);

    const std::string& Url() const { return url_; }  // "http://127.0.0.1:PORT/"
    int Port() const { return port_; }
    const std::string& Token() const { return token_; }  // "" when it made none
    // The remote's address as the log gives it, token and all.
    std::string RemoteUrl() const { return url_ + "?token=" + token_; }
    // The header API clients send: {"Authorization", "Bearer TOKEN"}.
    std::pair<std::string, std::string> Authorization() const {
        return {"Authorization", "Bearer " + token_};
    }
    std::string Log() const;  // its standard error so far
    // Whether `text` came in its log within timeoutMs.
    bool WaitForLog(const std::string& text, int timeoutMs) const;
    ChildProcess& Child() { return *child_; }

  private:
    TempDir scratch_;
    std::unique_ptr<ChildProcess> child_;
    std::string url_;
    int port_ = 0;
    std::string token_;
};

}  // namespace testing_support
