/*
 * Keeps a place in the configuration tree as steps of name and type id, and turns it into a live
 * level on demand. MoveUp, MoveDown and GetPositionData start with Resolve, which tries the cached
 * handle and, if that finds nothing, walks the steps from the root. A successful move updates
 * handle and path together, so both name the same level. With handle 0 and no steps, a new object
 * stands at the root.
 */
#include "configurator/io/automation/CAutoPosition.h"

#include "configurator/io/automation/AutomationArrays.h"
#include "configurator/io/automation/CAutoObjectMap.h"
#include "platform/win/WinString.h"

namespace configio {

using configdb::CTagItem;
using configdb::CTagLevel;
using CPositionMap = CAutoObjectMap<CAutoPosition>;

// The document is set only after CreateInstance, so FinalConstruct, which runs inside it, must not
// use m_document. The pointer given back through object carries no reference; it is good only
// while dispatch or another holder keeps the object alive.
HRESULT CAutoPosition::Create(configdoc::COPCDocument& document, CComPtr<IDispatch>& dispatch, CAutoPosition** object)
{
    CComObject<CAutoPosition>* created = nullptr;
    const HRESULT hr = CComObject<CAutoPosition>::CreateInstance(&created);
    if (FAILED(hr)) return hr;
    created->m_document = &document;
    dispatch = static_cast<IDispatch*>(created);
    if (object) *object = created;
    return S_OK;
}

CAutoPosition* CAutoPosition::FromIDispatch(IDispatch* dispatch)
{
    return CPositionMap::Find(dispatch);
}

// The map key is this object's IDispatch pointer, made by the same cast as in FinalRelease; a
// different cast there could miss the entry and leave a dangling one. The map holds no reference,
// so it does not keep the object alive.
HRESULT CAutoPosition::FinalConstruct()
{
    CPositionMap::Add(static_cast<IDispatch*>(this), this);
    return S_OK;
}

void CAutoPosition::FinalRelease()
{
    CPositionMap::Remove(static_cast<IDispatch*>(this));
}

CTagLevel* CAutoPosition::FindChildLevel(CTagLevel* level, const POS_IDENT& step)
{
    level->EnsureLoaded();
    configdb::CDataAccessBase* table = m_document->FindChildTable(level, step.typeId);
    if (table == nullptr) return nullptr;
    CTagItem* child = level->FindChild(table, step.name);
    return child ? child->AsLevel() : nullptr;
}

CTagLevel* CAutoPosition::Resolve()
{
    // Handle 0 means nothing is cached. A handle the database no longer finds is no error: the
    // walk below decides.
    if (m_levelHandle != 0)
        if (CTagLevel* cached = m_document->GetDatabase().FindLevel(m_levelHandle)) return cached;
    CTagLevel* level = m_document->GetRootLevel();
    if (level == nullptr) return nullptr;
    try {
        for (const POS_IDENT& step : m_path) {
            level = FindChildLevel(level, step);
            if (level == nullptr) return nullptr;
        }
    } catch (const configdb::COLEDBException&) {
        return nullptr;
    }
    // Cached only once every step was found; a failed walk leaves the old handle as it was.
    m_levelHandle = level->GetHandle();
    return level;
}

bool CAutoPosition::MoveToRoot()
{
    CTagLevel* root = m_document->GetRootLevel();
    if (root == nullptr) return false;
    m_levelHandle = root->GetHandle();
    m_path.clear();
    return true;
}

bool CAutoPosition::MoveUp()
{
    CTagLevel* level = Resolve();
    // The empty-path test also protects pop_back below, which must not run on an empty vector.
    if (level == nullptr || level->GetParent() == nullptr || m_path.empty()) return false;
    m_levelHandle = level->GetParent()->GetHandle();
    m_path.pop_back();
    return true;
}

bool CAutoPosition::MoveDown(const std::string& name, UINT typeId)
{
    CTagLevel* level = Resolve();
    if (level == nullptr) return false;
    POS_IDENT step{name, typeId};
    try {
        CTagLevel* child = FindChildLevel(level, step);
        if (child == nullptr) return false;
        m_levelHandle = child->GetHandle();
        m_path.push_back(std::move(step));
    } catch (const configdb::COLEDBException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

HRESULT CAutoPosition::GetPositionData(VARIANT* data)
{
    // The caller must pass an initialised VARIANT, since VariantClear reads its type to free the
    // old content. From here on data is VT_EMPTY, which is the answer if no levels are collected.
    VariantClear(data);
    CTagLevel* level = Resolve();
    if (level == nullptr) {
        data->vt = VT_ERROR;
        data->scode = 0;
        return S_OK;
    }
    // The rows of the root tables (the address-space root) stand for the
    // root: the data starts with the level below them.
    std::vector<CTagItem*> levels;
    // Walks upwards and inserts in front, so the order ends up top down. For root, space row, D,
    // F: F and D have a grandparent and are taken, the space row has only a parent and stops the
    // loop, giving D, F.
    for (CTagItem* at = level; at->GetParent() != nullptr && at->GetParent()->GetParent() != nullptr;
         at = at->GetParent())
        levels.insert(levels.begin(), at);
    if (levels.empty()) return S_OK;
    // The first index picks name (0) or type id (1), the second the depth: for D, F the element
    // {0, 1} is "F" and {1, 1} its type id.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {ULONG(levels.size()), 0}};
    CSafeArrayOwner array(SafeArrayCreate(VT_VARIANT, 2, bounds));
    if (array.Get() == nullptr) return E_FAIL;
    for (LONG r = 0; r < LONG(levels.size()); ++r) {
        CComVariant name(levels[size_t(r)]->GetName().c_str());
        CComVariant type(LONG(levels[size_t(r)]->GetTypeID()));
        LONG nameIndex[2] = {0, r};
        LONG typeIndex[2] = {1, r};
        if (FAILED(SafeArrayPutElement(array.Get(), nameIndex, &name)) ||
            FAILED(SafeArrayPutElement(array.Get(), typeIndex, &type)))
            return E_FAIL;
    }
    // data is filled only after all elements are stored, so a failure above leaves it VT_EMPTY.
    // Detach passes the array on to the caller.
    data->vt = VT_ARRAY | VT_VARIANT;
    data->parray = array.Detach();
    return S_OK;
}

HRESULT CAutoPosition::DispMoveUp(LONG* result)
{
    *result = MoveUp() ? 1 : 0;
    return S_OK;
}

HRESULT CAutoPosition::DispMoveDown(BSTR name, LONG typeId, LONG* result)
{
    *result = MoveDown(win::Utf16ToUtf8(name), UINT(typeId)) ? 1 : 0;
    return S_OK;
}

HRESULT CAutoPosition::DispMoveToRoot(LONG* result)
{
    *result = MoveToRoot() ? 1 : 0;
    return S_OK;
}

} // namespace configio
