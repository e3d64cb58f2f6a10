#pragma once

// The pause after a frame, taken without freezing the windows.
//
// The controller needs a gap after every frame, and an operator's actions must reach it
// one after another, in order. The window thread therefore stays inside the handler that
// sends until its last pause is over, as before; but while it waits it runs an event loop
// that handles everything except user input: the windows repaint, answer the window
// manager's liveness pings and follow moves. Clicks, keys and close requests made
// meanwhile wait their turn and are handled afterwards, in order.
//
// A send is "under way" from the first pause of an operator's action until control is back
// in an event loop outside any pause. One that lasts longer than kBusyCursorAfterMs shows
// the busy cursor over every window of the program until it ends.

#include <functional>

namespace app {

inline constexpr int kBusyCursorAfterMs = 500;

// Routes platform::Sleep through the live pause; RemoveLivePause restores the plain sleep.
void InstallLivePause();
void RemoveLivePause();

// Pauses for at least `milliseconds`, handling every event but user input meanwhile.
// Called while a live pause already runs (from something that event loop handled), it
// blocks instead, so pauses never nest.
void LivePause(unsigned milliseconds);

// True while a send is under way (see above).
bool SendUnderWay();

// Runs `action` once the send under way has ended, in the order given; at once when none
// is under way. A request the platform does not hold back as user input (a close request
// on some platforms) waits its turn through here.
void AfterSend(std::function<void()> action);

}  // namespace app
