// The wire protocol of the object layer between processes: frames on a Unix
// domain stream socket, their header, types and limits. Both ends are
// processes of this build on one machine, so values travel in host order.
//
// A frame is a FrameHeader followed by `size` payload bytes:
//   Hello     (client -> server, first frame): magic u32, lowest and highest
//             version u16 u16, pid u32, exporter name (u16 length + bytes),
//             then optionally the kind u8 (HelloKind) and a lane token u64:
//             for a connection, the token the sender accepts on lanes into
//             it; for a lane, the token the receiver gave out
//   HelloAck  (server -> client): chosen version u16, exporter name, and for
//             a connection the lane token the server accepts
//
// A lane is a second socket of one thread of the connecting process, for
// its own calls to the other: it carries requests one way and their replies
// back, the calls reach the objects of the connection whose token it showed,
// and the other side never calls through it. The first request may follow
// the lane's Hello before its HelloAck: the server answers the Hello first
// and runs nothing that came after a Hello it refused.
//   Request   objectId u64, interface id (16 bytes), the in-parameters;
//             `method` is the vtable slot, callId names the reply
//   OneWay    as Request, no reply
//   Reply     HRESULT i32, then the out-parameters unless kReplyNoOuts;
//             with call id 0 and no payload (no call has that id), a notice
//             that the sender holds the connection back on purpose (its
//             budget or its calls in flight are full): the receiver's queue
//             to it is not a stalled peer's while notices come
// Object 0 of every exporter is its control object (ControlMethod).
#pragma once

#include <cstdint>

namespace com::rpc {

constexpr uint32_t kHelloMagic = 0x43505256; // "VRPC"
constexpr uint16_t kLowestVersion = 1;
constexpr uint16_t kHighestVersion = 1;

// Limits checked before anything is allocated for what a peer sent.
// One frame holds one call: a million items added at once, their IDs and
// results with them, take 100 to 200 MB.
constexpr uint32_t kMaxFrameBytes = 256u << 20;
constexpr uint32_t kMaxHelloBytes = 512;
constexpr uint32_t kMaxArrayElements = 1u << 20;
constexpr uint32_t kMaxNameBytes = 128;
constexpr uint16_t kMaxSafeArrayDims = 32;
// VARIANTs nest through arrays of VARIANT; deeper values are refused.
constexpr int kMaxVariantDepth = 32;

enum class FrameType : uint8_t {
    Hello = 1,
    HelloAck = 2,
    Request = 3,
    OneWay = 4,
    Reply = 5,
};

enum HelloKind : uint8_t {
    kHelloConnection = 0,
    kHelloLane = 1,
};

// Reply flags.
constexpr uint8_t kReplyNoOuts = 0x01;

struct FrameHeader {
    uint32_t size; // payload bytes after the header
    uint8_t type;  // FrameType
    uint8_t flags;
    uint16_t method;
    uint64_t callId;
};
static_assert(sizeof(FrameHeader) == 16);

constexpr uint64_t kControlObject = 0;

enum ControlMethod : uint16_t {
    kActivate = 1,             // CLSID, IID -> HRESULT, object reference
    kRemQueryInterface = 2,    // object id, IID -> HRESULT
    kRemRelease = 3,           // object id, count (one-way)
    kRemAddRefForTransfer = 4, // object id -> HRESULT, token
    kRemRedeem = 5,            // object id, token -> HRESULT
    kCreateInstance = 6,       // CLSID, IID -> HRESULT, object reference (a new object)
};

// Object references (the marshaled form of an interface pointer).
enum ObjRefTag : uint8_t {
    kObjRefNull = 0,
    kObjRefSender = 1,   // object id: an object of the sending process
    kObjRefReceiver = 2, // object id: an object of the receiving process, with one
                         // of the references its sender held
    kObjRefThird = 3,    // exporter name, object id, transfer token (kRemRedeem)
};

} // namespace com::rpc
