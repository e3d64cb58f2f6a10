#pragma once

// The lines lcdwall-serve holds: one HeldLine each, and the one way into them for every
// side of the program. The share sockets and the HTTP adapter both hand units to Submit
// and hear the lines through Subscribe; the HTTP adapter sees it as an HttpBackend.
// Each line keeps the state its frames leave on the wall (device_link/LineState), shown
// through StateJson and told through StateChanged events, and saved, when a state folder
// is given, in a file per line that the next start reads back.
// Qt-free; any thread may call it.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device_link/HeldLine.h"
#include "device_link/LineState.h"
#include "serve/HttpBackend.h"
#include "serve/ServeOptions.h"
#include "serve/StateDocument.h"

class HeldLines : public HttpBackend {
  public:
    using Log = std::function<void(const std::string& line)>;
    // At most this often a changed line's state is written to its file: a caption of many
    // chunks is saved once, not once a chunk.
    static constexpr int kSaveEveryMs = 1000;

    // Port numbers are opened through `map`, the program's serial device map. With a
    // `stateDir`, each line's state is read from there at StartAll and saved there.
    HeldLines(const std::vector<LineToHold>& lines, const platform::SerialDeviceMap& map, Log log,
              std::string stateDir = {});
    ~HeldLines() override;

    void StartAll();
    void StopAll();  // every line freed; units not over are failed first; states saved

    // Every line, in the order given, with its identity for sharing.
    std::vector<HeldLineStatus> Ports() override;

    // Queues `unit` on the port named `portName` behind whatever is queued there; its calls
    // are made on the line's thread, none of them when the result is not Queued.
    Accepted Submit(const std::string& portName, device_link::UnitToSend unit);
    Accepted Submit(const std::string& portName, std::vector<device_link::WordCommand> unit,
                    const std::string& sender, std::function<void(UnitOutcome)> done) override;
    // Every event of every line, whoever handed over the command.
    int Subscribe(std::function<void(const device_link::LineEvent&)> listener) override;
    void Unsubscribe(int token) override;

    // The state document of the held line named `portName` as one line of JSON (what the
    // frames written on it have left on the wall, each value with when and by which kind
    // of sender it was set); empty when no line has that name.
    std::string StateJson(std::string_view portName) override;

  private:
    // A line's kept state and what the saver needs of it.
    struct Kept {
        device_link::LineState state;
        StateSince since;    // under keptMutex_
        bool dirty = false;  // under keptMutex_: changed since last saved
    };

    void Publish(const LineEvent& event);
    void Written(std::size_t line, std::span<const unsigned char> frame, const std::string& sender);
    void Restore();
    void SaveLoop();
    void SaveDirty();

    Log log_;
    const std::string stateDir_;
    std::vector<std::unique_ptr<device_link::HeldLine>> lines_;
    std::vector<std::unique_ptr<Kept>> kept_;  // one for each of lines_

    std::mutex keptMutex_;
    std::condition_variable saveWanted_;
    bool stopSaving_ = false;  // under keptMutex_
    std::thread saver_;

    std::mutex listenersMutex_;
    std::map<int, std::function<void(const device_link::LineEvent&)>> listeners_;
    int nextToken_ = 1;
};
