/*
 * Turns the wall model's frame records and state into output lines without writing them anywhere.
 * FrameJson and StateJson each build one single-line JSON object, and StateJson is assembled from
 * the named pieces StateValuesJson returns. LogLine builds one text line for the frame log with
 * fixed-width time and gap columns. The helpers in the unnamed namespace format hex bytes,
 * milliseconds, optional numbers and rectangles. Every text that can come from outside, such as
 * the command name, caption text and warnings, goes through JsonString or EscapedText.
 */
#include "wall/Formats.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "device_link/LineState.h"
#include "device_link/Trace.h"
#include "platform/JsonString.h"

using device_link::CommandName;
using device_link::DecodedFrame;
using device_link::FrameRecord;
using device_link::WallRect;
using device_link::WallState;
using device_link::kStateValueNames;

namespace {

using platform::EscapedText;
using platform::JsonString;

std::string HexText(std::span<const unsigned char> bytes) {
    return device_link::HexBytes(bytes.data(), static_cast<int>(bytes.size()));
}

// Integer division truncates toward zero: 1999 µs gives "1" and −1500 µs gives "−1".
std::string Milliseconds(std::int64_t us) {
    return std::to_string(us / 1000);
}

std::string OptionalNumber(const std::optional<unsigned char>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string RectJson(const std::optional<WallRect>& rect) {
    if (!rect) {
        return "null";
    }
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "[" + std::string
    // in Release builds.
    std::string json = "[";
    // The four values are each followed by ", ", and then the final separator is cut off. For
    // example, {10, 20, 300, 40} becomes "[10, 20, 300, 40]". The resize is always valid because
    // the loop always appends four pieces.
    for (const std::int16_t value : {rect->x, rect->y, rect->width, rect->height}) {
        json += std::to_string(value);
        json += ", ";
    }
    json.resize(json.size() - 2);
    json += ']';
    return json;
}

// Invalid, and any value outside the four named kinds, falls through to "invalid".
const char* KindName(DecodedFrame::Kind kind) {
    switch (kind) {
        case DecodedFrame::Kind::Command:
            return "command";
        case DecodedFrame::Kind::Rect:
            return "rect";
        case DecodedFrame::Kind::CaptionChunk:
            return "caption_chunk";
        case DecodedFrame::Kind::Invalid:
            break;
    }
    return "invalid";
}

}  // namespace

// Every key is always written. Keys that do not apply to the frame's kind are null, except
// "command", which is filled whenever frame.command is set, whatever the kind.
std::string FrameJson(const FrameRecord& record) {
    const DecodedFrame& frame = record.frame;
    const bool isCommand = frame.kind == DecodedFrame::Kind::Command;
    const bool isRect = frame.kind == DecodedFrame::Kind::Rect;
    const bool isChunk = frame.kind == DecodedFrame::Kind::CaptionChunk;
    std::string line = "{\"t_ms\": " + Milliseconds(frame.startUs);
    // A record without a gap, for example the first frame seen, gets null.
    line += ", \"gap_ms\": " + (record.gapUs ? Milliseconds(*record.gapUs) : "null");
    line += ", \"bytes\": \"" + HexText(frame.bytes) + "\"";
    line += ", \"kind\": \"" + std::string(KindName(frame.kind)) + "\"";
    line += ", \"command\": " + (frame.command ? JsonString(frame.command->name) : "null");
    line += ", \"param\": " + (isCommand ? std::to_string(frame.Parameter()) : "null");
    line += ", \"rect\": " + (isRect ? RectJson(WallRect{frame.RectValue(0), frame.RectValue(1),
                                                         frame.RectValue(2), frame.RectValue(3)})
                                     : "null");
    line += ", \"chunk\": " + (isChunk ? std::to_string(frame.ChunkNumber()) : "null");
    // The chunk's text is given as quoted hex, not as decoded characters.
    line += ", \"text_bytes\": " + (isChunk ? "\"" + HexText(frame.ChunkText()) + "\"" : "null");
    line += ", \"warnings\": [";
    for (std::size_t i = 0; i < record.warnings.size(); ++i) {
        line += (i ? ", " : "") + JsonString(record.warnings[i]);
    }
    line += "]}";
    return line;
}

std::vector<std::pair<std::string_view, std::string>> StateValuesJson(const WallState& state) {
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    std::string keys = "[";
    for (std::size_t i = 0; i < state.keys.size(); ++i) {
        keys += (i ? ", " : "") + JsonString(CommandName(state.keys[i]));
    }
    keys += ']';
    // The array's size comes from kStateValueNames, so the initializers must follow its order. A
    // new name without a value would leave an empty string here and produce invalid JSON. A value
    // with no name would not compile.
    const std::array<std::string, kStateValueNames.size()> values = {
        flag(state.captionOn),
        JsonString(state.captionText),
        OptionalNumber(state.captionSize),
        OptionalNumber(state.captionPosition),
        OptionalNumber(state.captionSpeed),
        OptionalNumber(state.textColour),
        OptionalNumber(state.backgroundColour),
        flag(state.ledOn),
        RectJson(state.scaler),
        RectJson(state.cut),
        std::to_string(state.mergeSingleCount),
        keys,
        std::to_string(state.keyCount)};
    std::vector<std::pair<std::string_view, std::string>> named;
    for (std::size_t i = 0; i < values.size(); ++i) {
        named.emplace_back(kStateValueNames[i], values[i]);
    }
    return named;
}

// The `first` flag keeps a comma from preceding the first pair, giving {"state": {"name": value,
// ...}}.
std::string StateJson(const WallState& state) {
    std::string line = "{\"state\": {";
    bool first = true;
    for (const auto& [name, value] : StateValuesJson(state)) {
        line += (first ? "\"" : ", \"") + std::string(name) + "\": " + value;
        first = false;
    }
    line += "}}";
    return line;
}

// Time is shown as seconds.milliseconds, so t = 12345678 µs prints as "    12.345 s". The gap is
// signed milliseconds, such as "   +250 ms". Without a gap, ten blanks fill the same width as
// "%+7" plus " ms", which keeps the columns aligned.
std::string LogLine(const FrameRecord& record) {
    char head[64];
    const std::int64_t t = record.frame.startUs;
    if (record.gapUs) {
        std::snprintf(head, sizeof head, "%6" PRId64 ".%03d s  %+7" PRId64 " ms  ", t / 1000000,
                      static_cast<int>(t / 1000 % 1000), *record.gapUs / 1000);
    } else {
        std::snprintf(head, sizeof head, "%6" PRId64 ".%03d s  %10s  ", t / 1000000,
                      static_cast<int>(t / 1000 % 1000), "");
    }
    // The meaning and each warning are escaped, and each warning is set off by "  ! ".
    std::string line = head + HexText(record.frame.bytes) + "  " + EscapedText(record.meaning);
    for (const std::string& warning : record.warnings) {
        line += "  ! " + EscapedText(warning);
    }
    return line;
}
