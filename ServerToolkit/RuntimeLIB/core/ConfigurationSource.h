// Opening the configuration database for reading, from its file or from a
// data link (".udl") that names it. The runtime never writes the database:
// every load and every change check opens its own data source this way and
// releases it when done. Reentrant.
#pragma once

#include <memory>
#include <string>

#include "platform/db/CDataSource.h"

// A read-only data source on the database file; the open's failure
// otherwise (E_INVALIDARG for a null name).
HRESULT OpenJetDataSource(LPCWSTR fileName, std::unique_ptr<db::CDataSource>& source);
// The same on the database that the data link file names.
HRESULT OpenDataLinkSource(LPCWSTR dataLinkFileName, std::unique_ptr<db::CDataSource>& source);
// The database file that a data link names, as the data link layer resolves
// it (relative to the data link's folder); the read's failure otherwise.
HRESULT GetDataLinkDatabase(LPCWSTR dataLinkFileName, std::u16string& databaseFile);
