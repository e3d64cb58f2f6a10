#pragma once

// Debian's headless Chromium, driven through chromedriver by the W3C WebDriver protocol
// over loopback: open a page, find and click its elements, run a script, read an element's
// accessible name, take a screenshot. Each instance has its own chromedriver and a fresh
// profile folder, removed at the end; nothing is fetched from the internet.

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Json.h"
#include "support/TempDir.h"

namespace testing_support {

class WebDriver {
  public:
    // Starts chromedriver and a browser session with a window of this size; throws when
    // either does not start.
    WebDriver(int width, int height);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    static bool Available();  // chromium and chromedriver are installed

    void Navigate(const std::string& url);
    // The element's reference; throws when there is none.
    std::string Find(const std::string& css);
    std::vector<std::string> FindAll(const std::string& css);
    void Click(const std::string& element);
    void Type(const std::string& element, const std::string& text);
    void Clear(const std::string& element);
    std::string ComputedLabel(const std::string& element);
    // Runs `body` (a function body; arguments as `arguments[i]`) and returns its value.
    JsonValue Execute(const std::string& body, const std::string& argumentsJson = "[]");
    // Waits until `condition` (a script body returning a boolean) is true, or timeoutMs.
    bool WaitFor(const std::string& condition, int timeoutMs);
    std::string ScreenshotPng();  // the PNG's bytes

  private:
    JsonValue Command(const std::string& method, const std::string& path, const std::string& body);

    TempDir profile_;
    std::unique_ptr<ChildProcess> driver_;
    int port_ = 0;
    std::string session_;
};

}  // namespace testing_support
