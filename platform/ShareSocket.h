#pragma once

// The local socket through which the holder of a serial line takes commands from other
// programs of ours: a Unix stream socket in the abstract namespace (no file, gone with its
// holder), named from the line's identity, so that every program finds a line's holder
// from the device alone. Offers listening, accepting, connecting, the peer's credentials,
// bounded reads and writes, and the check that a peer really holds a device. It never
// listens on a network, never blocks without a limit, and knows nothing of what is said.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The bounds every holder keeps on its share socket, whatever its callers do.
// Callers served at once; any more wait in the socket's queue, and past it in their
// connect, until one leaves.
inline constexpr std::size_t kMaxShareCallers = 64;
// While the socket's name is taken, or the process has no descriptor to spare for a
// caller, the holder tries again this often; it never gives up, and never spins.
inline constexpr int kShareRetryMs = 1000;
// How long a caller waits for room in a busy holder's queue before it gives up (EAGAIN).
inline constexpr int kShareQueueWaitMs = 5000;

// What names a line for sharing: a local device by its path with every link followed
// ("/dev/ttyUSB0" for a /dev/serial/by-id name or a ports-folder link), a network address
// as written ("tcp://host:port"). A device path that does not resolve stays as written.
std::string LineIdentity(const std::string& deviceOrAddress);

// The socket's name in the abstract namespace, without its leading NUL: "lcdwall/line" and
// the identity ("lcdwall/line/dev/ttyUSB0"; `ss -xl` shows it as "@lcdwall/line/dev/...").
// An identity too long for a socket name is shortened to a digest of it.
std::string ShareSocketName(const std::string& identity);

// Who is at the other end of a connected local socket, as the kernel saw it connect: its
// process, its user, and every group it was in (its own and its supplementary ones).
struct SharePeer {
    int pid = 0;
    unsigned uid = 0;
    std::vector<unsigned> groups;
};

// The group whose members a holder takes commands from besides its own user and root.
struct ShareGroup {
    unsigned gid = 0;
    std::string name;
};

// Listens on the line's share socket: non-blocking, closed on exec. The descriptor, or -1
// with errno set (EADDRINUSE when someone listens there already).
int ListenOnShareSocket(const std::string& identity);
// One waiting connection, non-blocking and closed on exec; -1 when none waits (EAGAIN) or
// when there is no room to take it now (see NoRoomToAccept).
int AcceptShareConnection(int listenFd);
// True for an accept that failed for want of descriptors or memory: the connection stays
// queued and the listener readable, so accepting again at once fails again. Wait instead.
bool NoRoomToAccept(int error);
// Connects to the line's share socket, waiting at most kShareQueueWaitMs for room in the
// holder's queue; -1 with errno set when nobody listens there (ECONNREFUSED, ENOENT) or
// the queue stayed full (EAGAIN). The descriptor is non-blocking and closed on exec.
int ConnectToShareSocket(const std::string& identity);

// The peer of a connected local socket, as the kernel saw it connect (or listen): its
// credentials (SO_PEERCRED) and its groups (SO_PEERGROUPS). Nothing the peer says counts.
std::optional<SharePeer> PeerOf(int fd);
// The one rule of who may hand a holder commands: the user the holder runs as, root, and,
// when the holder names one, the members of `group` (by any of the peer's groups).
bool PeerMayHandCommands(const SharePeer& peer, const std::optional<ShareGroup>& group = {});
// The group of that name; nullopt when the system has none.
std::optional<ShareGroup> GroupNamed(const std::string& name);

// Whether the process at the other end of a share socket really holds the line `device`
// (whose identity is `identity`), so that nobody takes commands or a panel by binding the
// line's socket name first: it holds the device's lock, or for a network line the lock of
// its address (without one, only our own user or root may stand for it). `lookupWithinMs`
// bounds resolving a network line's host for its lock files' names.
bool PeerHoldsLine(const SharePeer& peer, const std::string& device, const std::string& identity,
                   int lookupWithinMs);

// True when process `pid` holds the device at `devicePath` by the exclusive lock every
// program of ours takes on a port (as /proc/locks tells anyone), so that a socket someone
// else bound under the device's name is never taken for its holder.
bool ProcessHoldsDevice(int pid, const std::string& devicePath);

// Writes all of `bytes` to a non-blocking descriptor, waiting at most limitMs in all for
// room. False when the peer is gone or took too long; how much went out is then unknown.
bool WriteWithin(int fd, std::string_view bytes, int limitMs);
// Reads what is there, waiting at most limitMs (-1: as long as it takes) for the first
// byte. The count read; 0 at the end of the stream; -1 on an error or when the time ran out
// (errno ETIMEDOUT).
long ReadWithin(int fd, char* buffer, unsigned long size, int limitMs);

// Writes what the descriptor takes now, without waiting: the count written (0 when it takes
// nothing now), or -1 when the peer is gone.
long WriteSome(int fd, std::string_view bytes);
// Reads what is there without waiting: the count, 0 at the end of the stream, -1 when
// nothing is there (errno EAGAIN) or on an error.
long ReadSome(int fd, char* buffer, unsigned long size);

void CloseDescriptor(int fd);

}  // namespace platform
