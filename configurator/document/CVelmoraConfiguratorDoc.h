// The document of the standard edition: the configuration database object,
// the address-space name rule, the images of data items, the register
// addresses of multiplied data items and the range of every register
// address, the emptied device table of a new
// database, the identities of the runtime's DA and AE servers and the
// per-table CSV commands of the File menu.
// User-interface thread only.
#pragma once

#include "configurator/document/COPCDocument.h"

namespace configdoc {

class CVelmoraConfiguratorDoc : public COPCDocument {
public:
    CVelmoraConfiguratorDoc();
    ~CVelmoraConfiguratorDoc() override;

    CConfigDatabase& GetDatabase() override { return m_database; }
    // Names in the address space: a letter or "_", then letters, digits
    // and "_" (ASCII); then the common rule.
    bool IsValidName(CTagItem* item) override;
    void GetItemImages(CTagItem* item, int& image, int& selectedImage) override;
    bool GetDAServerIdent(SERVER_IDENT& ident) override;
    bool IsCsvCommandEnabled(UINT commandId) override;
    void OnCsvCommand(UINT commandId) override;
    void PrepareMultiplyParams(CTagItem* item, CMultiplyParams& params) override;
    void PrepareMultipliedItem(CTagItem* source, CTagItem* copy, CMultiplyParams& params) override;
    // Also the last copy's register address must stay in its range.
    LONG GetMultiplyLimit(CTagItem* item, const CMultiplyParams& params) override;

protected:
    // A register address (data item, template offset, device or folder
    // base) that was changed must lie in its range.
    bool OnBeforeCommit(CTagItem* item, const CValueArray* oldValues, const CValueArray& newValues) override;
    bool GetItemErrorText(std::string& text, CTagItem* item, UINT messageId,
                          const std::vector<std::string>* details) override;
    void OnNewDatabase() override;
    void RegisterBuiltInEnums() override;

private:
    CConfigDatabase m_database;
};

} // namespace configdoc
