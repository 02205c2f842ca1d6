// Test doubles of the configuration's tests: configuration databases copied
// from the template into a temporary folder, a component that names the
// database and records traces, and a small driver configuration whose
// LoadTables reads the conversion rows and whose address space records each
// node-table load.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/COPCConfiguration.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/Conversion.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCLeafBase.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/NodeTestSupport.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/db/CDataLink.h"
#include "platform/db/tests/DbTestSupport.h"

namespace cfgtest {

using test::AddNode;
using test::Make;

// Stands in for the component, the driver configuration and the driver address space, so that
// loading and browsing can be tested against real database files without a driver.
// ConfigurationTest attaches the fake component to the fake configuration, and its load helpers
// name a file or data link before they call the matching load interface. The overrides of
// LoadTables and DBExchange note their arguments and answer a result the test sets.
// AddressSpaceTest uses no database and builds its tree by hand. Both fixtures hold an object
// through a smart pointer and reach its public members through a raw one, which is good only while
// the smart pointer lives.
class CFakeComponent : public CComObjectRootEx<CComMultiThreadModel>, public IOPCComponentInternal {
public:
    BEGIN_COM_MAP(CFakeComponent)
    COM_INTERFACE_ENTRY(IOPCComponentInternal)
    END_COM_MAP()

    STDMETHOD(GetConversionStrictness)(DWORD* value) override
    {
        *value = 5;
        return S_OK;
    }
    // An empty m_fileName is passed on like any other name; GetDataLinkName is the one that fails
    // on an empty name.
    STDMETHOD(GetConfigurationFileName)(LPWSTR* fileName) override { return StringToCoTaskMem(m_fileName, fileName); }
    STDMETHOD(Trace)(LPCWSTR text, WORD level) override
    {
        m_traces.push_back({text, level});
        return S_OK;
    }
    // The HRESULT is dropped, so a test sees the text and level but cannot tell this call from a
    // plain Trace.
    STDMETHOD(TraceHResult)(LPCWSTR text, WORD level, HRESULT) override { return Trace(text, level); }
    STDMETHOD(GetDataLinkName)(LPWSTR* dataLinkName) override
    {
        *dataLinkName = nullptr;
        // E_FAIL stands for a component without a data link, which is the state until a test sets
        // the name. The out pointer is cleared beforehand, so the caller finds null on that path.
        return m_dataLinkName.empty() ? E_FAIL : StringToCoTaskMem(m_dataLinkName, dataLinkName);
    }

    // Everything else the component offers is not used here.
    STDMETHOD(GetBandWidth)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(GetScanner)(IOPCTKScanner**) override { return E_NOTIMPL; }
    STDMETHOD(Connect)(DWORD, IOPCComponentManagerInternal**) override { return E_NOTIMPL; }
    STDMETHOD(Disconnect)(DWORD, IOPCComponentManagerInternal*) override { return E_NOTIMPL; }
    STDMETHOD(GetVendorInfo)(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetStartTime)(FILETIME*) override { return E_NOTIMPL; }
    STDMETHOD(GetVersion)(WORD*, WORD*, WORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration**) override { return E_NOTIMPL; }
    STDMETHOD(GetCurrentTime)(FILETIME*) override { return E_NOTIMPL; }
    STDMETHOD(GetShowPropertyNodes)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(SendShutdownRequest)(IEnumConnections*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(GetAlwaysUpdateTimestamp)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetDefaultAlarmMessageFormat)(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetComponentManager)(DWORD, IOPCComponentManagerInternal**) override { return E_NOTIMPL; }
    STDMETHOD(GetServerState)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetDormantTime)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetDormantCollectionRate)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetScannerStopDelay)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(ReadSettingDword)(LPCWSTR, DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(ReadSettingDwordKeep)(LPCWSTR, DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(ReadSettingString)(LPCWSTR, LPWSTR) override { return E_NOTIMPL; }
    STDMETHOD(GetAlwaysForceUpdate)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetScanRate)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetBackgroundDelay)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetBackgroundMinIdle)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetBackgroundPoll)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(SetBackgroundPoll)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetBackgroundPollRate)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(SetBackgroundPollRate)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(ShutdownServers)(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(GetChannelMaxTags)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetTrackingWrites)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetWriteAutoUpdateCache)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(RegisterTrace)() override { return E_NOTIMPL; }
    STDMETHOD(UnregisterTrace)() override { return E_NOTIMPL; }
    STDMETHOD(GetSubscriptionUpdateMethod)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(OnConfigurationTimer)() override { return E_NOTIMPL; }
    STDMETHOD(IncrementCounter)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(AddToCounter)(DWORD, LONG) override { return E_NOTIMPL; }
    // GetUnknown adds no reference, so the caller must not release the pointer it gets here.
    STDMETHOD_(IUnknown*, GetThis)() override { return GetUnknown(); }

    std::u16string m_fileName;
    std::u16string m_dataLinkName;
    std::vector<std::pair<std::u16string, WORD>> m_traces;
};

