// The runtime's view of the configuration database. The component attaches
// itself and has the object load a database file (IPersistFile) or a data
// link (IOPCTKConfigurationAux); a load reads the bookkeeping tables
// IDSequences and TableIDs, has LoadTables read the definition tables (the
// driver's subclass does; this class reads none) and has the address space's
// node map load the node tables. Afterwards the object answers lookups of
// definition objects by ID, the sequence and table-ID bookkeeping, and the
// periodic question whether the database changed.
//
// The database is only read, each load and each change check through a data
// source of its own that is released afterwards. The object remembers which
// file (device and inode) its rows and positions came from: a check that
// finds another file under the name, or sequences that went backwards, has
// the file loaded whole. Trouble reaching the file is traced once when it
// starts or changes its reason and once when it ends; a load that failed on
// the file's rows is not repeated until the file changes.
//
// Threads: the component's thread at start-up and the general scheduler's
// workers for the change check. One re-entrant lock, m_lock, guards every
// member; loads run inside it, so the tree lock is always taken after it.
// IsConfigurationChanged takes it step by step; the counter settings are
// atomics.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfigurationAux.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConversion.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDigitalAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLimitAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKValueSource.h"
#include "platform/com/Atl.h"
#include "platform/com/ObjIdl.h"
#include "platform/db/CDataSource.h"
#include "platform/db/DbFileIdentity.h"

class COPCAddressSpace;
class COPCConfiguration;
namespace db {
class CRowset;
}

// Definition objects of one kind by ID (ascending), one reference each, with
// the last change sequence loaded into them.
template <class Itf> struct CDefinitionMap {
    std::map<LONG, CComPtr<Itf>> objects;
    LONG lastLoadedSequence = 0;
};

// The data-link face: IPersistFile's operations on the data-link name.
class COPCConfigurationAux : public CComTearOffObjectBase<COPCConfiguration, CComMultiThreadModel>,
                             public IOPCTKConfigurationAux {
public:
    BEGIN_COM_MAP(COPCConfigurationAux)
    COM_INTERFACE_ENTRY(IOPCTKConfigurationAux)
    END_COM_MAP()

    STDMETHOD(GetClassID)(CLSID* pClassID) override;
    STDMETHOD(IsDirty)() override;
    STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) override;
    STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) override;
    STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) override;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) override;
};

class COPCConfiguration : public CComObjectRootEx<CComMultiThreadModel>,
                          public IPersistFile,
                          public IOPCTKConfiguration {
public:
    // What the last load opened: decides how the change check reopens it.
    enum SourceKind : LONG { kNothingLoaded = 0, kDatabaseFile = 1, kDataLink = 2 };

    COPCConfiguration() = default;
    ~COPCConfiguration() override;

    BEGIN_COM_MAP(COPCConfiguration)
    COM_INTERFACE_ENTRY(IPersistFile)
    COM_INTERFACE_ENTRY_TEAR_OFF(IID_IOPCTKConfigurationAux, COPCConfigurationAux)
    COM_INTERFACE_ENTRY(IOPCTKConfiguration)
    END_COM_MAP()

    // IPersistFile, on a database file
    STDMETHOD(GetClassID)(CLSID* pClassID) override;
    STDMETHOD(IsDirty)() override;
    // S_FALSE when the database could not be loaded; the name is kept anyway,
    // so that the change check retries it.
    STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) override;
    STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) override;
    STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) override;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) override;

    // IOPCTKConfiguration
    STDMETHOD(GetAddressSpace)(IOPCTKAddressSpace** addressSpace) override;
    STDMETHOD(FindConversion)(LONG id, IOPCTKConversion** conversion) override;
    STDMETHOD(FindSimulationSignal)(LONG id, IOPCTKValueSource** source) override;
    STDMETHOD(FindDigitalAlarmDefinition)(LONG id, IOPCTKDigitalAlarmDefinition** definition) override;
    STDMETHOD(FindLimitAlarmDefinition)(LONG id, IOPCTKLimitAlarmDefinition** definition) override;
    STDMETHOD(GetDigitalAlarmDefinitionIDs)(LONG* count, LONG** ids) override;
    STDMETHOD(GetLimitAlarmDefinitionIDs)(LONG* count, LONG** ids) override;
    STDMETHOD(IsConfigurationChanged)(WORD* result) override;
    STDMETHOD(Attach)(IOPCComponentInternal* component) override;
    STDMETHOD(FindReservedObject1)(LONG id, IUnknown** object) override;
    STDMETHOD(FindReservedObject2)(LONG id, IUnknown** object) override;
    STDMETHOD(FindReservedObject3)(LONG id, IUnknown** object) override;
    STDMETHOD(GetReservedAlarmDefinitionIDs)(LONG* count, LONG** ids) override;
    STDMETHOD(FindReservedAlarmDefinition)(LONG id, IUnknown** definition) override;
    STDMETHOD(GetComponent)(IOPCComponentInternal** component) override;
    STDMETHOD(SetIncrementalLoad)(LONG incremental) override;
    STDMETHOD(GetSequence)(LPCWSTR sequenceName, LONG* sequence) override;
    STDMETHOD(GetTableID)(LPCWSTR tableName, LONG* tableId) override;
    STDMETHOD(SetCreateCounters)(LONG create) override;
    STDMETHOD(GetCreateCounters)(LONG* create) override;
    STDMETHOD(SetShowCounters)(LONG show) override;
    STDMETHOD(GetShowCounters)(LONG* show) override;

    // The class's own operations; a driver's configuration replaces
    // LoadTables and CreateAddressSpace.

    // Loads the definition tables through source, under the lock. Here:
    // nothing, S_OK.
    virtual HRESULT LoadTables(db::CDataSource& source, DWORD reserved, LONG sequenceTotal, LONG incremental);
    virtual LPCWSTR GetDefaultFileExtension() const;     // "*.mdb"
    virtual LPCWSTR GetDefaultDataLinkExtension() const; // "*.udl"
    // A whole load from a database file or a data link: bookkeeping tables,
    // LoadTables, then the node tables through the node map.
    virtual HRESULT OpenDatabase(LPCWSTR fileName);
    virtual HRESULT OpenDataLink(LPCWSTR dataLinkFileName);
    // A new address space with one reference (here the memory address space).
    virtual HRESULT CreateAddressSpace(COPCAddressSpace** addressSpace);

