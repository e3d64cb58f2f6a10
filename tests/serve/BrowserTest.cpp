// The web remote of the real lcdwall-serve in a real browser: Debian's headless Chromium
// driven through chromedriver,
// clicking the page's controls with the frames checked on a pseudo-terminal line, two pages
// keeping each other in step, the token taken from the logged address or asked for once,
// a foreign page's request refused, and the page following the wall's state (its marks,
// fields and picture) whoever sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServeFixture.h"
#include "ServeProcess.h"
#include "device_link/CommandWords.h"
#include "support/Json.h"
#include "support/LineRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/WebDriver.h"
#include "wall/PictureRules.h"

using device_link::ArgumentWord;
using device_link::CommandWord;
using device_link::CommandWords;
namespace parameter = device_link::parameter;

namespace {

using namespace testing_support;

// A phone's window.
constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;
constexpr int kWaitMs = 15000;
constexpr char kToken[] = "Zq8x4Lr2Vn7Tb1Ws-hall";

std::string ElementArgument(const std::string& element) {
    return "[{\"element-6066-11e4-a52e-4f735466cecf\": " + JsonQuoted(element) + "}]";
}

class Remote : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!WebDriver::Available()) {
            GTEST_SKIP() << "chromium and chromedriver are not installed";
        }
    }
    // With the token it makes and logs (the default), the token in `tokenFile`'s file, or
    // with --no-token when `noToken`.
    void Serve(const std::string& tokenFile = "", bool noToken = false) {
        ports.Link("com1", wall.SlavePath());
        std::vector<std::string> args = {"--port", "COM1", "--http", "127.0.0.1:0"};
        if (!tokenFile.empty()) {
            WriteFileBytes(scratch.File("token"), tokenFile + "\n");
            args.insert(args.end(), {"--token-file", scratch.File("token")});
        }
        if (noToken) {
            args.push_back("--no-token");
        }
        server = std::make_unique<ServeProcess>(args);
        ASSERT_NE(server->Port(), 0);
    }
    // A page on the remote opened at the address the log gives, its event stream connected
    // and its port list read.
    std::unique_ptr<WebDriver> OpenPage() {
        auto page = std::make_unique<WebDriver>(kPhoneWidth, kPhoneHeight);
        page->Navigate(server->Token().empty() ? server->Url() : server->RemoteUrl());
        EXPECT_TRUE(
            page->WaitFor("return document.body.dataset.events === 'connected' && "
                          "document.getElementById('port').value === 'COM1';",
                          kWaitMs));
        return page;
    }
    // Waits until the newest entry of the page's event log is `words`.
    static bool Logged(WebDriver& page, const std::string& words, int count = 0) {
        return page.WaitFor(
            "const items = document.querySelectorAll('#log li[data-event=command]');"
            "return items.length > " +
                std::to_string(count) + " && items[0].dataset.words === " + JsonQuoted(words) + ";",
            kWaitMs);
    }

    TempDir scratch;
    PortsDir ports;
    PseudoTerminal wall;
    LineRecorder line{wall};
    std::unique_ptr<ServeProcess> server;
};

TEST_F(Remote, EveryControlSendsTheFramesOfItsWords) {
    Serve();
    auto page = OpenPage();
    page->Type(page->Find("input[name=caption]"), "Welcome, 欢迎");
    std::string script;
    std::set<std::string> covered;
    const std::vector<std::string> controls = page->FindAll("main [data-command]");
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const std::string words =
            page->Execute("return arguments[0].dataset.command;", ElementArgument(controls[i]))
                .string;
        // Every control has a name a screen reader can say.
        EXPECT_FALSE(page->ComputedLabel(controls[i]).empty()) << words;
        page->Click(controls[i]);
        ASSERT_TRUE(Logged(*page, words == "caption" ? "caption" : words, static_cast<int>(i)))
            << "no event for " << words;
        script += words == "caption" ? "caption Welcome, 欢迎\n" : words + "\n";
        covered.insert(words.substr(0, words.find(' ')));
        covered.insert(words);
    }
    for (const CommandWord& row : CommandWords()) {
        EXPECT_TRUE(covered.count(std::string(row.word))) << row.word;
        for (const ArgumentWord& choice : row.choices) {
            EXPECT_TRUE(covered.count(std::string(row.word) + " " + std::string(choice.word)))
                << row.word << " " << choice.word;
        }
    }
    // Each control's words parse as lcdwall-send's, and the line carries their frames.
    // (Each click waited for its command's event, so the gaps are the clicks'; the pauses
    // of a unit are checked by the HTTP tests.)
    const std::vector<ExpectedFrame> expected = FramesOfScript(script);
    ASSERT_TRUE(line.WaitForCount(AllBytes(expected).size(), kWaitMs));
    EXPECT_EQ(HexText(line.AllBytes()), HexText(AllBytes(expected)));
}