// A tag that only has to exist; it gives back the positions it was handed.
class CFakeTag : public COPCTag {};

// An item leaf whose available properties and tag the test decides.
class CTestLeaf : public COPCMemoryLeaf {
public:
    STDMETHOD(CreateTag)(DWORD count, COPCBranchPos** positions, IOPCTKTag** tag) override
    {
        // Without a tag from the test the leaf behaves like a plain memory leaf.
        if (!m_ownTag) return COPCMemoryLeaf::CreateTag(count, positions, tag);
        *tag = m_ownTag;
        // The out pointer carries its own reference, which the caller releases; m_ownTag keeps the
        // leaf's. Repeated calls hand out the same object.
        m_ownTag->AddRef();
        return S_OK;
    }
    STDMETHOD(IsPropertyAvailable)(DWORD propertyId) override
    {
        // The comparison and the flag are joined before the choice: 100 with units gives S_OK, 100
        // without units or any other ID gives S_FALSE. S_FALSE passes SUCCEEDED, so a caller has
        // to compare with S_OK.
        return propertyId == 100 && m_hasEUUnits ? S_OK : S_FALSE;
    }
    STDMETHOD(GetScanRate)(FLOAT* rate) override
    {
        *rate = m_scanRate;
        return S_OK;
    }
    // Sets the text and the flag together, since IsPropertyAvailable looks at the flag and not at
    // the text. Even an empty text makes the property available.
    void SetEUUnits(std::u16string text)
    {
        SetText(&CLeafProperties::euUnits, text);
        m_hasEUUnits = true;
    }

    CComPtr<IOPCTKTag> m_ownTag;
    bool m_hasEUUnits = false;
    FLOAT m_scanRate = 0.0f;
};

inline CComPtr<IOPCTKBranch> AddFolder(IOPCTKBranch* parent, const std::u16string& name)
{
    return AddNode<COPCMemoryFolder, IOPCTKBranch>(parent, name);
}

// When object is given it receives the leaf's class pointer, through which a test reaches members
// the interface lacks, such as SetEUUnits and m_ownTag. The returned smart pointer holds the
// reference.
inline CComPtr<IOPCTKLeaf> AddLeaf(IOPCTKBranch* parent, const std::u16string& name, CTestLeaf** object = nullptr)
{
    return AddNode<CTestLeaf, IOPCTKLeaf>(parent, name, object);
}

// The memory address space with the table load of a driver recorded, the
// tag of the address space's own CreateTag counted, and a failure of the
// branch flags to inject.
class CFakeDriverAddressSpace : public COPCMemoryAddressSpace {
public:
    HRESULT CreateTag(IOPCTKTag** tag) override
    {
        // Counts the calls made on the address space itself; tags made through a leaf's CreateTag
        // with its own tag do not pass here.
        ++m_createdTags;
        *tag = Make<CFakeTag, IOPCTKTag>().Detach();
        return S_OK;
    }
    int m_createdTags = 0;

    // A failure that the branch flags answer in place of the node's.
    HRESULT GetBranchHandleFlags(COPCBranchHandle* branch, DWORD* flags) override
    {
        // The test is FAILED, so a success code such as S_FALSE in m_flagsFailure still leads to
        // the real flags. On an injected failure the flags are not written.
        return FAILED(m_flagsFailure) ? m_flagsFailure : COPCMemoryAddressSpace::GetBranchHandleFlags(branch, flags);
    }
    HRESULT m_flagsFailure = S_OK;

    // A vendor filter that drops every element whose item ID contains it.
    BOOL MatchVendorFilter(LPCWSTR, LPCWSTR vendorFilter, LPCWSTR itemId, BOOL isItem) override
    {
        // Noted before the match, so the list has one entry per element asked about, whatever the
        // answer was.
        m_vendorFlags.push_back(isItem);
        // True when the filter occurs anywhere in the item ID, with case respected: "Fold" is
        // found in "Device1.Folder", "fold" is not. An empty filter is found in every ID. Neither
        // pointer may be null.
        return std::u16string_view(itemId).find(vendorFilter) != std::u16string_view::npos;
    }
    std::vector<BOOL> m_vendorFlags;

