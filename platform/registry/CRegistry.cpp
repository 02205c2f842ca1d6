#include "platform/registry/CRegistry.h"

#include "platform/registry/RegistryBatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <memory>
#include <new>
#include <utility>

#include "platform/win/StateDir.h"
#include "platform/win/WinThread.h"
#include "platform/win/WinString.h"

namespace reg {

namespace {

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// Generic rights and MAXIMUM_ALLOWED become the key rights they stand for.
REGSAM EffectiveAccess(REGSAM sam)
{
    if (sam & (kGenericAll | kMaximumAllowed)) return KEY_ALL_ACCESS;
    if (sam & (kGenericRead | kGenericExecute)) sam |= KEY_READ;
    if (sam & kGenericWrite) sam |= KEY_WRITE;
    return sam;
}

// Path components; empty ones (doubled or trailing backslashes) are skipped.
std::vector<std::string_view> SplitPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t cut = path.find('\\');
        std::string_view part = path.substr(0, cut);
        if (!part.empty()) parts.push_back(part);
        if (cut == std::string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

// A name is stored as it is given: text that conversion would change (NULs,
// lone surrogates, invalid UTF-8) is refused.
bool ValidName(std::string_view name)
{
    return name.find('\0') == std::string_view::npos && win::IsWellFormed(name);
}

// Walks from start along parts; 0 when a key is missing and create is false.
KeyId Walk(CHiveDb& db, KeyId start, const std::vector<std::string_view>& parts, bool create, bool* created = nullptr)
{
    KeyId id = start;
    if (created) *created = false;
    std::int64_t depth = -1;
    for (std::string_view part : parts) {
        KeyId child = db.FindChild(id, part);
        if (child == 0) {
            if (!create) return 0;
            if (win::Utf8ToUtf16(part).size() > kMaxKeyNameChars) throw CRegFailure{ERROR_INVALID_PARAMETER};
            // The depth of each new key; below a new key every part is new.
            if (depth < 0) depth = db.Depth(id);
            if (++depth > kMaxKeyDepth) throw CRegFailure{ERROR_INVALID_PARAMETER};
            child = db.AddChild(id, part);
            if (created) *created = true;
        } else if (created) {
            *created = false;
        }
        id = child;
    }
    return id;
}

// Deletes a key's sub-keys and values, keeping the key.
void EmptyKey(CHiveDb& db, KeyId key)
{
    for (KeyId child : db.Children(key)) db.DeleteSubtree(child);
    db.DeleteAllValues(key);
}

// Replays one change of a batch on its hive, as the call that made it did;
// a key missing meanwhile needs no deleting.
void ApplyBatchOp(CHiveDb& db, const CBatchOp& op)
{
    const std::vector<std::string_view> parts = SplitPath(op.path);
    switch (op.kind) {
    case CBatchOp::CreateKey: Walk(db, kRootKey, parts, true); return;
    case CBatchOp::SetValue:
        db.SetValue(Walk(db, kRootKey, parts, true), op.name, op.type, op.data.data(), op.data.size());
        return;
    case CBatchOp::DeleteValue:
        if (KeyId key = Walk(db, kRootKey, parts, false)) db.DeleteValue(key, op.name);
        return;
    case CBatchOp::DeleteTree:
        if (KeyId key = Walk(db, kRootKey, parts, false); key != 0 && key != kRootKey) db.DeleteSubtree(key);
        return;
    case CBatchOp::EmptyKey:
        if (KeyId key = Walk(db, kRootKey, parts, false)) EmptyKey(db, key);
        return;
    }
}

const std::vector<std::string_view>& ClassesPath()
{
    static const std::vector<std::string_view> path{"Software", "Classes"};
    return path;
}

// The batch of the calling thread (RegistryBatch.h): the hives it holds,
// locked, the ones it joined (in that order) with a transaction open, and
// the changes made in each, which the journal needs when the batch spans
// several hives.
struct CBatchHive {
    CHiveDb* db;
    std::vector<CBatchOp> ops;
};

struct CBatchState {
    // The machine hive's mutex, then the user hive's, taken when the batch
    // starts so that every holder of both takes them in that order.
    std::vector<std::unique_lock<std::mutex>> held;
    std::vector<CBatchHive> hives;
    // The changes of the call under way, kept once it succeeds.
    std::vector<CBatchOp> pending;

    CHiveDb& Join(CHiveDb& db)
    {
        for (auto& entry : hives)
            if (entry.db == &db) return db;
        const bool holding =
            std::any_of(held.begin(), held.end(), [&](const auto& lock) { return lock.mutex() == &db.Mutex(); });
        // A hive of another state directory, named while the batch lives.
        if (!holding) held.emplace_back(db.Mutex());
        db.Begin(true);
        hives.push_back(CBatchHive{&db, {}});
        return db;
    }
    void Keep(CHiveDb& db)
    {
        for (auto& entry : hives)
            if (entry.db == &db) std::move(pending.begin(), pending.end(), std::back_inserter(entry.ops));
        pending.clear();
    }
};

thread_local std::unique_ptr<CBatchState> t_batch;
// Notes a change made by the calling thread's batch (nothing outside one).
void NoteBatchChange(CHiveDb& db, CBatchOp::Kind kind, KeyId key, std::string_view name = {}, DWORD type = REG_NONE,
                     const std::vector<BYTE>& data = {})
{
    if (t_batch) t_batch->pending.push_back(CBatchOp{kind, db.KeyPath(key), std::string(name), type, data});
}

void (*g_batchStepHook)(reg::BatchStep) = nullptr;

void BatchStepDone(reg::BatchStep step)
{
    if (g_batchStepHook) g_batchStepHook(step);
}

// A batch's id: 128 random bits in hex.
std::string NewBatchId()
{
    std::random_device random;
    std::string id;
    char digits[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(digits, sizeof digits, "%08x", unsigned(random()));
        id += digits;
    }
    return id;
}

// The folder of the markers of batches whose journal may still be pending:
// one empty file "<batch id>.<file name of the hive holding the journal>".
std::string MarkerFolder(const std::string& hivePath)
{
    return hivePath.substr(0, hivePath.rfind('/')) + "/batches";
}

std::string MarkerPath(const std::string& id, const std::string& hivePath)
{
    return MarkerFolder(hivePath) + "/" + id + "." + hivePath.substr(hivePath.rfind('/') + 1);
}

// This process's id, kept current across fork() by a handler instead of a
// system call at every registry call.
std::atomic<int> g_processId{0};

int ProcessId()
{
    static const bool watched = [] {
        g_processId = int(::getpid());
        return ::pthread_atfork(nullptr, nullptr, [] { g_processId = int(::getpid()); }) == 0;
    }();
    return watched ? g_processId.load() : int(::getpid());
}

// One call inside a batch: undone alone when it fails.
class CSavepoint {
public:
    explicit CSavepoint(CHiveDb& db) : m_db(db) { m_db.Savepoint(); }
    ~CSavepoint()
    {
        if (!m_done) m_db.RollbackSavepoint();
    }
    CSavepoint(const CSavepoint&) = delete;
    CSavepoint& operator=(const CSavepoint&) = delete;
    void Commit()
    {
        m_db.ReleaseSavepoint();
        m_done = true;
    }

private:
    CHiveDb& m_db;
    bool m_done = false;
};

class CTransaction {
public:
    CTransaction(CHiveDb& db, bool write) : m_db(db) { m_db.Begin(write); }
    ~CTransaction()
    {
        if (!m_done) m_db.Rollback();
    }
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;
    void Commit()
    {
        m_db.Commit();
        m_done = true;
    }

private:
    CHiveDb& m_db;
    bool m_done = false;
};

} // namespace

CRegistry& CRegistry::Instance()
{
    static CRegistry& registry = []() -> CRegistry& {
        static CRegistry instance;
        AtExitProcess([] { Instance().CloseHivesAtExit(); });
        return instance;
    }();
    return registry;
}

void CRegistry::CloseHivesAtExit()
{
    std::scoped_lock lock(m_hivesLock);
    if (ProcessId() != m_pid) return;
    for (auto& entry : m_hives)
        if (entry.second) entry.second->CloseAtExit();
}

std::string CRegistry::HivePath(bool machine)
{
    std::string dir;
    {
        std::scoped_lock lock(m_hivesLock);
        // The state directory follows $VELMORA_STATE_DIR; look it up again
        // only when the variable changes.
        const char* env = std::getenv("VELMORA_STATE_DIR");
        std::string envValue = env ? std::string("=") + env : std::string();
        if (m_stateDir.empty() || envValue != m_stateDirEnv) {
            m_stateDir = win::StateDirectory();
            m_stateDirEnv = envValue;
        }
        dir = m_stateDir;
    }
    return machine ? dir + "/machine.hive.db" : dir + "/user-" + std::to_string(::getuid()) + ".hive.db";
}

CHiveDb& CRegistry::Hive(const CKeyRef& ref)
{
    bool opened = false;
    CHiveDb& db = OpenHive(ref.hivePath, ref.machine, opened);
    // A hive opened here may be the one a cut-short batch left behind; one
    // open already may have been left so since the last call.
    if (opened || BatchMarkersChanged(ref.hivePath)) RollBatchesForward();
    return db;
}

CHiveDb& CRegistry::OpenHive(const std::string& path, bool machine, bool& opened)
{
    std::scoped_lock lock(m_hivesLock);
    int pid = ProcessId();
    if (pid != m_pid) {
        for (auto& entry : m_hives) {
            entry.second->Abandon();
            static_cast<void>(entry.second.release()); // its mutex may be held by a thread that did not fork
        }
        m_hives.clear();
        m_pid = pid;
    }
    auto it = m_hives.find(path);
    opened = it == m_hives.end();
    // A hive that fails to open (it throws) leaves no entry behind.
    // SOFTWARE in the machine hive, Software in a user's, as Windows names them.
    if (opened) it = m_hives.emplace(path, std::make_unique<CHiveDb>(path, machine ? "SOFTWARE" : "Software")).first;
    return *it->second;
}

bool CRegistry::BatchMarkersChanged(const std::string& hivePath)
{
    // The marker folder changes when a batch over two hives starts or ends.
    // Its time has the kernel's coarse resolution: a change in the same tick
    // as the last look would keep it, so a recent time is looked at again.
    struct stat st {};
    if (::stat(MarkerFolder(hivePath).c_str(), &st) != 0) return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t changedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const int64_t nowNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    std::scoped_lock lock(m_hivesLock);
    const bool changed = changedNs != m_markersChangedNs || nowNs - changedNs < kMarkerTickNs;
    m_markersChangedNs = changedNs;
    return changed;
}

void CRegistry::HoldHivesForBatch(std::vector<std::unique_lock<std::mutex>>& held)
{
    std::vector<CHiveDb*> hives;
    for (bool machine : {true, false}) {
        try {
            bool opened = false;
            hives.push_back(&OpenHive(HivePath(machine), machine, opened));
        } catch (const CRegFailure&) {
            // A hive that cannot be opened fails the call that names it.
        }
    }
    for (CHiveDb* db : hives) held.emplace_back(db->Mutex());
}

void CRegistry::RollBatchesForward()
{
    if (t_batch) return;
    const std::string machinePath = HivePath(true), userPath = HivePath(false);
    const std::string folder = MarkerFolder(machinePath);
    std::vector<std::string> markers;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') markers.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const std::string& marker : markers) {
        const size_t dot = marker.find('.');
        const std::string id = marker.substr(0, dot);
        const std::string source = folder.substr(0, folder.rfind('/') + 1) + marker.substr(dot + 1);
        // Only this process's own hives: another user's stays for its owner.
        if (dot == std::string::npos || (source != machinePath && source != userPath)) continue;
        try {
            RollBatchForward(id, source);
        } catch (const CRegFailure&) {
            // Left for the next opening: the journal keeps the changes.
        } catch (const std::bad_alloc&) {
        }
    }
}

bool CRegistry::RollBatchForward(const std::string& id, const std::string& sourcePath)
{
    const std::string machinePath = HivePath(true), userPath = HivePath(false);
    bool opened = false;
    CHiveDb& machine = OpenHive(machinePath, true, opened);
    CHiveDb& user = OpenHive(userPath, false, opened);
    CHiveDb& source = sourcePath == machinePath ? machine : user;
    std::scoped_lock machineLock(machine.Mutex());
    std::scoped_lock userLock(user.Mutex());
    std::vector<CHiveDb*> targets;
    {
        // The source's write lock first: a batch still committing in another
        // process holds it until its journal is in place.
        CTransaction sourceTx(source, true);
        for (const std::string& target : source.BatchTargets(id)) {
            CHiveDb* db = target == machinePath ? &machine : target == userPath ? &user : nullptr;
            if (db == nullptr || db == &source) return false;
            CTransaction targetTx(*db, true);
            if (!db->BatchDone(id)) {
                for (const CBatchOp& op : source.BatchOps(id, target)) ApplyBatchOp(*db, op);
                db->SetBatchDone(id, true);
            }
            targetTx.Commit();
            targets.push_back(db);
        }
        source.ClearBatchOps(id);
        sourceTx.Commit();
    }
    BatchStepDone(BatchStep::JournalCleared);
    // The takers' records are only needed while the journal holds the batch.
    for (CHiveDb* db : targets) {
        CTransaction tx(*db, true);
        db->SetBatchDone(id, false);
        tx.Commit();
    }
    ::unlink(MarkerPath(id, sourcePath).c_str());
    return true;
}

LONG CRegistry::Resolve(HKEY key, CKeyRef& ref, std::shared_ptr<CValuePage>* values)
{
    auto value = reinterpret_cast<ULONG_PTR>(key);
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER) {
        bool machine = key != HKEY_CURRENT_USER;
        ref = CKeyRef{HivePath(machine), kRootKey, KEY_ALL_ACCESS, true, key == HKEY_CLASSES_ROOT, machine};
        if (values) {
            std::scoped_lock lock(m_handlesLock);
            auto& page = m_predefinedValues[{value, ref.hivePath}];
            if (!page) page = std::make_shared<CValuePage>();
            *values = page;
        }
        return ERROR_SUCCESS;
    }
    std::scoped_lock lock(m_handlesLock);
    auto it = m_handles.find(value);
    if (it == m_handles.end()) return ERROR_INVALID_HANDLE;
    ref = it->second.ref;
    if (values) *values = it->second.values;
    return ERROR_SUCCESS;
}

