// The descriptor of a transfer: the distinct row class names of its
// top-level entries, items first, then levels, each once in the order first
// met. A target reads it before the data to decide whether it takes them.
#pragma once

#include <string>
#include <vector>

#include "configurator/document/CTransferArchive.h"
#include "configurator/database/CTablesDef.h"
#include "configurator/database/CTagItem.h"

namespace configdoc {

class CDataStorage;

class CDescDataStorage {
public:
    // Adds the names of the storage's top-level entries; the number held.
    size_t Collect(const CDataStorage& storage);
    // Whether every name is the row class of a child table of the target's
    // table; an empty descriptor fits every target.
    bool IsAcceptedBy(configdb::CTagItem* target, configdb::CTablesDef& tables) const;

    void Write(CArchiveWriter& archive) const;
    void Read(CArchiveReader& archive);
    std::vector<BYTE> Render() const;
    // CArchiveError when the block is damaged.
    static CDescDataStorage Load(const BYTE* data, size_t size);

    const std::vector<std::string>& GetNames() const { return m_names; }

private:
    void AddName(const std::string& name);

    std::vector<std::string> m_names;
};

} // namespace configdoc
