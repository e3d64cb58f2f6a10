#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/SerialApi.h"

namespace platform {

// The serial seam that picks, by the device's name, which seam opens it: a network address
// (tcp://, socket://, rfc2217://) goes to `network`, anything else to `local`. Every later
// step goes to the seam that opened the handle.
class SerialRouter final : public SerialApi {
  public:
    SerialRouter(SerialApi& local, SerialApi& network) : local_(local), network_(network) {}

    OpenResult OpenDevice(const std::string& devicePath) override;
    bool GetLineSettings(SerialHandle handle, LineSettings& settings) override;
    bool SetLineSettings(SerialHandle handle, const LineSettings& settings) override;
    void Purge(SerialHandle handle, PurgeQueues queues) override;
    WriteResult WriteByte(SerialHandle handle, unsigned char byte, int waitMs) override;
    WriteResult Drain(SerialHandle handle, int limitMs) override;
    bool HasGone(SerialHandle handle) override;
    void ClosePort(SerialHandle handle) override;
    int BytesWaiting(SerialHandle handle) override;
    bool WaitForInput(SerialHandle handle, int limitMs) override;
    ReadResult Read(SerialHandle handle, void* buffer, int count) override;

  private:
    SerialApi& Owner(SerialHandle handle);

    SerialApi& local_;
    SerialApi& network_;
    // The open handles of `network`; ports open and close on several threads at once.
    std::mutex ownersMutex_;
    std::map<SerialHandle, SerialApi*> owners_;
};

}  // namespace platform
