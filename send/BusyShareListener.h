#pragma once

// lcdwall-send as a holder, for as long as it has a port open itself: senders that come
// meanwhile are told to wait, and to try the port again once it is free.

#include <memory>
#include <string>

// While lcdwall-send holds a port: greets whoever comes for it with "busy", and once the
// port is closed, tells each of them to try again.
class BusyShareListener {
  public:
    explicit BusyShareListener(const std::string& device);  // starts listening
    ~BusyShareListener();                                   // the port must be closed by now
    BusyShareListener(const BusyShareListener&) = delete;
    BusyShareListener& operator=(const BusyShareListener&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};