template <class Fn> LONG CRegistry::Run(HKEY key, REGSAM need, bool write, Fn&& fn)
{
    try {
        CKeyRef ref;
        if (LONG rc = Resolve(key, ref); rc != ERROR_SUCCESS) return rc;
        if ((ref.sam & need) != need) return ERROR_ACCESS_DENIED;
        CHiveDb& db = Hive(ref);
        const auto body = [&]() -> LONG {
            KeyId id = ref.key;
            if (ref.predefined && ref.classesRoot) {
                id = Walk(db, kRootKey, ClassesPath(), write);
                if (id == 0) return ERROR_FILE_NOT_FOUND;
            } else if (!ref.predefined && !db.KeyExists(id)) {
                return ERROR_KEY_DELETED;
            }
            return fn(db, id, ref);
        };
        if (t_batch) {
            CSavepoint savepoint(t_batch->Join(db));
            t_batch->pending.clear();
            LONG rc = body();
            if (rc == ERROR_SUCCESS) {
                savepoint.Commit();
                t_batch->Keep(db);
            }
            return rc;
        }
        std::scoped_lock lock(db.Mutex());
        CTransaction tx(db, write);
        LONG rc = body();
        if (rc == ERROR_SUCCESS) tx.Commit();
        return rc;
    } catch (const CRegFailure& failure) {
        return failure.code;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG CRegistry::OpenKey(HKEY parent, std::string_view subKey, REGSAM sam, bool create, HKEY* result, DWORD* disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!ValidName(subKey)) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> parts = SplitPath(subKey);
    CKeyRef opened;
    bool created = false;
    LONG rc = Run(parent, 0, create, [&](CHiveDb& db, KeyId id, const CKeyRef& ref) {
        KeyId target = Walk(db, id, parts, create, &created);
        if (target == 0) return ERROR_FILE_NOT_FOUND;
        if (created && (ref.sam & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        if (created) NoteBatchChange(db, CBatchOp::CreateKey, target);
        opened = CKeyRef{ref.hivePath, target, EffectiveAccess(sam), false, false, ref.machine};
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    try {
        std::scoped_lock lock(m_handlesLock);
        ULONG_PTR handle = m_nextHandle++;
        m_handles.emplace(handle, CHandle{std::move(opened), std::make_shared<CValuePage>()});
        *result = reinterpret_cast<HKEY>(handle);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

LONG CRegistry::CloseKey(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    std::scoped_lock lock(m_handlesLock);
    return m_handles.erase(reinterpret_cast<ULONG_PTR>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG CRegistry::CheckKey(HKEY key)
{
    return Run(key, 0, false, [](CHiveDb&, KeyId, const CKeyRef&) { return ERROR_SUCCESS; });
}

LONG CRegistry::DeleteKey(HKEY key, std::string_view subKey, bool tree)
{
    if (!ValidName(subKey)) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> parts = SplitPath(subKey);
    return Run(key, 0, true, [&](CHiveDb& db, KeyId id, const CKeyRef& ref) {
        if (parts.empty() && tree) {
            NoteBatchChange(db, CBatchOp::EmptyKey, id);
            EmptyKey(db, id);
            return ERROR_SUCCESS;
        }
        KeyId target = Walk(db, id, parts, false);
        if (target == 0) return ERROR_FILE_NOT_FOUND;
        // A hive's root and the root of HKEY_CLASSES_ROOT stay.
        if (target == kRootKey || (parts.empty() && ref.predefined)) return ERROR_ACCESS_DENIED;
        if (!tree && db.HasChildren(target)) return ERROR_ACCESS_DENIED;
        NoteBatchChange(db, CBatchOp::DeleteTree, target);
        db.DeleteSubtree(target);
        return ERROR_SUCCESS;
    });
}

LONG CRegistry::QueryValue(HKEY key, std::string_view name, DWORD& type, std::vector<BYTE>& data)
{
    if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
    return Run(key, KEY_QUERY_VALUE, false, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        return db.GetValue(id, name, type, data) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG CRegistry::SetValue(HKEY key, std::string_view name, DWORD type, std::vector<BYTE> data)
{
    if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
    return Run(key, KEY_SET_VALUE, true, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        db.SetValue(id, name, type, data.data(), data.size());
        NoteBatchChange(db, CBatchOp::SetValue, id, name, type, data);
        return ERROR_SUCCESS;
    });
}

LONG CRegistry::DeleteValue(HKEY key, std::string_view name)
{
    if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
    return Run(key, KEY_SET_VALUE, true, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        if (!db.DeleteValue(id, name)) return ERROR_FILE_NOT_FOUND;
        NoteBatchChange(db, CBatchOp::DeleteValue, id, name);
        return ERROR_SUCCESS;
    });
}

LONG CRegistry::EnumKey(HKEY key, DWORD index, std::string& name, FILETIME* written)
{
    return Run(key, KEY_ENUMERATE_SUB_KEYS, false, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        std::int64_t ticks = 0;
        if (!db.ChildAt(id, index, name, ticks)) return ERROR_NO_MORE_ITEMS;
        if (written) *written = FILETIME{DWORD(ticks), DWORD(std::uint64_t(ticks) >> 32)};
        return ERROR_SUCCESS;
    });
}

LONG CRegistry::EnumValue(HKEY key, DWORD index, const std::function<LONG(const CValueView&)>& take)
{
    // Index after index is served from the handle's page while the hive's
    // shared log index shows no commit since the page was confirmed: no
    // transaction, no look-up of the key. A batch of this thread holds its
    // hives already and always goes the long way.
    std::shared_ptr<CValuePage> page;
    CLogIndexHeader header{};
    bool headerRead = false;
    try {
        CKeyRef ref;
        if (LONG rc = Resolve(key, ref, &page); rc != ERROR_SUCCESS) return rc;
        if ((ref.sam & KEY_QUERY_VALUE) != KEY_QUERY_VALUE) return ERROR_ACCESS_DENIED;
        if (!t_batch) {
            CHiveDb& db = Hive(ref);
            std::scoped_lock lock(db.Mutex());
            headerRead = db.ReadLogIndexHeader(header);
            if (headerRead && page->Covers(index) && db.PageIsCurrent(*page, header)) {
                CValueView value;
                return page->At(index, value) ? take(value) : ERROR_NO_MORE_ITEMS;
            }
        }
    } catch (const CRegFailure& failure) {
        return failure.code;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return Run(key, KEY_QUERY_VALUE, false, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        db.ConfirmValuePage(id, index, headerRead ? &header : nullptr, *page);
        CValueView value;
        return page->At(index, value) ? take(value) : ERROR_NO_MORE_ITEMS;
    });
}

LONG CRegistry::QueryInfo(HKEY key, CKeyInfo& info)
{
    return Run(key, KEY_QUERY_VALUE, false, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        info = db.Info(id);
        return ERROR_SUCCESS;
    });
}

LONG CRegistry::ListValues(HKEY key, std::vector<CValueRow>& values)
{
    values.clear();
    return Run(key, KEY_QUERY_VALUE, false, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        values = db.Values(id);
        return ERROR_SUCCESS;
    });
}

LONG CRegistry::ListSubKeys(HKEY key, std::vector<std::string>& names)
{
    names.clear();
    return Run(key, KEY_ENUMERATE_SUB_KEYS, false, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        names = db.ChildNames(id);
        return ERROR_SUCCESS;
    });
}

LONG CRegistry::ForEachValue(HKEY key, const std::function<void(const CValueView&)>& visit)
{
    return Run(key, KEY_QUERY_VALUE, false, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        db.ForEachValue(id, visit);
        return ERROR_SUCCESS;
    });
}

LONG ListValues(HKEY key, std::vector<CValueRow>& values)
{
    return CRegistry::Instance().ListValues(key, values);
}

LONG ListSubKeys(HKEY key, std::vector<std::string>& names)
{
    return CRegistry::Instance().ListSubKeys(key, names);
}

LONG ForEachValue(HKEY key, const std::function<void(const CValueView&)>& visit)
{
    return CRegistry::Instance().ForEachValue(key, visit);
}

CRegistryBatch::CRegistryBatch()
{
    if (t_batch != nullptr) return;
    // What a batch cut short left behind is rolled forward before another.
    CRegistry::Instance().RollBatchesForward();
    t_batch = std::make_unique<CBatchState>();
    CRegistry::Instance().HoldHivesForBatch(t_batch->held);
    m_owner = true;
}

CRegistryBatch::~CRegistryBatch()
{
    if (!m_owner) return;
    for (auto& hive : t_batch->hives) hive.db->Rollback();
    t_batch.reset();
}

LONG CRegistryBatch::Commit()
{
    if (!m_owner) return ERROR_SUCCESS;
    auto& hives = t_batch->hives;
    LONG rc = ERROR_SUCCESS;
    std::string id, marker;
    const std::string firstPath = hives.empty() ? std::string() : hives[0].db->Path();
    size_t committed = 0;
    try {
        if (hives.size() > 1) {
            // The hive committing first keeps the others' changes in its
            // journal, each other hive notes the batch as taken: a process
            // cut short between the commits leaves a journal that the next
            // opening rolls forward.
            id = NewBatchId();
            CHiveDb& first = *hives[0].db;
            for (size_t i = 1; i < hives.size(); ++i) {
                first.AddBatchOps(id, hives[i].db->Path(), hives[i].ops);
                hives[i].db->SetBatchDone(id, true);
            }
            marker = MarkerPath(id, first.Path());
            ::mkdir(MarkerFolder(first.Path()).c_str(), 0700);
            const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) throw CRegFailure{ERROR_CANTWRITE};
            ::close(fd);
            // Every change of every hive is written to its log before any
            // commits, so that a failure to write (a full disk) leaves all
            // unchanged; the commits then only close their logs.
            for (auto& hive : hives) hive.db->Prepare();
            BatchStepDone(BatchStep::Journaled);
        }
        for (auto& hive : hives) {
            hive.db->Commit();
            ++committed;
            if (hives.size() > 1) BatchStepDone(committed == 1 ? BatchStep::FirstCommitted : BatchStep::Committed);
        }
    } catch (const CRegFailure& failure) {
        rc = failure.code;
    }
    for (size_t i = committed; i < hives.size(); ++i) hives[i].db->Rollback();
    hives.clear();
    t_batch->held.clear();
    if (committed == 0) {
        if (!marker.empty()) ::unlink(marker.c_str());
        return rc;
    }
    if (id.empty()) return rc;
    // The first hive holds the batch now: the rest comes from its journal,
    // here and now or at the next opening.
    try {
        if (CRegistry::Instance().RollBatchForward(id, firstPath)) rc = ERROR_SUCCESS;
    } catch (const CRegFailure&) {
        // Left for the next opening: the journal keeps the changes.
    } catch (const std::bad_alloc&) {
    }
    return rc;
}

void SetBatchStepHook(void (*hook)(BatchStep))
{
    g_batchStepHook = hook;
}

} // namespace reg
