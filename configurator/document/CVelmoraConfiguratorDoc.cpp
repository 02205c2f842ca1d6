/*
 * Adapts the general document to data items with register addresses: it narrows names, checks
 * addresses before a commit, picks tree images, runs the CSV commands and numbers multiplied
 * copies. Several overrides hand what they don't decide to COPCDocument. Multiplying runs across
 * three methods that share one CMultiplyParams: PrepareMultiplyParams fills it from the source
 * item, GetMultiplyLimit caps the number of copies by the addresses left, and
 * PrepareMultipliedItem writes the address into a copy and moves the parameters on.
 */
#include "configurator/document/CVelmoraConfiguratorDoc.h"

#include <algorithm>

#include "configurator/database/ValueTypes.h"
#include "configurator/uiseam/ConfigStrings.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

DEFINE_GUID(kDAServerClsid, 0x9BC87883, 0xEEDA, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

constexpr UINT kDataItemType = 203;
constexpr UINT kTemplateDataItemType = 210;
// The highest register address, and the highest offset of a template's.
constexpr long long kLastAddress = 65536;
constexpr long long kLastAddressOffset = 65530;

bool IsDataItemType(UINT type)
{
    return type == kDataItemType || type == kTemplateDataItemType;
}

const char* AddressColumn(UINT type)
{
    // Any other type gets the offset column too, so callers test IsDataItemType first.
    return type == kDataItemType ? "StartingAddress" : "StartingAddressOffset";
}

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The register addresses a row can name: a data item's (counted from 1), a
// template data item's offset and a device's or folder's base.
constexpr UINT kAddressOutOfRange = 50384;
struct CAddressRange {
    const char* column;
    long long first;
    long long last;
};
// Both ends are included: a base of 65535 passes and 65536 is refused, while StartingAddress takes
// 1 to 65536.
constexpr CAddressRange kAddressRanges[] = {
    {"StartingAddress", 1, kLastAddress},
    {"StartingAddressOffset", 0, kLastAddressOffset},
    {"StartingAddressBase", 0, kLastAddress - 1},
};

} // namespace

CVelmoraConfiguratorDoc::CVelmoraConfiguratorDoc()
{
    m_database.SetEvents(this);
}

CVelmoraConfiguratorDoc::~CVelmoraConfiguratorDoc()
{
    // The tree and the open batches go while the database object still
    // holds the registry and the session they write through.
    ReleaseForDestruction();
    // Comes after the release, so the document is still set as the receiver of events while that
    // runs.
    m_database.SetEvents(nullptr);
}

void CVelmoraConfiguratorDoc::RegisterBuiltInEnums()
{
    RegisterDocumentEnums();
    CEnumConversions::RegisterBuiltInEnums();
}

bool CVelmoraConfiguratorDoc::IsValidName(CTagItem* item)
{
    if (!IsInTableBranch(item, "AddressSpaceRoot")) return COPCDocument::IsValidName(item);
    std::string name;
    GetItemName(item, name, false);
    // Pump_1 passes, 1Pump and Pump-1 don't. An empty name skips the loop and is left to
    // IsValidNameText.
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = c == '_' || IsAsciiLetter(c) || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return IsValidNameText(name);
}

bool CVelmoraConfiguratorDoc::OnBeforeCommit(CTagItem* item, const CValueArray* oldValues, const CValueArray& newValues)
{
    // Only a changed address is checked: a row stored before keeps working
    // while other columns are edited.
    CDataAccessBase* table = item->GetTable();
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = table->GetColumnsInfo(&count);
    for (const CAddressRange& range : kAddressRanges) {
        int index = -1;
        if (!table->FindColumn(range.column, &index) || index < 0 || size_t(index) >= newValues.size()) continue;
        // A copy in its original type, since the comparison with the old value has to come before
        // the coercion to VT_I8.
        CComVariant value = newValues[size_t(index)];
        if (value.vt == VT_EMPTY || value.vt == VT_NULL) continue;
        if (oldValues && size_t(index) < oldValues->size() && (*oldValues)[size_t(index)] == value) continue;
        if (TryCoerceVariant(value, VT_I8) && value.llVal >= range.first && value.llVal <= range.last) continue;
        const LONG captionId = ULONG(index) < count ? columns[index].captionId : -1;
        // GetItemErrorText needs exactly these three: the caption or, without one, the column
        // name, then both ends of the range.
        const std::vector<std::string> details{captionId > 0 ? LoadConfigString(UINT(captionId)) : range.column,
                                               std::to_string(range.first), std::to_string(range.last)};
        ReportItemError(item, kAddressOutOfRange, &details);
        return false;
    }
    return COPCDocument::OnBeforeCommit(item, oldValues, newValues);
}