    HRESULT DBExchange(db::CDataSource& source, DWORD, DWORD, LONG incremental) override
    {
        // Nothing is read from the source; only its path, as UTF-8, and the incremental argument
        // are kept. The load is noted even when m_result is a failure.
        m_loads.push_back({win::Utf16ToUtf8(source.GetDataSourcePath()), incremental});
        return m_result;
    }
    struct Load {
        std::string database;
        LONG incremental;
        // Lets a test compare m_loads with an expected list in one step.
        bool operator==(const Load&) const = default;
    };
    std::vector<Load> m_loads;
    HRESULT m_result = S_OK;
};

class CFakeDriverConfiguration : public COPCConfiguration {
public:
    HRESULT LoadTables(db::CDataSource& source, DWORD, LONG total, LONG incremental) override
    {
        // Noted before the session is opened, so an attempt that fails there is counted too.
        m_loadTables.push_back({total, incremental});
        std::unique_ptr<db::CSession> session;
        HRESULT hr = source.CreateSession(session);
        if (FAILED(hr)) return hr;
        // Cleared only once a session exists, so a failed open leaves the earlier conversions in
        // place. Clearing before the fill makes rows deleted from the database disappear, and it
        // happens for incremental loads as well.
        m_conversions.objects.clear();
        // Only the ID is read: rows 1 and 3 give default conversions under the keys 1 and 3.
        for (const auto& row : dbtest::Query(*session, u"SELECT ID FROM Conversions"))
            m_conversions.objects[static_cast<LONG>(row[0].GetInteger())] = Make<Conversion, IOPCTKConversion>();
        // An injected failure is answered after the conversions have been replaced, not instead of
        // it.
        return m_tablesResult;
    }
    HRESULT CreateAddressSpace(COPCAddressSpace** addressSpace) override
    {
        CComObject<CFakeDriverAddressSpace>* made = nullptr;
        HRESULT hr = CComObject<CFakeDriverAddressSpace>::CreateInstance(&made);
        if (FAILED(hr)) return hr;
        // CreateInstance returns an object with no references; this first one passes to the caller
        // through addressSpace.
        made->AddRef();
        m_addressSpace = made;
        *addressSpace = made;
        return S_OK;
    }

    std::vector<std::pair<LONG, LONG>> m_loadTables; // sequence total, incremental
    HRESULT m_tablesResult = S_OK;
    // Holds no reference, so it is usable only while the address space is kept alive elsewhere. A
    // failed creation leaves the former value.
    CFakeDriverAddressSpace* m_addressSpace = nullptr; // the last one made
};

