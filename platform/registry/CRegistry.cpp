#include "platform/registry/CRegistry.h"

#include "platform/registry/RegistryBatch.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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
bool ValidName(std::string_view name) { return name.find('\0') == std::string_view::npos && win::IsWellFormed(name); }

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

const std::vector<std::string_view>& ClassesPath()
{
    static const std::vector<std::string_view> path{"Software", "Classes"};
    return path;
}

// The batch of the calling thread (RegistryBatch.h): the hives it holds,
// locked, with a transaction open.
struct CBatchState {
    std::vector<std::pair<CHiveDb*, std::unique_lock<std::mutex>>> hives;

    CHiveDb& Join(CHiveDb& db)
    {
        for (auto& entry : hives)
            if (entry.first == &db) return db;
        std::unique_lock lock(db.Mutex());
        db.Begin(true);
        hives.emplace_back(&db, std::move(lock));
        return db;
    }
};

thread_local std::unique_ptr<CBatchState> t_batch;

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
    static CRegistry& registry = [] () -> CRegistry& {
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
    for (auto& entry : m_hives) entry.second->CloseAtExit();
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
    auto& slot = m_hives[ref.hivePath];
    // SOFTWARE in the machine hive, Software in a user's, as Windows names them.
    if (!slot) slot = std::make_unique<CHiveDb>(ref.hivePath, ref.machine ? "SOFTWARE" : "Software");
    return *slot;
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

template <class Fn>
LONG CRegistry::Run(HKEY key, REGSAM need, bool write, Fn&& fn)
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
            LONG rc = body();
            if (rc == ERROR_SUCCESS) savepoint.Commit();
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

LONG CRegistry::OpenKey(HKEY parent, std::string_view subKey, REGSAM sam, bool create, HKEY* result,
                        DWORD* disposition)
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
            for (KeyId child : db.Children(id)) db.DeleteSubtree(child);
            db.DeleteAllValues(id);
            return ERROR_SUCCESS;
        }
        KeyId target = Walk(db, id, parts, false);
        if (target == 0) return ERROR_FILE_NOT_FOUND;
        // A hive's root and the root of HKEY_CLASSES_ROOT stay.
        if (target == kRootKey || (parts.empty() && ref.predefined)) return ERROR_ACCESS_DENIED;
        if (!tree && db.HasChildren(target)) return ERROR_ACCESS_DENIED;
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
        return ERROR_SUCCESS;
    });
}

LONG CRegistry::DeleteValue(HKEY key, std::string_view name)
{
    if (!ValidName(name)) return ERROR_INVALID_PARAMETER;
    return Run(key, KEY_SET_VALUE, true, [&](CHiveDb& db, KeyId id, const CKeyRef&) {
        return db.DeleteValue(id, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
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

LONG ListValues(HKEY key, std::vector<CValueRow>& values) { return CRegistry::Instance().ListValues(key, values); }

LONG ListSubKeys(HKEY key, std::vector<std::string>& names) { return CRegistry::Instance().ListSubKeys(key, names); }

LONG ForEachValue(HKEY key, const std::function<void(const CValueView&)>& visit)
{
    return CRegistry::Instance().ForEachValue(key, visit);
}

CRegistryBatch::CRegistryBatch()
{
    if (t_batch != nullptr) return;
    t_batch = std::make_unique<CBatchState>();
    m_owner = true;
}

CRegistryBatch::~CRegistryBatch()
{
    if (!m_owner) return;
    for (auto& [db, lock] : t_batch->hives) db->Rollback();
    t_batch.reset();
}

LONG CRegistryBatch::Commit()
{
    if (!m_owner) return ERROR_SUCCESS;
    LONG rc = ERROR_SUCCESS;
    try {
        // A batch over two hives writes all of both to their logs before
        // either commits, so that a failure to write (a full disk) leaves
        // neither changed; the commits then only close their logs.
        if (t_batch->hives.size() > 1)
            for (auto& [db, lock] : t_batch->hives) db->Prepare();
        for (auto& [db, lock] : t_batch->hives) {
            db->Commit();
            lock.unlock();
        }
    } catch (const CRegFailure& failure) {
        rc = failure.code;
    }
    // What is left is rolled back by the destructor.
    std::erase_if(t_batch->hives, [](const auto& entry) { return !entry.second.owns_lock(); });
    return rc;
}

} // namespace reg
