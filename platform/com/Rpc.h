// Settings and seams of the object layer between processes (the object
// exporter). The layer is part of platform_com and installs itself in every
// process that links it; nothing needs to be called to use it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win/WinTypes.h"

namespace com::rpc {

// How long a local activation waits for a server it started to register
// its class (30 s unless set).
void SetActivationTimeout(DWORD milliseconds);

// Bounds of an exporter against peers that ask too much (for servers and
// tests that need other values than the defaults): how long an accepted
// peer may take to complete its handshake (10 s), how long a pool thread
// beyond the first two stays idle before it ends (30 s), and how many bytes
// of frames and call values all connections together may hold (512 MiB): a
// call counts twice its frame while it waits, and once it runs, the values
// its stub reads beyond that as they are read and its reply twice; a
// connection whose next frame has no room is not read until calls give
// room back, a running call whose values have none waits for it (one at a
// time goes on beyond the budget when every running call waits or none
// came back within the send-stall bound), and a call whose frame and
// values alone are larger than the whole closes its connection. Replies
// and two-way requests of this process's threads are counted but not held
// back by it.
void SetHandshakeTimeout(DWORD milliseconds);
void SetIdleThreadTimeout(DWORD milliseconds);
void SetIncomingMemoryLimit(size_t bytes);
// How long frames queued for a peer that does not read may wait without
// any of them being taken before the peer is cut off (5 s), unless the peer
// says it holds the connection back on purpose; and how long the frames of
// a peer that hold room in the bytes above (on its connection and its
// lanes) may bring in less than 64 KiB a second together while other
// connections wait for room before the peer is cut off. Queued
// frames count in the bytes above.
void SetSendStallTimeout(DWORD milliseconds);
// How long a pool thread that answered a call of a client thread waits on
// that thread's own socket for its next call before it serves others (1 ms;
// at most half the pool waits so).
void SetLaneWaitTimeout(DWORD milliseconds);
// Called whenever this exporter cuts a peer off for passing one of the
// bounds above: the peer's exporter name ("<pid>-<suffix>", empty before its
// handshake) and the bound, in words. It runs on a pool thread of the layer
// and must not call through it; null (the default) reports nothing.
using PeerCutOffHandler = void (*)(const char* peer, const char* bound);
void SetPeerCutOffHandler(PeerCutOffHandler handler);
// A seam for tests: the layer's buffers (frames, replies, queues) and the
// memory a call's values are read into fail to allocate blocks larger than
// bytes, as they would with the system out of memory. Such a failure fails
// the one call with E_OUTOFMEMORY (a reply that cannot even be queued cuts
// its connection off). None fails unless set.
void FailAllocationsAbove(size_t bytes);

// How long the calls this thread makes to objects of another process wait
// for their reply; 0 (the default) waits for as long as the peer lives. A
// call that runs out answers RPC_E_TIMEOUT: whether the peer ran it is not
// known, and its reply, should it come later, is dropped. Objects such a
// late reply hands out (an interface it returns) are not released: the peer
// keeps them until the connection closes. Returns the bound it replaces.
DWORD SetThreadCallTimeout(DWORD milliseconds);

// Whether a live process publishes the class for local activation now, so
// that activating it starts no server (the server may still not answer).
bool IsClassRunning(REFCLSID rclsid);

// Whether a call's result says that the server's process is gone or leaving:
// no call on it succeeds again. RPC_E_TIMEOUT is not such a result (the
// server may only be slow); a caller that gives up on it decides so itself.
bool IsServerGone(HRESULT hr);

// The per-user folder of the exporters' sockets and the running-class table
// (in the state directory).
std::string ExporterDirectory();

} // namespace com::rpc