TEST_F(Remote, ARectangleGoesOutWithTheNumbersTyped) {
    Serve();
    auto page = OpenPage();
    const std::vector<std::string> fields = page->FindAll("fieldset[data-word=led-cut] input");
    ASSERT_EQ(fields.size(), 4u);
    const char* values[] = {"-1", "120", "65535", "600"};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        page->Clear(fields[i]);
        page->Type(fields[i], values[i]);
    }
    page->Click(page->Find("fieldset[data-word=led-cut] button"));
    ASSERT_TRUE(Logged(*page, "led-cut -1 120 65535 600"));
    EXPECT_EQ(HexText(line.AllBytes()),
              HexText(AllBytes(FramesOfScript("led-cut -1 120 65535 600\n"))));
    // As the window sends -1: 00 FF, not the FF FF that 65535 gives.
    EXPECT_EQ(HexText(line.AllBytes()), "FF 0B 34 00 FF 00 78 FF FF 02 58");
}

TEST_F(Remote, TwoPagesSeeEachOthersCommands) {
    Serve();
    auto first = OpenPage();
    auto second = OpenPage();
    first->Click(first->Find("[data-command='key ok']"));
    EXPECT_TRUE(Logged(*second, "key ok"));
    second->Click(second->Find("[data-command='caption-size large']"));
    EXPECT_TRUE(Logged(*first, "caption-size large", 1));
    EXPECT_EQ(HexText(line.AllBytes()),
              HexText(AllBytes(FramesOfScript("key ok\ncaption-size large\n"))));
}

TEST_F(Remote, ThePageSpeaksChineseAndEnglish) {
    Serve();
    auto page = OpenPage();
    const std::string swatch = page->Find("[data-command='caption-colour red']");
    const std::string size = page->Find("[data-command='caption-size large']");
    EXPECT_EQ(page->ComputedLabel(swatch), "Text colour red");
    EXPECT_EQ(page->ComputedLabel(size), "Large");
    page->Click(page->Find("#language"));
    EXPECT_EQ(page->ComputedLabel(swatch), "文本颜色 红");
    EXPECT_EQ(page->ComputedLabel(size), "大");
    EXPECT_EQ(page->Execute("return document.documentElement.lang;").string, "zh-CN");
}

TEST_F(Remote, ThePageAsksForTheTokenOnceAndKeepsItInTheTab) {
    Serve(kToken);
    auto page = std::make_unique<WebDriver>(kPhoneWidth, kPhoneHeight);
    page->Navigate(server->Url());
    ASSERT_TRUE(page->WaitFor("return !document.getElementById('token-form').hidden;", kWaitMs));
    EXPECT_EQ(line.AllBytes(), Bytes{});
    page->Type(page->Find("#token"), kToken);
    page->Click(page->Find("#token-use"));
    ASSERT_TRUE(page->WaitFor("return document.getElementById('port').value === 'COM1';", kWaitMs));
    page->Click(page->Find("[data-command='key menu']"));
    ASSERT_TRUE(Logged(*page, "key menu"));
    // A reload in the same tab does not ask again.
    page->Navigate(server->Url());
    ASSERT_TRUE(page->WaitFor("return document.getElementById('port').value === 'COM1';", kWaitMs));
    EXPECT_TRUE(page->Execute("return document.getElementById('token-form').hidden;").boolean);
    page->Click(page->Find("[data-command='key exit']"));
    ASSERT_TRUE(Logged(*page, "key exit"));
    EXPECT_EQ(HexText(line.AllBytes()), HexText(AllBytes(FramesOfScript("key menu\nkey exit\n"))));
}

