// The seams of the COM runtime for what lies outside one thread or one
// process: the dispatcher that hands calls to a single-threaded apartment,
// and the layer between processes (the object exporter), which installs
// itself here and reads the class objects this process offers.
#pragma once

#include <functional>
#include <vector>

#include "platform/com/ObjBase.h"

namespace com {

// ---- Apartments ----------------------------------------------------------------

enum class ApartmentKind { None, MultiThreaded, SingleThreaded };

// The apartment of the calling thread.
ApartmentKind CurrentApartment();

// Work handed to a single-threaded apartment, run on its thread.
using ApartmentWork = std::function<void()>;
// Delivers work to the apartment's thread; false when it cannot.
using ApartmentDispatcher = std::function<bool(ApartmentWork work)>;

// Installs the dispatcher of the calling thread's single-threaded apartment
// (a GUI posts the work to its event loop). An empty dispatcher restores the
// default, which queues the work and posts kApartmentCallMessage to the
// thread's message queue; the thread's message loop answers that message
// with RunApartmentCalls. False when the thread is not in a single-threaded
// apartment.
bool SetApartmentDispatcher(ApartmentDispatcher dispatcher);

// Hands work to the single-threaded apartment of thread threadId. False when
// that thread is in no single-threaded apartment or its dispatcher refused.
bool PostToApartment(DWORD threadId, ApartmentWork work);

// The thread message that announces queued apartment work.
constexpr UINT kApartmentCallMessage = 0xBF00; // WM_APP range, private to the runtime

// Runs the work queued for the calling thread's apartment by the default
// dispatcher; returns how many calls ran.
size_t RunApartmentCalls();

// ---- Between processes ---------------------------------------------------------------

// Installed by the object exporter when a process initialises COM.
class IProcessActivation {
public:
    virtual ~IProcessActivation() = default;
    // Activation of a class that this process neither registered nor can
    // load: start or reach its local server.
    virtual HRESULT GetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                                   void** ppv) = 0;
    // CoCreateInstance of such a class: the class object and its
    // CreateInstance in one step in the server, so that no server can leave
    // between the two; a server that is leaving is replaced.
    virtual HRESULT CreateInstance(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                                   void** ppv) = 0;
    // Cut every remote connection to the object (CoDisconnectObject).
    virtual HRESULT DisconnectObject(IUnknown* pUnk) = 0;
    // The set of PublishedClasses changed: publish it again.
    virtual void ClassTableChanged() = 0;
};

// Installs (or with null removes) the layer. Not owned.
void SetProcessActivation(IProcessActivation* pActivation);

// The classes this process offers to others: registered for
// CLSCTX_LOCAL_SERVER, resumed, and not yet used when single-use.
std::vector<CLSID> PublishedClasses();

// An activation request from another process: the class object asked for,
// marking a single-use registration as used. CO_E_SERVER_STOPPING when the
// class is registered but suspended or used, REGDB_E_CLASSNOTREG when not
// registered for CLSCTX_LOCAL_SERVER.
HRESULT GetClassObjectForRemote(REFCLSID rclsid, REFIID riid, void** ppv);

// An instance asked for by another process: the published class object's
// CreateInstance. The same results as GetClassObjectForRemote when there is
// no such class object. While it runs the process counts as busy for
// SuspendClassObjectsIfIdle.
HRESULT CreateInstanceForRemote(REFCLSID rclsid, REFIID riid, void** ppv);

// How a local server leaves without losing a client: when no activation
// from another process is under way and isIdle() (called under the class
// table's lock) holds, suspends every class object and returns true; the
// server may then end. An activation that arrives afterwards is answered
// CO_E_SERVER_STOPPING and goes to another server. False (nothing changed)
// when the server is busy.
bool SuspendClassObjectsIfIdle(const std::function<bool()>& isIdle);

} // namespace com
