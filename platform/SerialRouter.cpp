/*
 * Routes each serial call to the seam that opened its handle. OpenDevice sends a name that looks
 * like a network address to network_ and anything else to local_, and records only network handles
 * in owners_. Every later call finds its seam through Owner. ClosePort drops the record before the
 * close.
 */
#include "platform/SerialRouter.h"

#include "platform/NetworkAddress.h"

namespace platform {

// Any handle not in owners_ (local, unknown or already closed) goes to local_. The lock covers
// only the lookup, not the call made on the returned seam.
SerialApi& SerialRouter::Owner(SerialHandle handle) {
    const std::lock_guard guard(ownersMutex_);
    const auto found = owners_.find(handle);
    return found == owners_.end() ? local_ : *found->second;
}

OpenResult SerialRouter::OpenDevice(const std::string& devicePath) {
    if (!LooksLikeNetworkAddress(devicePath)) {
        return local_.OpenDevice(devicePath);
    }
    OpenResult result = network_.OpenDevice(devicePath);
    // A failed open leaves no record, so no entry ever maps kNoSerialHandle.
    if (result.handle != kNoSerialHandle) {
        const std::lock_guard guard(ownersMutex_);
        owners_[result.handle] = &network_;
    }
    return result;
}

bool SerialRouter::GetLineSettings(SerialHandle handle, LineSettings& settings) {
    return Owner(handle).GetLineSettings(handle, settings);
}

bool SerialRouter::SetLineSettings(SerialHandle handle, const LineSettings& settings) {
    return Owner(handle).SetLineSettings(handle, settings);
}

void SerialRouter::Purge(SerialHandle handle, PurgeQueues queues) {
    Owner(handle).Purge(handle, queues);
}

WriteResult SerialRouter::WriteByte(SerialHandle handle, unsigned char byte, int waitMs) {
    return Owner(handle).WriteByte(handle, byte, waitMs);
}

WriteResult SerialRouter::Drain(SerialHandle handle, int limitMs) {
    return Owner(handle).Drain(handle, limitMs);
}

bool SerialRouter::HasGone(SerialHandle handle) {
    return Owner(handle).HasGone(handle);
}

void SerialRouter::ClosePort(SerialHandle handle) {
    // Looked up before the erase: afterwards a network handle would resolve to local_ and be
    // closed by the wrong seam.
    SerialApi& owner = Owner(handle);
    {
        // Forgotten before the close: once closed, the number may be reused at once.
        const std::lock_guard guard(ownersMutex_);
        owners_.erase(handle);
    }
    owner.ClosePort(handle);
}

int SerialRouter::BytesWaiting(SerialHandle handle) {
    return Owner(handle).BytesWaiting(handle);
}

bool SerialRouter::WaitForInput(SerialHandle handle, int limitMs) {
    return Owner(handle).WaitForInput(handle, limitMs);
}

ReadResult SerialRouter::Read(SerialHandle handle, void* buffer, int count) {
    return Owner(handle).Read(handle, buffer, count);
}

}  // namespace platform
