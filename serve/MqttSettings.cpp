/*
 * Checks and builds the MQTT settings from command-line text and files: broker URLs, topic words,
 * the node name taken from the machine's host name, and the user and password file. Each parser
 * reports a failure through `error` and an empty optional rather than throwing.
 */
#include "serve/MqttSettings.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/Utf8.h"

std::string MqttBroker::Url() const {
    return std::string(tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port);
}

std::optional<MqttBroker> ParseMqttUrl(std::string_view text, std::string& error) {
    MqttBroker broker;
    constexpr std::string_view kPlain = "mqtt://";
    constexpr std::string_view kTls = "mqtts://";
    std::string_view rest;
    if (text.starts_with(kPlain)) {
        rest = text.substr(kPlain.size());
    } else if (text.starts_with(kTls)) {
        rest = text.substr(kTls.size());
        broker.tls = true;
    } else {
        error = platform::QuotedWord(text) + " is not a broker: expected mqtt://HOST[:PORT] or " +
                "mqtts://HOST[:PORT]";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    broker.port = broker.tls ? kMqttTlsPort : kMqttPort;
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = rest.substr(colon + 1);
        int number = 0;
        const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), number);
        // from_chars stops at the first non-digit, so "18x3" is rejected by the end check, and "0"
        // or "70000" by the range.
        if (port.empty() || failed != std::errc{} || end != port.data() + port.size() ||
            number < 1 || number > 65535) {
            error = platform::QuotedWord(port) + " is not a port: expected 1 to 65535";
            return std::nullopt;
        }
        broker.port = number;
        rest = rest.substr(0, colon);
    }
    // A host name or an IPv4 address; anything with a user, a path or blanks in it is a
    // mistake that would otherwise fail later and less plainly.
    bool plain = !rest.empty();
    // Anything else, such as '@', '/', ':' or a blank, rejects the host; an IPv6 literal with its
    // colons therefore never gets through.
    for (const char c : rest) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_');
    }
    if (!plain) {
        error =
            platform::QuotedWord(rest) + " is not a host: expected a host name or an IPv4 address";
        return std::nullopt;
    }
    broker.host = std::string(rest);
    return broker;
}

namespace {
bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}
}  // namespace

bool IsTopicWord(std::string_view word) {
    if (word.empty() || word.size() > kMaxTopicWordBytes) {
        return false;
    }
    for (const char c : word) {
        if (!IsWordCharacter(c)) {
            return false;
        }
    }
    return true;
}

std::string TopicWordOf(std::string_view text) {
    std::string word;
    // Truncates first, then replaces each non-word byte with '-', so "my.host" becomes "my-host";
    // empty text gives an empty word, which IsTopicWord refuses.
    for (const char c : text.substr(0, kMaxTopicWordBytes)) {
        word += IsWordCharacter(c) ? c : '-';
    }
    return word;
}

std::string MachineNodeName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back so that a name truncated by gethostname still ends in the zeroed last
    // byte.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "lcdwall";
    }
    return TopicWordOf(name);
}

std::optional<MqttCredentials> ReadMqttCredentials(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + platform::QuotedWord(path) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    // read fails on a short final chunk, but gcount still counts its bytes, so the tail is kept;
    // reading stops as soon as the limit is passed rather than loading a large file whole.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxCredentialsBytes) {
            error = platform::QuotedWord(path) + " is longer than " +
                    std::to_string(kMaxCredentialsBytes) +
                    " bytes: expected one line, USER:PASSWORD";
            return std::nullopt;
        }
    }
    std::string_view line = text;
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // The split is at the first colon, so "bob:pa:ss" gives user "bob" and password "pa:ss"; an
    // empty password is accepted, an empty user is not.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        error =
            platform::QuotedWord(path) + " holds no user name: expected one line, USER:PASSWORD";
        return std::nullopt;
    }
    return MqttCredentials{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
}