protected:
    // The data-link face's Load and GetCurFile.
    friend class COPCConfigurationAux;
    HRESULT LoadDataLink(LPCOLESTR dataLinkFileName);
    HRESULT GetCurDataLink(LPOLESTR* ppszFileName);

    // Definition objects, filled by a driver's LoadTables.
    CDefinitionMap<IOPCTKValueSource> m_simulationSignals;
    CDefinitionMap<IOPCTKConversion> m_conversions;
    CDefinitionMap<IOPCTKDigitalAlarmDefinition> m_digitalAlarmDefinitions;
    CDefinitionMap<IOPCTKLimitAlarmDefinition> m_limitAlarmDefinitions;

    std::recursive_mutex m_lock;

private:
    using SourceOpen = HRESULT (*)(LPCWSTR, std::unique_ptr<db::CDataSource>&);
    using NodeTableLoad = HRESULT (STDMETHODCALLTYPE IOPCTKNodeMap::*)(LPCWSTR);
    // name is what openSource opens, databaseFile the file behind it.
    HRESULT LoadLocked(LPCWSTR name, const std::u16string& databaseFile, SourceOpen openSource,
                       NodeTableLoad loadNodes);
    // Runs query on a session of source and hands every row to onRow once
    // clear() has emptied the target; S_FALSE, target untouched, when the
    // command cannot be opened (the table is missing). Session and row
    // failures are traced as failures of method on table when trace is set
    // and the failure is not one of reaching the file (reported once, by
    // NoteSourceResult).
    HRESULT ReadRows(db::CDataSource& source, const char16_t* table, const char16_t* method, const char16_t* query,
                     const std::function<void()>& clear, const std::function<HRESULT(db::CRowset&)>& onRow, bool trace);
    HRESULT ReadSequenceIDTable(db::CDataSource& source, bool trace = true);
    HRESULT ReadTableIDsTable(db::CDataSource& source);
    // Whether the component now names another database than the one loaded.
    HRESULT IsOtherDatabase(IOPCComponentInternal* component, bool& other);
    HRESULT ReopenSource(std::unique_ptr<db::CDataSource>& source);
    void TraceFailure(const std::u16string& text, HRESULT hr);
    // The database file of the last load's source (for a data link, the
    // file it named); empty before any load.
    std::u16string DatabaseFileLocked() const;
    // Takes the result of reaching file (S_OK: it was read) and traces a
    // change of state: trouble starting, changing its reason, or ending.
    void NoteSourceResult(const std::u16string& file, HRESULT hr);
    // The answer of the change check for the file of identity whose
    // sequences were just read.
    WORD CompareLocked(const std::u16string& file, const db::CDbFileIdentity& identity);
    bool SequencesWentBackLocked() const;

    IOPCComponentInternal* m_component = nullptr; // not counted: the component owns this object
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    std::u16string m_databaseFileName;
    std::u16string m_dataLinkName;
    std::u16string m_dataLinkDatabase; // the database the data link named when it was loaded
    SourceKind m_sourceKind = kNothingLoaded;
    LONG m_loadedSequenceTotal = 0;
    LONG m_incremental = 0;
    std::atomic<LONG> m_createCounters{0};
    std::atomic<LONG> m_showCounters{0};
    std::map<std::u16string, LONG> m_sequences; // "$" names -> last stamped sequence
    LONG m_sequenceTotal = 0;                   // wrapping sum of m_sequences
    std::map<std::u16string, LONG> m_tableIds;

    // The file that the loaded rows and the load positions belong to, known
    // only when it stayed the same through the whole load.
    db::CDbFileIdentity m_loadedIdentity;
    bool m_identityKnown = false;
    std::map<std::u16string, LONG> m_loadedSequences; // m_sequences at the last completed load
    // Set while whatever stands under the name must be loaded whole: a full
    // load not yet completed, or the file vanished or was no database.
    bool m_loadInFull = false;
    bool m_replacementTraced = false;
    // A load that failed on the rows of this file state; held until it changes.
    bool m_loadFailed = false;
    db::CDbFileIdentity m_failedIdentity;
    std::map<std::u16string, LONG> m_failedSequences;
    // The trouble reaching the file as last traced; S_OK when none.
    HRESULT m_sourceTrouble = S_OK;
};
