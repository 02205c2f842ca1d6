/*
 * Holds the one document pointer in use, without owning it; null until set.
 */
#include "configurator/database/IConfigDocument.h"

namespace configdb {

namespace {

IConfigDocument* g_document = nullptr;

} // namespace

IConfigDocument* GetConfigDocument()
{
    return g_document;
}

void SetConfigDocument(IConfigDocument* document)
{
    g_document = document;
}

} // namespace configdb