bool CVelmoraConfiguratorDoc::GetItemErrorText(std::string& text, CTagItem* item, UINT messageId,
                                               const std::vector<std::string>* details)
{
    if (messageId != kAddressOutOfRange || details == nullptr || details->size() != 3)
        return COPCDocument::GetItemErrorText(text, item, messageId, details);
    text = FormatConfigString(messageId, (*details)[0].c_str(), (*details)[1].c_str(), (*details)[2].c_str());
    return true;
}

void CVelmoraConfiguratorDoc::GetItemImages(CTagItem* item, int& image, int& selectedImage)
{
    if (item == nullptr || !IsDataItemType(item->GetTypeID())) return;
    CComVariant type;
    if (!GetItemValueByName(item, "ModbusType", type, true) || !TryCoerceVariant(type, VT_I4)) return;
    // A type not listed leaves both images as the caller set them, as do the returns above.
    switch (type.lVal) {
    case 1: image = selectedImage = IMAGE_DATA_ITEM_BOOL; break;
    case 3:
    case 4:
    case 7:
    case 8:
    case 10: image = selectedImage = IMAGE_DATA_ITEM; break;
    case 16: image = selectedImage = IMAGE_DATA_ITEM_TEXT; break;
    default: break;
    }
}

bool CVelmoraConfiguratorDoc::GetDAServerIdent(SERVER_IDENT& ident)
{
    ident.clsid = kDAServerClsid;
    ident.progId = "VelmoraDA";
    return true;
}

void CVelmoraConfiguratorDoc::OnNewDatabase()
{
    // No condition, so every row of Devices goes; run on a database in use, it would empty the
    // table.
    ExecuteSql("DELETE FROM Devices", nullptr, 2003);
}

bool CVelmoraConfiguratorDoc::IsCsvCommandEnabled(UINT commandId)
{
    // The same three tests guard OnCsvCommand, so a change to one belongs in the other too.
    return GetTableCsvTransfer() != nullptr && IsConnected() && GetCsvCommandTable(commandId) != 0;
}

void CVelmoraConfiguratorDoc::OnCsvCommand(UINT commandId)
{
    const UINT type = GetCsvCommandTable(commandId);
    ITableCsvTransfer* transfer = GetTableCsvTransfer();
    if (type == 0 || transfer == nullptr || !IsConnected()) return;
    // The order of the IDs decides: up to ID_EXPORT_CSV_LAST is an export, above it an import.
    if (commandId <= ID_EXPORT_CSV_LAST)
        transfer->ExportTable(*this, type);
    else
        transfer->ImportTable(*this, type);
}

void CVelmoraConfiguratorDoc::PrepareMultiplyParams(CTagItem* item, CMultiplyParams& params)
{
    if (item == nullptr || !IsDataItemType(item->GetTypeID())) return;
    CComVariant address;
    GetItemValueByName(item, AddressColumn(item->GetTypeID()), address, true);
    // An address that can't be converted to a number starts the copies at 0.
    params.firstAddress = TryCoerceVariant(address, VT_I4) ? address.lVal : 0;
    params.dataItem = true;
}

LONG CVelmoraConfiguratorDoc::GetMultiplyLimit(CTagItem* item, const CMultiplyParams& params)
{
    LONG limit = COPCDocument::GetMultiplyLimit(item, params);
    if (item == nullptr || !IsDataItemType(item->GetTypeID()) || params.addressIncrement <= 0) return limit;
    const long long last = item->GetTypeID() == kDataItemType ? kLastAddress : kLastAddressOffset;
    // From 65530 in steps of 2, a data item gets (65536 - 65530) / 2 + 1 = 4 copies: 65530, 65532,
    // 65534 and 65536. A start beyond the last address gives 0, and an increment of 0 or less has
    // already returned the general limit.
    const long long fits = params.firstAddress > last ? 0 : (last - params.firstAddress) / params.addressIncrement + 1;
    return LONG(std::min<long long>(limit, fits));
}

void CVelmoraConfiguratorDoc::PrepareMultipliedItem(CTagItem* source, CTagItem* copy, CMultiplyParams& params)
{
    if (copy == nullptr || !IsDataItemType(copy->GetTypeID())) return;
    SetItemValue(copy, AddressColumn(copy->GetTypeID()), CComVariant(params.firstAddress), true);
    // firstAddress is the address for the next copy: from 100 in steps of 5 the copies get 100,
    // 105, 110. GetMultiplyLimit has to be asked before the first copy, as later it would count
    // only the addresses left.
    params.firstAddress += params.addressIncrement;
}

} // namespace configdoc
