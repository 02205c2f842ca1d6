// The nodes of templates: CModbusTemplateBranch, the root of one template
// (a row of Template1FoldersRoot or Template2FoldersRoot), registered with
// the node map and linked by the devices and folders that use it; and
// CModbusTemplateFolder, a folder inside a template (a row of
// Template1Folders or Template2Folders), whose simulate flag makes the items
// below it simulate.
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCClassBranch.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "modbus_driver/tables/TableRows.h"

struct IOPCTKConfiguration;

class CModbusTemplateBranch : public COPCClassBranch {
public:
    // Name and sequence.
    void LoadRow(const CTemplateFoldersRootRow& row, IOPCTKConfiguration* configuration);
};

class CModbusTemplateFolder : public COPCMemoryFolder {
public:
    // Name, simulate flag and sequence.
    void LoadRow(const CTemplateFolderRow& row, IOPCTKConfiguration* configuration);
};
