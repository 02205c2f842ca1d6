// The process's registry: the table of open key handles and one CHiveDb per
// hive file. Names are UTF-8 here; the W and A entry points convert text
// and apply the callers' buffer protocols. Internal to platform/registry.
//
// Any thread may call. Lock order: the handle table or the hive cache (each
// held only to copy out), then one hive's mutex for the rest of the call. A
// batch, and rolling one forward, hold the machine hive's mutex, then the
// user hive's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry/CHiveDb.h"
#include "platform/registry/Registry.h"

namespace reg {

class CRegistry {
public:
    static CRegistry& Instance();

    // Opens (or with create, creates) subKey below parent; empty subKey
    // opens parent again.
    LONG OpenKey(HKEY parent, std::string_view subKey, REGSAM sam, bool create, HKEY* result, DWORD* disposition);
    LONG CloseKey(HKEY key);
    // ERROR_SUCCESS while the key exists.
    LONG CheckKey(HKEY key);
    // tree: with all sub-keys; empty subKey and tree: empties key itself.
    LONG DeleteKey(HKEY key, std::string_view subKey, bool tree);

    LONG QueryValue(HKEY key, std::string_view name, DWORD& type, std::vector<BYTE>& data);
    LONG SetValue(HKEY key, std::string_view name, DWORD type, std::vector<BYTE> data);
    LONG DeleteValue(HKEY key, std::string_view name);
    LONG EnumKey(HKEY key, DWORD index, std::string& name, FILETIME* written);
    // take receives the value (valid during the call, with the hive held)
    // and gives the call's result.
    LONG EnumValue(HKEY key, DWORD index, const std::function<LONG(const CValueView&)>& take);
    LONG QueryInfo(HKEY key, CKeyInfo& info);
    LONG ListValues(HKEY key, std::vector<CValueRow>& values);
    LONG ListSubKeys(HKEY key, std::vector<std::string>& names);
    LONG ForEachValue(HKEY key, const std::function<void(const CValueView&)>& visit);
    // ExitProcess is near: hives not in use are closed.
    void CloseHivesAtExit();

    // Completes batches over several hives that a process left cut short
    // between its commits (their markers name them), as far as this
    // process's hives go. Nothing while the thread runs a batch.
    void RollBatchesForward();
    // Locks the machine hive, then the user hive, for a batch starting.
    void HoldHivesForBatch(std::vector<std::unique_lock<std::mutex>>& held);
    // Applies the batch id from the journal of the hive at sourcePath to
    // each hive that has not taken it and clears the journal; false when a
    // hive it needs is not one of this process's.
    bool RollBatchForward(const std::string& id, const std::string& sourcePath);

private:
    // What a handle stands for. classesRoot: the key is the hive's
    // Software\Classes, looked up (or created) at each use.
    struct CKeyRef {
        std::string hivePath;
        KeyId key = kRootKey;
        REGSAM sam = KEY_ALL_ACCESS;
        bool predefined = false;
        bool classesRoot = false;
        bool machine = true; // the machine hive, else the user's
    };

    // An open handle: its key and the page of values its enumeration is
    // served from (shared with calls under way when the handle closes).
    struct CHandle {
        CKeyRef ref;
        std::shared_ptr<CValuePage> values;
    };

    template <class Fn> LONG Run(HKEY key, REGSAM need, bool write, Fn&& fn);
    // values, when given, receives the handle's page of values.
    LONG Resolve(HKEY key, CKeyRef& ref, std::shared_ptr<CValuePage>* values = nullptr);
    // The key's hive, opened on first use (which rolls batches forward).
    CHiveDb& Hive(const CKeyRef& ref);
    // opened: true when this call opened the hive.
    CHiveDb& OpenHive(const std::string& path, bool machine, bool& opened);
    // Whether a batch over two hives may have started or ended (in any
    // process) since the last look: its marker folder changed.
    bool BatchMarkersChanged(const std::string& hivePath);
    std::string HivePath(bool machine);

    std::mutex m_handlesLock;
    std::unordered_map<ULONG_PTR, CHandle> m_handles;
    // Pages of the predefined keys, by key and hive file.
    std::map<std::pair<ULONG_PTR, std::string>, std::shared_ptr<CValuePage>> m_predefinedValues;
    ULONG_PTR m_nextHandle = 0x1000;

    std::mutex m_hivesLock;
    std::map<std::string, std::unique_ptr<CHiveDb>> m_hives;
    int m_pid = 0;
    int64_t m_markersChangedNs = -1; // the marker folder's time at the last look
    static constexpr int64_t kMarkerTickNs = 50'000'000;
    std::string m_stateDirEnv;
    std::string m_stateDir;
};

} // namespace reg