TEST_F(Remote, TheTokenInTheLoggedAddressIsTakenOnceAndLeavesTheAddress) {
    Serve();
    ASSERT_FALSE(server->Token().empty()) << server->Log();
    auto page = OpenPage();
    // Gone from the address bar (and so from the history and any bookmark), kept in the tab.
    EXPECT_EQ(page->Execute("return window.location.href;").string, server->Url());
    EXPECT_EQ(page->Execute("return sessionStorage.getItem('lcdwall-token');").string,
              server->Token());
    EXPECT_TRUE(page->Execute("return document.getElementById('token-form').hidden;").boolean);
    page->Click(page->Find("[data-command='key menu']"));
    ASSERT_TRUE(Logged(*page, "key menu"));
    // The address without it, in the same tab, still works.
    page->Navigate(server->Url());
    ASSERT_TRUE(
        page->WaitFor("return document.body.dataset.events === 'connected' && "
                      "document.getElementById('port').value === 'COM1';",
                      kWaitMs));
    page->Click(page->Find("[data-command='key exit']"));
    ASSERT_TRUE(Logged(*page, "key exit"));
    EXPECT_EQ(HexText(line.AllBytes()), HexText(AllBytes(FramesOfScript("key menu\nkey exit\n"))));
    // A new tab without it has no token, and asks for one.
    WebDriver other(kPhoneWidth, kPhoneHeight);
    other.Navigate(server->Url());
    EXPECT_TRUE(other.WaitFor("return !document.getElementById('token-form').hidden;", kWaitMs));
}

// --- The page follows the wall's state ---

// What the page shows of the state, one fact a line: the marked controls, the caption's
// and the rectangles' fields, and what the picture drew (its SVG elements' attributes)
// and says.
constexpr char kFacts[] = R"(
const q = (css) => document.querySelector(css);
const attributes = (element, names) =>
    element ? names.map((name) => element.getAttribute(name)).join(' ') : 'none';
const fields = (word) =>
    [...document.querySelectorAll('fieldset[data-word=' + word + '] input')].map((i) => i.value).join(' ');
const text = q('#picture-caption-text');
return [
  'pressed: ' + [...document.querySelectorAll('[aria-pressed=true]')]
      .map((b) => b.dataset.command).sort().join(', '),
  'caption sent: ' + q('#caption-sent').textContent,
  'caption field: ' + q('input[name=caption]').value,
  'scaler fields: ' + fields('led-scaler'),
  'cut fields: ' + fields('led-cut'),
  'band: ' + attributes(q('#picture-band'), ['y', 'height', 'fill']),
  'caption: ' + (text ? text.textContent + ' ' +
      attributes(text, ['fill', 'font-size', 'data-units-per-second']) : 'none'),
  'scaler: ' + attributes(q('#picture-rects rect[data-name=scaler]'), ['x', 'y', 'width', 'height', 'stroke']),
  'cut: ' + attributes(q('#picture-rects rect[data-name=cut]'), ['x', 'y', 'width', 'height', 'stroke']),
  'line: ' + q('#picture').dataset.line,
  'says: ' + q('#picture-text').textContent,
].join('\n');
)";

// A number as the page's script writes it (the shortest text that reads back the same).
std::string ScriptNumber(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string SwatchText(unsigned char index) {
    const parameter::ColourSwatch& swatch = parameter::kColourSwatches[index];
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", swatch.red, swatch.green, swatch.blue);
    return text;
}

std::string RgbText(const PictureRgb& rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb.red, rgb.green, rgb.blue);
    return text;
}

// The band's line for a caption of this size and place on this background.
std::string Band(unsigned char size, unsigned char position, unsigned char background) {
    const double band = CaptionBandUnits(size);
    const double top = CaptionAtTop(position) ? 0 : kPictureHeightUnits - band;
    return "band: " + ScriptNumber(top) + " " + ScriptNumber(band) + " " + SwatchText(background);
}

std::string CaptionLine(const std::string& text, unsigned char colour, unsigned char size,
                        std::optional<unsigned char> speed) {
    return "caption: " + text + " " + SwatchText(colour) + " " +
           ScriptNumber(CaptionBandUnits(size) * kTextOfBand) + " " +
           ScriptNumber(CaptionUnitsPerSecond(speed));
}

// Waits until every line of `expected` is among the page's facts; says what differs if not.
::testing::AssertionResult Shows(WebDriver& page, const std::vector<std::string>& expected) {
    std::string condition =
        "const facts = (() => {" + std::string(kFacts) + "})().split('\\n'); return [";
    for (const std::string& line : expected) {
        condition += JsonQuoted(line) + ", ";
    }
    condition += "].every((line) => facts.includes(line));";
    if (page.WaitFor(condition, kWaitMs)) {
        return ::testing::AssertionSuccess();
    }
    std::string want;
    for (const std::string& line : expected) {
        want += "  " + line + "\n";
    }
    return ::testing::AssertionFailure() << "expected among the facts:\n"
                                         << want << "the page shows:\n"
                                         << page.Execute(kFacts).string;
}