// Configuration databases made from the template in a fresh folder, and a
// driver configuration attached to a fake component.
class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_componentUnknown = Make<CFakeComponent>(&m_component);
        m_configuration = Make<CFakeDriverConfiguration, IOPCTKConfiguration>(&m_object);
        ASSERT_EQ(m_configuration->Attach(m_component), S_OK);
    }
    // Detaches while both objects still exist. GoogleTest runs this even when an assertion in
    // SetUp failed.
    void TearDown() override { EXPECT_EQ(m_configuration->Attach(nullptr), S_OK); }

    // A copy of the template under name; its full path.
    std::u16string NewDatabase(const std::string& name)
    {
        auto bytes = dbformat::TemplateDatabase();
        // Binary mode keeps the bytes free of newline translation. The stream is a temporary that
        // closes at the end of the statement, so the file is complete before its path is returned.
        // A name used twice overwrites the first copy.
        std::ofstream(m_dir.File(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return m_dir.WFile(name);
    }
    // Runs a statement on the database as the configurator would.
    void Exec(const std::u16string& database, const std::u16string& sql)
    {
        // Declared before the session so that it is destroyed after it.
        db::CDataSource source;
        auto session = dbtest::OpenSession(source, database, db::DbAccess::ReadWrite);
        // A failed ASSERT leaves only Exec; the calling test goes on unless it checks for fatal
        // failures.
        ASSERT_TRUE(session);
        ASSERT_EQ(session->Execute(sql), S_OK) << dbtest::FirstError(*session);
    }
    void SetSequence(const std::u16string& database, const std::u16string& name, LONG id)
    {
        // With the name Tags and the ID 7 this runs UPDATE IDSequences SET ID = 7 WHERE SeqName =
        // 'Tags'. It changes an existing row and does not add one.
        Exec(database, u"UPDATE IDSequences SET ID = " + win::Utf8ToUtf16(std::to_string(id)) + u" WHERE SeqName = '" +
                           name + u"'");
    }
    std::u16string NewDataLink(const std::string& name, const std::u16string& database)
    {
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(db::CDataLink::Write(m_dir.WFile(name), database), S_OK);
        return m_dir.WFile(name);
    }
    HRESULT LoadFile(const std::u16string& file)
    {
        // Set before the load, so that GetConfigurationFileName already answers this file if it is
        // asked during it. The result is returned unchecked, which lets a test expect a failure.
        m_component->m_fileName = file;
        CComQIPtr<IPersistFile> persist(m_configuration.p);
        return persist->Load(file.c_str(), 0);
    }
    HRESULT LoadDataLink(const std::u16string& dataLink)
    {
        // Only the link name is set; m_fileName keeps what an earlier LoadFile gave it.
        m_component->m_dataLinkName = dataLink;
        CComPtr<IOPCTKConfigurationAux> aux;
        EXPECT_EQ(m_configuration->QueryInterface(&aux), S_OK);
        return aux->Load(dataLink.c_str(), 0);
    }
    // The texts traced so far.
    std::vector<std::u16string> Traces() const
    {
        std::vector<std::u16string> texts;
        for (const auto& [text, level] : m_component->m_traces) texts.push_back(text);
        return texts;
    }
    WORD Changed()
    {
        // Starts at a value that is neither 0 nor 1, so an answer that was never written does not
        // pass for either.
        WORD result = 0xFFFF;
        EXPECT_EQ(m_configuration->IsConfigurationChanged(&result), S_OK);
        return result;
    }

    // Declared first and so destroyed last, after the configuration and the component have been
    // released.
    test::CTempDir m_dir;
    CFakeComponent* m_component = nullptr;
    CComPtr<IUnknown> m_componentUnknown;
    CFakeDriverConfiguration* m_object = nullptr;
    CComPtr<IOPCTKConfiguration> m_configuration;
};

// A memory address space, initialised, over this tree (Value is a VT_R4 item
// with engineering units, Status a VT_BOOL item without):
//   Device1 / Folder / Value
//   Device1 / Status
//   Device2
class AddressSpaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_unknown = Make<CFakeDriverAddressSpace, IOPCTKAddressSpace>(&m_space);
        ASSERT_EQ(m_space->Initialize(), S_OK);
        CComPtr<IOPCTKRootBranch> root;
        ASSERT_EQ(m_space->GetRootBranch(&root), S_OK);
        // AddFolder takes an IOPCTKBranch, while the root is handed out as IOPCTKRootBranch. The
        // assertions end SetUp before a null root could be used as a parent.
        ASSERT_EQ(root->QueryInterface(&m_root), S_OK);
        m_device1 = AddFolder(m_root, u"Device1");
        m_device2 = AddFolder(m_root, u"Device2");
        m_folder = AddFolder(m_device1, u"Folder");
        m_value = AddLeaf(m_folder, u"Value", &m_valueObject);
        m_status = AddLeaf(m_device1, u"Status", &m_statusObject);
        m_valueObject->SetDataType(0, VT_R4);
        // Only Value gets units, so property 100 is available on it and answers S_FALSE on Status.
        m_valueObject->SetEUUnits(u"bar");
        m_statusObject->SetDataType(0, VT_BOOL);
    }

    // The handle of the child branch name under branch (null: the root).
    COPCBranchHandle* BranchHandle(COPCBranchHandle* branch, LPCWSTR name)
    {
        // Calls can be nested: the result for Device1 under null serves as the branch for finding
        // Folder. A null result is reported but does not stop the test, and passed on as a branch
        // it would mean the root.
        COPCBranchHandle* handle = nullptr;
        EXPECT_EQ(m_space->FindChildBranch(branch, name, &handle), S_OK);
        return handle;
    }

    CFakeDriverAddressSpace* m_space = nullptr;
    CComPtr<IOPCTKAddressSpace> m_unknown;
    CComPtr<IOPCTKBranch> m_root, m_device1, m_device2, m_folder;
    CComPtr<IOPCTKLeaf> m_value, m_status;
    // Kept alive by m_value and m_status, as m_space is by m_unknown.
    CTestLeaf* m_valueObject = nullptr;
    CTestLeaf* m_statusObject = nullptr;
};

} // namespace cfgtest
