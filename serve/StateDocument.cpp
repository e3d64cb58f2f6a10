/*
 * Builds the JSON text that clients are shown of a line's kept state. StateDocumentJson writes the
 * whole document: port, line status, the since block, the wall's state and picture text, then a
 * stamp for each value that was set. ChangedValuesJson writes only the named values with their
 * stamps. Both use StampJson for the shared "at", "by" and "restored" members and UtcTimeText for
 * every time.
 */
#include "serve/StateDocument.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/JsonString.h"
#include "wall/Formats.h"
#include "wall/PictureText.h"

using device_link::KeptState;
using device_link::kStateValueNames;
using device_link::StateStamp;

namespace {

// Sent in every document so that readers know the values are what was sent, not what was read
// back.
constexpr std::string_view kKept = "what was last sent; the controller confirms nothing";

// Returns the members without braces, so each caller wraps them or adds a value first.
std::string StampJson(const StateStamp& stamp) {
    return "\"at\": " + platform::JsonString(UtcTimeText(stamp.atMs)) +
           ", \"by\": " + platform::JsonString(stamp.by) +
           ", \"restored\": " + (stamp.restored ? "true" : "false");
}

}  // namespace

// Splits the milliseconds into whole seconds for gmtime_r and the remainder for the fraction. For
// example, 1500 gives "1970-01-01T00:00:01.500Z".
std::string UtcTimeText(std::int64_t msSinceEpoch) {
    const std::time_t seconds = static_cast<std::time_t>(msSinceEpoch / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];  // room for any year the types allow, so no warning of a cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(msSinceEpoch % 1000));
    return text;
}

std::string StateDocumentJson(std::string_view port, bool open, const StateSince& since,
                              const KeptState& kept, std::int64_t nowMs) {
    std::string json = "{\"port\": " + platform::JsonString(port);
    json += ", \"line\": " + std::string(open ? "\"open\"" : "\"lost\"");
    json += ", \"kept\": " + platform::JsonString(kKept);
    json += ", \"since\": {\"event\": " +
            std::string(since.event == StateSince::Event::Started ? "\"started\"" : "\"lost\"") +
            ", \"at\": " + platform::JsonString(UtcTimeText(since.atMs)) + ", \"seconds\": " +
            std::to_string(std::max<std::int64_t>(nowMs - since.atMs, 0) / 1000) + "}";
    // The virtual wall's {"state": {...}} without its outer braces.
    const std::string state = StateJson(kept.wall);
    // Relies on StateJson returning a single braced object, whose inner members are spliced into
    // this one.
    json += ", " + state.substr(1, state.size() - 2);
    // What the virtual wall's picture of this state shows, in words: the web remote's
    // picture says it to screen readers, and any client may show it.
    json += ", \"picture\": " + platform::JsonString(DescribePicture(kept.wall));
    json += ", \"set\": {";
    bool first = true;
    // Walks kStateValueNames so the members of "set" always come in the same order, and lists only
    // the values that carry a stamp.
    for (const std::string_view name : kStateValueNames) {
        const auto stamp = kept.stamps.find(name);
        if (stamp != kept.stamps.end()) {
            json += (first ? "" : ", ") + platform::JsonString(name) + ": {" +
                    StampJson(stamp->second) + "}";
            first = false;
        }
    }
    return json + "}}";
}

std::string ChangedValuesJson(const KeptState& kept, const std::vector<std::string>& names) {
    std::string json = "{";
    bool first = true;
    // Follows the order of StateValuesJson. A value that is stamped and named is written, and a
    // name that StateValuesJson does not produce is simply never written.
    for (const auto& [name, value] : StateValuesJson(kept.wall)) {
        const auto stamp = kept.stamps.find(name);
        if (stamp == kept.stamps.end() ||
            std::find(names.begin(), names.end(), name) == names.end()) {
            continue;
        }
        json += (first ? "" : ", ") + platform::JsonString(name) + ": {\"value\": " + value + ", " +
                StampJson(stamp->second) + "}";
        first = false;
    }
    return json + "}";
}