// lcdwall-send run as a real process for the held port.
void SendWords(const std::vector<std::string>& words) {
    ChildOptions send;
    send.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1"};
    send.argv.insert(send.argv.end(), words.begin(), words.end());
    const CommandResult sent = RunCommand(send, 20000);
    EXPECT_TRUE(sent.status.Clean()) << sent.errorOutput;
}

TEST_F(Remote, MarksFieldsAndPictureFollowLcdwallSendWithoutAReload) {
    Serve();
    auto page = OpenPage();
    // Before anything is sent nothing is marked: nothing tells what the wall starts with.
    ASSERT_TRUE(Shows(*page, {"pressed: ", "band: none", "caption: none", "scaler: none",
                              "line: open", "says: Caption off. LED function off."}));
    // Each step's facts follow on from the steps before it, sent by lcdwall-send.
    struct Step {
        std::vector<std::string> words;
        std::vector<std::string> facts;
    };
    const Step steps[] = {
        {{"caption-on", "caption-size", "large", "caption-position", "top", "caption-colour", "red",
          "caption-background", "white", "caption", "Hello  wall"},
         {"pressed: caption-background white, caption-colour red, caption-on, "
          "caption-position top, caption-size large",
          "caption sent: “Hello  wall”", "caption field: Hello  wall",
          Band(parameter::kSizeLarge, parameter::kPositionTop, parameter::kWhite),
          CaptionLine("Hello  wall", parameter::kRed, parameter::kSizeLarge, std::nullopt),
          "scaler: none",
          "says: Caption on: “Hello  wall”, red on white, large size, at the top; caption "
          "still. LED function off."}},
        // Small at the bottom, scrolling; silver grey (a background's colour only).
        {{"caption-speed", "fast", "caption-size", "small", "caption-position", "bottom",
          "caption-background", "silver"},
         {"pressed: caption-background silver, caption-colour red, caption-on, "
          "caption-position bottom, caption-size small, caption-speed fast",
          Band(parameter::kSizeSmall, parameter::kPositionBottom, parameter::kSilverGrey),
          CaptionLine("Hello  wall", parameter::kRed, parameter::kSizeSmall, parameter::kSpeedFast),
          "says: Caption on: “Hello  wall”, red on silver grey, small size, at the bottom; "
          "scrolling fast. LED function off."}},
        // The rectangles show only while the LED function is on. The fields show what
        // the wall reads: -1 goes out as 00 FF (255), as the window sends it, and 65535
        // as FF FF (-1); a negative width is drawn leftwards of x.
        {{"led-scaler", "0", "0", "960", "540", "led-cut", "-1", "120", "65535", "600"},
         {"scaler fields: 0 0 960 540", "cut fields: 255 120 -1 600", "scaler: none", "cut: none"}},
        {{"led-on"},
         {"pressed: caption-background silver, caption-colour red, caption-on, "
          "caption-position bottom, caption-size small, caption-speed fast, led-on",
          "scaler: 0 0 960 540 " + RgbText(kScalerColour),
          "cut: 254 120 1 600 " + RgbText(kCutColour),
          "says: Caption on: “Hello  wall”, red on silver grey, small size, at the bottom; "
          "scrolling fast. LED function on: scaler x 0, y 0, 960 × 540; cut x 255, y 120, -1 × "
          "600."}},
        {{"caption-off", "led-off"},
         {"pressed: caption-background silver, caption-colour red, caption-off, "
          "caption-position bottom, caption-size small, caption-speed fast, led-off",
          "caption sent: “Hello  wall”", "band: none", "caption: none", "scaler: none", "cut: none",
          "scaler fields: 0 0 960 540", "says: Caption off. LED function off."}},
    };
    for (const Step& step : steps) {
        SendWords(step.words);
        EXPECT_TRUE(Shows(*page, step.facts)) << "after " << step.words[0] << " ...";
    }
    // Screen readers hear the picture as an image that says what it shows and how far it
    // can be trusted; the marks are toggle buttons.
    const std::string picture = page->Find("#wall-picture");
    EXPECT_EQ(
        page->Execute("return arguments[0].getAttribute('role');", ElementArgument(picture)).string,
        "img");
    EXPECT_EQ(page->ComputedLabel(picture),
              "Caption off. LED function off. What was last sent, by anyone; the controller "
              "confirms nothing.");
    EXPECT_EQ(page->ComputedLabel(page->Find("[data-command='caption-size small']")), "Small");
}

