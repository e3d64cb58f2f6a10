#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/XServer.h"

namespace testing_support {

// A run of mouse and keyboard actions, played in one go. The X server takes them at once
// and queues them for the program, exactly as a user's fast hands would: a program that
// is busy handles them afterwards, in order.
class InputScript {
  public:
    InputScript& MoveTo(Point p);
    InputScript& Click(Point p);  // left button, pressed and released at p
    // `times` clicks at p, one after another as fast as the X server takes them.
    InputScript& ClickTimes(Point p, int times);
    InputScript& Press(Point p);
    InputScript& Release(Point p);
    // Left button pressed at `from`, moved to `to` in a few steps, released there.
    InputScript& Drag(Point from, Point to);
    // Key names as X calls them, with "+" for chords: "Return", "ctrl+a", "Down".
    InputScript& Key(std::string_view keys);
    // The key pressed and held for `ms`, then released: the X server repeats it meanwhile,
    // as it does for a user's held key.
    InputScript& Hold(std::string_view key, int ms);

    const std::vector<std::string>& Arguments() const { return arguments_; }
    bool Empty() const { return arguments_.empty(); }

  private:
    std::vector<std::string> arguments_;
};

// Real input through the XTEST extension (the xdotool program): the events are made by the
// X server itself, so the program under test meets them as it would meet a user's.
class XInput {
  public:
    explicit XInput(std::string display) : display_(std::move(display)) {}

    void Play(const InputScript& script);
    void Click(Point p) { Play(InputScript().Click(p)); }
    void Key(std::string_view keys) { Play(InputScript().Key(keys)); }
    // Types UTF-8 text into whatever has the keyboard focus, delayMs between keys.
    // Characters the keyboard map lacks (Chinese, for one) get a spare key code bound to
    // them for the moment of the key press; give the program time to see the new map:
    // 50 ms or more between keys for such text.
    void Type(std::string_view text, int delayMs);

  private:
    void Run(std::vector<std::string> arguments, int timeoutMs);

    std::string display_;
};

}  // namespace testing_support
