#pragma once

// The real lcdwall-serve, started by a test with its HTTP side on a free loopback port.

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testing_support {

class ServeProcess {
  public:
    // Starts lcdwall-serve with `args`; when they hold --http, waits until it says where it
    // serves (Url, Port) or fails the test.
    explicit ServeProcess(const std::vector<std::string>& args);

    const std::string& Url() const { return url_; }  // "http://127.0.0.1:PORT/"
    int Port() const { return port_; }
    std::string Log() const;  // its standard error so far
    ChildProcess& Child() { return *child_; }

  private:
    TempDir scratch_;
    std::unique_ptr<ChildProcess> child_;
    std::string url_;
    int port_ = 0;
};

}  // namespace testing_support