TEST_F(Remote, AnotherPagesClickMovesTheMarksButNotTheTextBeingTyped) {
    Serve();
    auto first = OpenPage();
    auto second = OpenPage();
    second->Click(second->Find("[data-command='caption-on']"));
    second->Click(second->Find("[data-command='caption-size middle']"));
    ASSERT_TRUE(Shows(*first, {"pressed: caption-on, caption-size middle",
                               Band(parameter::kSizeMiddle, parameter::kPositionBottom,
                                    kPictureDefaultBackground)}));
    // Someone on the first page types a caption; another sender's caption does not wipe it.
    first->Type(first->Find("input[name=caption]"), "draft");
    second->Type(second->Find("input[name=caption]"), "From the hall");
    second->Click(second->Find("[data-command='caption']"));
    EXPECT_TRUE(Shows(*first, {"caption sent: “From the hall”", "caption field: draft",
                               CaptionLine("From the hall", kPictureDefaultText,
                                           parameter::kSizeMiddle, std::nullopt)}));
    // A rectangle's untouched fields take the values another page sent.
    const std::vector<std::string> fields = second->FindAll("fieldset[data-word=led-scaler] input");
    ASSERT_EQ(fields.size(), 4u);
    second->Clear(fields[2]);
    second->Type(fields[2], "800");
    second->Click(second->Find("fieldset[data-word=led-scaler] button"));
    EXPECT_TRUE(Shows(*first, {"scaler fields: 0 0 800 1080"}));
    // The first page's own click is marked on the second.
    first->Click(first->Find("[data-command='caption-colour green']"));
    EXPECT_TRUE(Shows(*second, {"pressed: caption-colour green, caption-on, caption-size middle",
                                CaptionLine("From the hall", parameter::kGreen,
                                            parameter::kSizeMiddle, std::nullopt)}));
}

TEST_F(Remote, ALostLineIsShownAsLostWithWhatWasLastSent) {
    Serve();
    auto page = OpenPage();
    SendWords({"caption-on", "caption", "Before"});
    ASSERT_TRUE(Shows(*page, {"pressed: caption-on", "line: open"}));
    line.Stop();
    wall.HangUp();
    // The holder finds the line gone when it next writes.
    ChildOptions send;
    send.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1", "key", "ok"};
    RunCommand(send, 20000);
    EXPECT_TRUE(Shows(*page, {"line: lost", "pressed: caption-on",
                              "says: Caption on: “Before”, white on black, middle size, at "
                              "the bottom; caption still. LED function off."}));
    EXPECT_NE(page->ComputedLabel(page->Find("#wall-picture")).find("Line lost"),
              std::string::npos);
}

// Another site: a plain page, on a port of its own, that may fetch anything.
class ForeignSite {
  public:
    ForeignSite() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        server_ = std::thread([this] {
            const std::string page = "<!DOCTYPE html><title>elsewhere</title>";
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                "Content-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
            for (;;) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                char buffer[4096];
                ::recv(client, buffer, sizeof buffer, 0);
                ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~ForeignSite() {
        ::shutdown(listener_, SHUT_RDWR);
        server_.join();
        ::close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread server_;
};

TEST_F(Remote, AnotherSitesPageCannotSendCommands) {
    // Without a token, so that the Origin rule alone keeps it out.
    Serve("", true);
    ForeignSite elsewhere;
    WebDriver page(kPhoneWidth, kPhoneHeight);
    page.Navigate(elsewhere.Url());
    const std::string target = server->Url() + "api/ports/COM1/commands";
    // A simple cross-site request (no preflight, its answer unreadable anyway) and one
    // that the browser preflights.
    page.Execute(
        "window.done = 0;"
        "fetch(arguments[0], {method: 'POST', mode: 'no-cors', body: 'key ok\\n'})"
        "  .catch(() => 0).finally(() => window.done++);"
        "fetch(arguments[0], {method: 'POST', body: 'key ok\\n',"
        "  headers: {'Content-Type': 'text/plain'}}).catch(() => 0).finally(() => window.done++);",
        "[" + JsonQuoted(target) + "]");
    ASSERT_TRUE(page.WaitFor("return window.done === 2;", kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(line.AllBytes(), Bytes{});
}

}  // namespace
