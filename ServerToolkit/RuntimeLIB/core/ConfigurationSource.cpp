/*
 * Both open functions go through OpenSource and differ only in the call they hand it, so null
 * names, failed allocation and ownership are handled in one place. GetDataLinkDatabase only reads
 * the data link and opens no source.
 */
#include "ServerToolkit/RuntimeLIB/core/ConfigurationSource.h"

#include <new>

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/db/CDataLink.h"

namespace {

template <class Open> HRESULT OpenSource(LPCWSTR name, std::unique_ptr<db::CDataSource>& source, Open open)
{
    // The old source goes first, so that a failure leaves the caller with null and not with an
    // earlier source. The new one is handed over only once it has opened.
    source.reset();
    if (name == nullptr) return E_INVALIDARG;
    auto opened = std::unique_ptr<db::CDataSource>(new (std::nothrow) db::CDataSource());
    if (!opened) return CountOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = open(*opened, std::u16string_view(name));
    if (FAILED(hr)) return hr;
    source = std::move(opened);
    return S_OK;
}

} // namespace

HRESULT OpenJetDataSource(LPCWSTR fileName, std::unique_ptr<db::CDataSource>& source)
{
    return OpenSource(fileName, source,
                      [](db::CDataSource& s, std::u16string_view name) { return s.Open(name, db::DbAccess::Read); });
}

HRESULT OpenDataLinkSource(LPCWSTR dataLinkFileName, std::unique_ptr<db::CDataSource>& source)
{
    return OpenSource(dataLinkFileName, source, [](db::CDataSource& s, std::u16string_view name) {
        return s.OpenDataLink(name, db::DbAccess::Read);
    });
}

HRESULT GetDataLinkDatabase(LPCWSTR dataLinkFileName, std::u16string& databaseFile)
{
    databaseFile.clear();
    if (dataLinkFileName == nullptr) return E_INVALIDARG;
    db::CDataLink link;
    std::string error;
    HRESULT hr = link.Read(dataLinkFileName, error);
    // The error text stays here; the caller gets only the HRESULT.
    if (FAILED(hr)) return hr;
    databaseFile = std::move(link.dataSource);
    return S_OK;
}
