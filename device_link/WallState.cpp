/*
 * Turns decoded frames, applied one by one in arrival order, into the controller's state. Apply
 * first judges the gap since the previous frame against the pause that frame asked for, then hands
 * command and rectangle frames to ApplyCommand and caption chunks to ApplyChunk, whose text
 * becomes the record's meaning. Chunks are held by number and the whole caption is decoded again
 * after each one through DecodeCaptionBytes. Timing and chunks carry from one Apply to the next
 * until Restore forgets them.
 */
#include "device_link/WallState.h"

#include <algorithm>
#include <cstdlib>

#include "device_link/Frames.h"
#include "platform/Utf8.h"

namespace device_link {

namespace {

// What the wall shows for a command frame's value, from the command table.
std::string Meaning(const CommandInfo& info, unsigned char value) {
    // With a single choice the value is not looked at: that choice's meaning is given whatever the
    // frame carries.
    if (info.choices.size() == 1) {
        return std::string(info.meaning) + info.choices[0].meaning;
    }
    for (const ParameterChoice& choice : info.choices) {
        if (choice.value == value) {
            return std::string(info.meaning) + choice.meaning;
        }
    }
    // No choice matches: otherValue followed by the raw number, without the command's own meaning.
    return info.otherValue + std::to_string(value);
}

constexpr char32_t kReplacement = platform::kReplacementCharacter;
constexpr char16_t kFillUnit = 0xFFFF;

std::string Milliseconds(std::int64_t us) {
    return std::to_string(us / 1000);
}

// "97.4": cut, not rounded, to a tenth, as Milliseconds cuts to whole ones.
std::string TenthsOfMilliseconds(std::int64_t us) {
    // Division truncates toward zero: 97450 us gives 974 tenths and "97.4"; -450 gives -4, whose
    // tenths / 10 is 0, so the "-" is added by hand for "-0.4"; -1230 gives "-1.2" with its own
    // sign.
    const std::int64_t tenths = us / 100;
    return (tenths < 0 && tenths > -10 ? "-" : "") + std::to_string(tenths / 10) + "." +
           std::to_string(std::abs(tenths % 10));
}

}  // namespace

std::string DecodeCaptionBytes(std::span<const unsigned char> bytes) {
    std::string text;
    std::size_t i = 0;
    const auto unitAt = [&](std::size_t k) {
        // Little-endian: bytes 0x41 0x00 give unit 0x0041. Every call leaves k + 1 inside the
        // span.
        return static_cast<char16_t>(bytes[k] | bytes[k + 1] << 8);
    };
    // Runs while two bytes remain; an odd last byte is left for the check after the loop.
    while (i + 1 < bytes.size()) {
        const char16_t unit = unitAt(i);
        i += 2;
        if (unit == kFillUnit) {
            return text;
        }
        // A high surrogate is paired only when a low one follows: 0xD83D then 0xDE00 give 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600. Otherwise it becomes U+FFFD and the next unit is read
        // again on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
            const char16_t low = unitAt(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                platform::AppendUtf8(text,
                                     0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        platform::AppendUtf8(text,
                             unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : char32_t(unit));
    }
    if (i < bytes.size()) {
        platform::AppendUtf8(text, kReplacement);
    }
    return text;
}

// Keeps the given state but forgets chunks and timing, so the next frame gets no gap and a chunk
// other than 1 warns that chunk 1 was not seen.
void WallModel::Restore(const WallState& state) {
    state_ = state;
    chunks_.clear();
    lastChunk_ = 0;
    previousEndUs_.reset();
    previousEndEarliestUs_ = 0;
    previousPauseMs_ = 0;
}

FrameRecord WallModel::Apply(DecodedFrame&& frame) {
    FrameRecord record;
    if (previousEndUs_) {
        record.gapUs = frame.startUs - *previousEndUs_;
        // The arrival times are known to within what the reader could see: only a gap that
        // is short however the bytes fell within that is one the sender left short.
        const std::int64_t longestUs = frame.startUs - previousEndEarliestUs_;
        // A frame never starts before the one before it ended, whatever the bounds allow.
        const std::int64_t shortestUs =
            std::max<std::int64_t>(frame.startEarliestUs - *previousEndUs_, 0);
        // Warns only when even the longest gap the bounds allow is under the pause owed; equal
        // bounds mean the times were exact, so one figure is given instead of a range.
        if (previousPauseMs_ > 0 && longestUs < std::int64_t{previousPauseMs_} * 1000) {
            const std::string came = longestUs == shortestUs
                                         ? Milliseconds(*record.gapUs) + " ms"
                                         : "between " + TenthsOfMilliseconds(shortestUs) + " and " +
                                               TenthsOfMilliseconds(longestUs) +
                                               " ms (the line was read late)";
            record.warnings.push_back("came " + came +
                                      " after the previous frame; the controller needs " +
                                      std::to_string(previousPauseMs_) + " ms");
        }
    }
    // Stored after the gap is judged; the switch below sets the pause the next frame is held to.
    previousEndUs_ = frame.endUs;
    previousEndEarliestUs_ = frame.endEarliestUs;
    switch (frame.kind) {
        case DecodedFrame::Kind::Invalid:
            record.warnings.insert(record.warnings.begin(), frame.problem);
            record.meaning = "invalid";
            // An invalid frame asks for no pause, so the frame after it is never warned about.
            previousPauseMs_ = 0;
            break;
        case DecodedFrame::Kind::Command:
        case DecodedFrame::Kind::Rect:
            record.meaning = ApplyCommand(frame, record.warnings);
            previousPauseMs_ = kPauseAfterCommandMs;
            break;
        case DecodedFrame::Kind::CaptionChunk:
            record.meaning = ApplyChunk(frame, record.warnings);
            previousPauseMs_ = kPauseAfterChunkMs;
            break;
    }
    record.frame = std::move(frame);
    return record;
}

std::string WallModel::ApplyCommand(const DecodedFrame& frame, std::vector<std::string>& warnings) {
    const Command command = frame.command->command;
    if (frame.kind == DecodedFrame::Kind::Rect) {
        const WallRect rect{frame.RectValue(0), frame.RectValue(1), frame.RectValue(2),
                            frame.RectValue(3)};
        (command == Command::LedScaler ? state_.scaler : state_.cut) = rect;
        return std::string(frame.command->meaning) + " x " + std::to_string(rect.x) + ", y " +
               std::to_string(rect.y) + ", " + std::to_string(rect.width) + " x " +
               std::to_string(rect.height);
    }
    const unsigned char p = frame.Parameter();
    // An unknown parameter is only warned about; the command still changes the state below.
    if (AcceptedChoice(*frame.command, p) == nullptr) {
        warnings.push_back("parameter " + std::to_string(p) + " is not one " + frame.command->name +
                           " is known to take");
    }
    switch (command) {
        case Command::CaptionOn:
            state_.captionOn = true;
            break;
        case Command::CaptionOff:
            state_.captionOn = false;
            break;
        case Command::CaptionPosition:
            state_.captionPosition = p;
            break;
        case Command::CaptionTextColour:
            state_.textColour = p;
            break;
        case Command::CaptionBackgroundColour:
            state_.backgroundColour = p;
            break;
        case Command::CaptionSpeed:
            state_.captionSpeed = p;
            break;
        case Command::CaptionSize:
            state_.captionSize = p;
            break;
        case Command::LedEnable:
            state_.ledOn = true;
            break;
        case Command::LedDisable:
            state_.ledOn = false;
            break;
        case Command::MergeSingle:
            ++state_.mergeSingleCount;
            break;
        default:
            // The remote keys: the rest of the command layout's rows.
            if (state_.keys.size() == WallState::kKeptKeys) {
                state_.keys.erase(state_.keys.begin());
            }
            state_.keys.push_back(command);
            ++state_.keyCount;
            break;
    }
    return Meaning(*frame.command, p);
}

std::string WallModel::ApplyChunk(const DecodedFrame& frame, std::vector<std::string>& warnings) {
    const int number = frame.ChunkNumber();
    // Chunk 0 changes nothing here, but Apply still sets the chunk pause for the next frame.
    if (number == 0) {
        warnings.push_back("chunk number 0: chunks are numbered from 1; ignored");
        return std::string(frame.command->meaning) + " 0";
    }
    // Chunk 1 starts a new caption: the chunks of the one before are dropped.
    if (number == 1) {
        chunks_.clear();
        lastChunk_ = 0;
    } else if (lastChunk_ == 0 && chunks_.empty()) {
        warnings.push_back("chunk " + std::to_string(number) + " without a chunk 1 before it");
    }
    const auto slot = static_cast<std::size_t>(number - 1);
    if (chunks_.size() <= slot) {
        chunks_.resize(slot + 1);
    }
    // With lastChunk_ 2, chunk 4 warns "chunk 3 missing" and chunk 6 "chunks 3 to 5 missing"; with
    // lastChunk_ 0 nothing is missing. At or below lastChunk_, a full slot means "repeated", an
    // empty one "came late".
    if (number > lastChunk_ + 1 && lastChunk_ > 0) {
        warnings.push_back(number == lastChunk_ + 2
                               ? "chunk " + std::to_string(lastChunk_ + 1) + " missing"
                               : "chunks " + std::to_string(lastChunk_ + 1) + " to " +
                                     std::to_string(number - 1) + " missing");
    } else if (number <= lastChunk_) {
        warnings.push_back(chunks_[slot] ? "chunk " + std::to_string(number) + " repeated"
                                         : "chunk " + std::to_string(number) + " came late");
    }
    // Zero-filled past what ChunkText gives; a repeated chunk replaces the one held.
    std::array<unsigned char, 10> text{};
    std::copy(frame.ChunkText().begin(), frame.ChunkText().end(), text.begin());
    chunks_[slot] = text;
    lastChunk_ = std::max(lastChunk_, number);

    // Rebuilt from every held chunk in slot order; empty slots are skipped, so text after a
    // missing chunk closes up onto the text before it.
    std::vector<unsigned char> bytes;
    for (const auto& chunk : chunks_) {
        if (chunk) {
            bytes.insert(bytes.end(), chunk->begin(), chunk->end());
        }
    }
    state_.captionText = DecodeCaptionBytes(bytes);
    return std::string(frame.command->meaning) + " " + std::to_string(number) + ": " +
           state_.captionText;
}

}  // namespace device_link
