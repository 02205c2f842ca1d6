// The per-table classes: each gives the column map of its tables (bindings
// by ordinal, names, captions, roles and list layout). Twelve classes serve
// the 23 tables that the configurator edits; CTablesDef gives each object
// its table name, parent table, kind and type id. The row layout (ordinals,
// types, sizes, status) is the one the runtime server binds too.
#pragma once

#include <memory>
#include <string>

#include "configurator/database/CDataAccessBase.h"

namespace configdb {

// A table object whose columns come from a static map. Clone makes an
// object of the same class.
template <class Derived> class CTableDAB : public CDataAccessBase {
public:
    std::unique_ptr<CDataAccessBase> Clone(const std::string& parentTableName, const std::string& suffix) const override
    {
        auto clone = std::make_unique<Derived>();
        clone->CopyDefinitionFrom(*this);
        clone->SetTableName(GetOwnName() + suffix);
        clone->SetParentTableName(parentTableName);
        return clone;
    }
    std::string GetClassText() const override { return "#ClassDAB"; }
};

#define VELMORA_DECLARE_DAB(name)                                                                                      \
    class name final : public CTableDAB<name> {                                                                        \
    public:                                                                                                            \
        HRESULT GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const override;                                  \
    }

VELMORA_DECLARE_DAB(CRootTablesDAB);
VELMORA_DECLARE_DAB(CDevicesDAB);
VELMORA_DECLARE_DAB(CFoldersDAB);
VELMORA_DECLARE_DAB(CDataItemsDAB);
VELMORA_DECLARE_DAB(CConversionsDAB);
VELMORA_DECLARE_DAB(CDeviceParametersDAB);
VELMORA_DECLARE_DAB(CSimulationSignalsDAB);
VELMORA_DECLARE_DAB(CLimitAlarmDefinitionsDAB);
VELMORA_DECLARE_DAB(CDigitalAlarmDefinitionsDAB);
VELMORA_DECLARE_DAB(CTemplateFoldersRootDAB);
VELMORA_DECLARE_DAB(CTemplateFoldersDAB);
VELMORA_DECLARE_DAB(CTemplate2DataItemsDAB);

#undef VELMORA_DECLARE_DAB

} // namespace configdb
