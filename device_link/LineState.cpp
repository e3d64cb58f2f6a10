#include "device_link/LineState.h"

#include <algorithm>

namespace device_link {

namespace {

// Each whole frame is fed a second after the one before, so that no timing judgement of
// the decoder (a silence inside a frame) can ever join two of them.
constexpr std::int64_t kFrameStepUs = 1'000'000;

}  // namespace

std::vector<std::string_view> ValuesSetBy(const DecodedFrame& frame) {
    if (frame.kind == DecodedFrame::Kind::CaptionChunk) {
        if (frame.ChunkNumber() == 0) {
            return {};  // the model ignores it
        }
        return {"caption_text"};
    }
    if (frame.command == nullptr ||
        (frame.kind != DecodedFrame::Kind::Command && frame.kind != DecodedFrame::Kind::Rect)) {
        return {};
    }
    switch (frame.command->command) {
        case Command::CaptionOn:
        case Command::CaptionOff:
            return {"caption_on"};
        case Command::CaptionPosition:
            return {"caption_position"};
        case Command::CaptionTextColour:
            return {"text_colour"};
        case Command::CaptionBackgroundColour:
            return {"background_colour"};
        case Command::CaptionSpeed:
            return {"caption_speed"};
        case Command::CaptionSize:
            return {"caption_size"};
        case Command::LedEnable:
        case Command::LedDisable:
            return {"led_on"};
        case Command::LedScaler:
            return {"scaler"};
        case Command::LedCut:
            return {"cut"};
        case Command::MergeSingle:
            return {"merge_single_count"};
        case Command::CaptionTextChunk:
            return {};
        default:
            return {"keys", "key_count"};  // the remote keys, as the model counts them
    }
}

LineState::LineState()
    : decoder_([this](DecodedFrame&& frame) {
          const std::vector<std::string_view> set = ValuesSetBy(frame);
          setNow_.insert(setNow_.end(), set.begin(), set.end());
          model_.Apply(std::move(frame));
      }) {}

std::vector<std::string> LineState::Written(std::span<const unsigned char> frame,
                                            std::string_view sender, std::int64_t atMs) {
    std::lock_guard lock(mutex_);
    setNow_.clear();
    clockUs_ += kFrameStepUs;
    decoder_.Feed(frame, clockUs_);
    // A frame is handed over whole, so nothing of it may wait for bytes to come.
    decoder_.Finish();
    std::vector<std::string> names;
    for (const std::string_view name : kStateValueNames) {
        if (std::find(setNow_.begin(), setNow_.end(), name) != setNow_.end()) {
            stamps_[std::string(name)] = StateStamp{atMs, std::string(sender), false};
            names.emplace_back(name);
        }
    }
    return names;
}

void LineState::Restore(const KeptState& saved) {
    std::lock_guard lock(mutex_);
    model_.Restore(saved.wall);
    stamps_ = saved.stamps;
    for (auto& [name, stamp] : stamps_) {
        stamp.restored = true;
    }
}

KeptState LineState::Snapshot() const {
    std::lock_guard lock(mutex_);
    return KeptState{model_.State(), stamps_};
}

}  // namespace device_link
