// The registrar scripts of the runtime's classes, made from one shape: the
// versioned and the version-independent ProgID, then the class with its
// server key.
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"

namespace {

// Ties the program server together: its classes carry this id as their AppID value, and the AppID
// script creates the key of the same name.
constexpr std::u16string_view kAppId = u"{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}";

struct CClassNames {
    std::u16string_view clsid;
    std::u16string progId; // version-independent
    std::u16string_view version;
    std::u16string versionName; // the versioned ProgID's text
    std::u16string name;        // the class's and the version-independent ProgID's text
    bool opcVendor;
};

// The text goes in as it stands, so it must not contain a single quote, which would end the
// script's string early.
std::u16string Quoted(std::u16string_view text)
{
    return u"'" + std::u16string(text) + u"'";
}

// Builds the script up to the still open class key, so that the constructor can add entries to it
// before Closed ends it. With progId "Veltrix.VelmoraDA" and version "2", the versioned ProgID is
// "Veltrix.VelmoraDA.2", and CurVer under the other one points to it.
std::u16string ClassScript(const CClassNames& c, CRuntimeScripts::Server server)
{
    const std::u16string versioned = c.progId + u"." + std::u16string(c.version);
    // Goes under both ProgIDs, or under neither.
    const std::u16string vendor =
        c.opcVendor ? u"        OPC\n        {\n            val Vendor = s 'Veltrix'\n        }\n" : u"";
    const std::u16string clsid = u"        CLSID = s '" + std::u16string(c.clsid) + u"'\n";
    std::u16string script = u"HKCR\n{\n";
    script += u"    " + versioned + u" = s " + Quoted(c.versionName) + u"\n    {\n" + clsid + vendor + u"    }\n";
    script += u"    " + c.progId + u" = s " + Quoted(c.name) + u"\n    {\n" + clsid + u"        CurVer = s " +
              Quoted(versioned) + u"\n" + vendor + u"    }\n";
    // NoRemove keeps the shared CLSID key when the class is unregistered. ForceRemove clears the
    // class's own key before writing it, so no stale entries survive.
    script += u"    NoRemove CLSID\n    {\n        ForceRemove " + std::u16string(c.clsid) + u" = s " + Quoted(c.name) +
              u"\n        {\n";
    script += u"            ProgID = s " + Quoted(versioned) + u"\n";
    script += u"            VersionIndependentProgID = s " + Quoted(c.progId) + u"\n";
    script += u"            ForceRemove 'Programmable'\n";
    // A program is started through LocalServer32 and linked to its AppID; a library is loaded into
    // the client and states its threading model instead. The registrar puts the module's path in
    // place of %MODULE%.
    if (server == CRuntimeScripts::Server::Program)
        script += u"            LocalServer32 = s '%MODULE%'\n            val AppID = s " + Quoted(kAppId) + u"\n";
    else
        script += u"            InprocServer32 = s '%MODULE%'\n"
                  u"            {\n                val ThreadingModel = s 'Free'\n            }\n";
    return script;
}

// Closes the three blocks ClassScript leaves open: the class key, CLSID and HKCR.
std::u16string Closed(std::u16string script)
{
    return script + u"        }\n    }\n}";
}

} // namespace

CRuntimeScripts::CRuntimeScripts(Server server, std::u16string_view managerName)
{
    m_da = Closed(ClassScript(
        {u"{9BC87883-EEDA-11D3-9FDE-006067705B5A}", u"Veltrix.VelmoraDA", u"2", u"VelmoraDA", u"VelmoraDA", true},
        server));
    m_ae = Closed(ClassScript(
        {u"{9BC87884-EEDA-11D3-9FDE-006067705B5A}", u"Veltrix.VelmoraAE", u"1", u"VelmoraAE", u"VelmoraAE", false},
        server));
    // The name changes only ProgIDs and texts, not the class id: "Abc" gives
    // "Veltrix.Abc.Manager.1" and "Abc OPC Administrator".
    const std::u16string name(managerName);
    m_manager = ClassScript({u"{B17D464C-5C13-4289-9D4E-0985BC90335E}", u"Veltrix." + name + u".Manager", u"1",
                             name + u" Administrator", name + u" OPC Administrator", false},
                            server);
    // The library's administrator names the runtime's type library.
    if (server == Server::Library) m_manager += u"            TypeLib = s '{C93542E8-EEDB-11D3-9FDE-006067705B5A}'\n";
    m_manager = Closed(std::move(m_manager));
    // For a library m_appId stays empty, which Find reports as null.
    if (server == Server::Program)
        m_appId = u"HKCR\n{\n    NoRemove AppID\n    {\n        " + std::u16string(kAppId) +
                  u" = s 'VelmoraDA and VelmoraAE'\n        {\n            val RunAs = s 'Interactive User'\n"
                  u"        }\n        'VelmoraRuntimeLocalServer.EXE'\n        {\n            val AppID = s " +
                  Quoted(kAppId) + u"\n        }\n    }\n}";
}

// The returned text belongs to this object and is valid only as long as it lives. An unknown id
// gives null.
LPCOLESTR CRuntimeScripts::Find(UINT resourceId) const
{
    switch (resourceId) {
    case IDR_VELMORADA: return m_da.c_str();
    case IDR_VELMORAAE: return m_ae.c_str();
    case IDR_VELMORAMANAGER: return m_manager.c_str();
    case IDR_APPID: return m_appId.empty() ? nullptr : m_appId.c_str();
    default: return nullptr;
    }
}

// Carries on after a failure, so that one class does not keep the others registered, and returns
// the first failure. The type library is tried last in any case; its own result counts only if no
// class failed.
HRESULT UnregisterModuleClasses(CComModule& module, bool typeLib)
{
    HRESULT result = S_OK;
    for (_ATL_OBJMAP_ENTRY* entry = module.m_pObjMap; entry && entry->pclsid; ++entry) {
        HRESULT hr = module.RegisterClassCategoriesHelper(*entry->pclsid, entry->pfnGetCategoryMap(), FALSE);
        // Skipped when the categories could not be removed, so that class keeps its script's
        // entries.
        if (SUCCEEDED(hr)) hr = entry->pfnUpdateRegistry(FALSE);
        if (SUCCEEDED(result) && FAILED(hr)) result = hr;
    }
    const HRESULT hr = typeLib ? module.UnRegisterTypeLib() : S_OK;
    return FAILED(result) ? result : hr;
}
