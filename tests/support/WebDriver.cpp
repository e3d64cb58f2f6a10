/*
 * Starts chromedriver on a free loopback port and polls its /status until it answers. It then
 * opens one browser session, whose id prefixes every later command path. Each public method makes
 * one WebDriver HTTP call through Command, which parses the JSON reply, throws on a status other
 * than 200 and returns the reply's "value" member. The destructor deletes the session first and
 * then stops chromedriver.
 */
#include "support/WebDriver.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/HttpClient.h"
#include "support/Ser2net.h"

namespace testing_support {

namespace {

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr char kChromeDriver[] = "/usr/bin/chromedriver";
constexpr int kStartMs = 20000;
constexpr int kCommandMs = 30000;
// The W3C name of an element reference in JSON.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

// Gathers six bits for each base64 letter and emits a byte whenever eight or more are held; '='
// padding and any other characters are skipped. For "TWE=", W brings 12 bits and emits 'M', E
// brings 10 and emits 'a', and 2 bits are left unused. Only the low 14 bits of value matter, so
// its unsigned wrap past 32 bits does no harm.
std::string Base64Decoded(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        if (digit < 0) {
            continue;
        }
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

bool WebDriver::Available() {
    return ::access(kChromium, X_OK) == 0 && ::access(kChromeDriver, X_OK) == 0;
}

WebDriver::WebDriver(int width, int height) {
    port_ = FreeLoopbackPort();
    ChildOptions options;
    options.argv = {kChromeDriver, "--port=" + std::to_string(port_)};
    options.stderrPath = profile_.File("chromedriver.log");
    options.stdoutPath = profile_.File("chromedriver.out");
    driver_ = std::make_unique<ChildProcess>(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    // Each probe waits at most 1 s. The loop repeats every 50 ms until a probe gets status 200,
    // and throws once 20 s have passed or chromedriver has exited.
    while (Http(port_, {"GET", "/status", {}, ""}, 1000).status != 200) {
        if (std::chrono::steady_clock::now() > deadline || !driver_->Running()) {
            throw std::runtime_error("chromedriver did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Root may not use the browser's sandbox; the rest keeps it quiet and off the network.
    std::string args =
        "[\"--headless\", \"--disable-gpu\", \"--no-first-run\", "
        "\"--disable-background-networking\", \"--disable-component-update\", "
        "\"--disable-sync\", \"--disable-dev-shm-usage\", \"--lang=en-US\", "
        "\"--window-size=" +
        std::to_string(width) + "," + std::to_string(height) +
        "\", "
        "\"--user-data-dir=" +
        profile_.File("profile") + "\"";
    if (::geteuid() == 0) {
        args += ", \"--no-sandbox\"";
    }
    args += "]";
    // Command has already unwrapped the outer "value", so the session id is read straight from its
    // result.
    const JsonValue session =
        Command("POST", "/session",
                "{\"capabilities\": {\"alwaysMatch\": {\"browserName\": \"chrome\", "
                "\"goog:chromeOptions\": {\"binary\": \"" +
                    std::string(kChromium) + "\", \"args\": " + args + "}}}}");
    session_ = session["sessionId"].string;
    if (session_.empty()) {
        throw std::runtime_error("no browser session");
    }
    // Headless windows keep a desktop's least width whatever --window-size says.
    Command(
        "POST", "/session/" + session_ + "/window/rect",
        "{\"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) + "}");
}

WebDriver::~WebDriver() {
    // Deleting the session closes the browser. Any failure is swallowed, so that chromedriver is
    // still stopped and the destructor does not throw.
    if (!session_.empty()) {
        try {
            Command("DELETE", "/session/" + session_, "");
        } catch (...) {
        }
    }
    driver_->Stop(2000);
}

JsonValue WebDriver::Command(const std::string& method, const std::string& path,
                             const std::string& body) {
    HttpCall call{method, path, {{"Content-Type", "application/json"}}, body};
    const HttpReply reply = Http(port_, call, kCommandMs);
    std::string error;
    // The body is parsed before the status is checked. A reply that is not JSON therefore throws
    // with the parser's message, and a JSON error reply throws with its whole body.
    const std::optional<JsonValue> json = ParseJson(reply.body, &error);
    if (!json) {
        throw std::runtime_error("WebDriver " + method + " " + path + ": " + error);
    }
    if (reply.status != 200) {
        throw std::runtime_error("WebDriver " + method + " " + path + ": " + reply.body);
    }
    // The W3C protocol wraps every result in "value", so callers get only the payload.
    return (*json)["value"];
}

void WebDriver::Navigate(const std::string& url) {
    Command("POST", "/session/" + session_ + "/url", "{\"url\": " + JsonQuoted(url) + "}");
}

std::string WebDriver::Find(const std::string& css) {
    // An element reference is an object whose one member has the W3C key, and its string is what
    // Click, Type and the others put into their paths. When nothing matches, chromedriver replies
    // with an error status and Command throws.
    return Command("POST", "/session/" + session_ + "/element",
                   "{\"using\": \"css selector\", \"value\": " + JsonQuoted(css) + "}")[kElementKey]
        .string;
}

std::vector<std::string> WebDriver::FindAll(const std::string& css) {
    std::vector<std::string> found;
    // Unlike Find, this gives an empty vector when nothing matches.
    for (const JsonValue& element :
         Command("POST", "/session/" + session_ + "/elements",
                 "{\"using\": \"css selector\", \"value\": " + JsonQuoted(css) + "}")
             .array) {
        found.push_back(element[kElementKey].string);
    }
    return found;
}

void WebDriver::Click(const std::string& element) {
    // The protocol requires a JSON body even for commands that take no parameters, hence "{}".
    Command("POST", "/session/" + session_ + "/element/" + element + "/click", "{}");
}

void WebDriver::Type(const std::string& element, const std::string& text) {
    Command("POST", "/session/" + session_ + "/element/" + element + "/value",
            "{\"text\": " + JsonQuoted(text) + "}");
}

void WebDriver::Clear(const std::string& element) {
    Command("POST", "/session/" + session_ + "/element/" + element + "/clear", "{}");
}

std::string WebDriver::ComputedLabel(const std::string& element) {
    return Command("GET", "/session/" + session_ + "/element/" + element + "/computedlabel", "")
        .string;
}

JsonValue WebDriver::Execute(const std::string& body, const std::string& argumentsJson) {
    // argumentsJson is spliced into the body as it is, so it must already be a JSON array.
    return Command("POST", "/session/" + session_ + "/execute/sync",
                   "{\"script\": " + JsonQuoted(body) + ", \"args\": " + argumentsJson + "}");
}

bool WebDriver::WaitFor(const std::string& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // With timeoutMs of 0 or less the condition is never run and the result is false. An error
    // inside the script throws out of Execute and ends the wait.
    while (std::chrono::steady_clock::now() < deadline) {
        if (Execute(condition).boolean) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string WebDriver::ScreenshotPng() {
    // The protocol returns the screenshot as a base64 string, which is decoded here into raw PNG
    // bytes.
    return Base64Decoded(Command("GET", "/session/" + session_ + "/screenshot", "").string);
}

}  // namespace testing_support
