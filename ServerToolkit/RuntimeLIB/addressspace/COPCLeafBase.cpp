/*
 * Default behaviour for the leaves of the tree. A leaf stores two data types and its access
 * rights, and answers the optional descriptive getters with E_NOTIMPL. The stored values are read
 * and written under the tree lock. Setting a different canonical type or different rights also
 * notes a change of the tree sequence, which is how tags learn that what they keep is out of date.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCLeafBase.h"

#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "platform/opc/OpcError.h"

namespace {

// Clears the output if there is one, so that a caller who ignores E_NOTIMPL still finds null or
// zero.
template <class T> HRESULT NotImplemented(T* out)
{
    if (out) *out = T{};
    return E_NOTIMPL;
}

} // namespace

STDMETHODIMP COPCLeafBase::GetPath(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, LPWSTR* path)
{
    return ComposePath(parentHandle, stopHandle, false, path);
}

STDMETHODIMP COPCLeafBase::CreateTag(DWORD, COPCBranchPos**, IOPCTKTag** tag)
{
    // COPCMemoryAddressSpace::CreateLeafTag takes E_NOTIMPL as a refusal and goes on to ask the
    // branches of the path.
    return NotImplemented(tag);
}

STDMETHODIMP COPCLeafBase::GetAccessRights(DWORD* accessRights)
{
    if (accessRights == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *accessRights = m_accessRights;
    return S_OK;
}

STDMETHODIMP COPCLeafBase::GetDataType(DWORD which, VARTYPE* type)
{
    if (type == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *type = which == 0 ? m_canonicalType.load(std::memory_order_relaxed) : m_secondType;
    return S_OK;
}

STDMETHODIMP COPCLeafBase::GetCloseLabel(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetDescription(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetEUUnits(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetHighEU(double* value)
{
    return NotImplemented(value);
}
STDMETHODIMP COPCLeafBase::GetLowEU(double* value)
{
    return NotImplemented(value);
}
STDMETHODIMP COPCLeafBase::GetHighIR(double* value)
{
    return NotImplemented(value);
}
STDMETHODIMP COPCLeafBase::GetLowIR(double* value)
{
    return NotImplemented(value);
}
STDMETHODIMP COPCLeafBase::GetOpenLabel(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetDefaultDisplay(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetForegroundColor(DWORD* color)
{
    return NotImplemented(color);
}
STDMETHODIMP COPCLeafBase::GetBackgroundColor(DWORD* color)
{
    return NotImplemented(color);
}
STDMETHODIMP COPCLeafBase::GetBlink(DWORD* blink)
{
    return NotImplemented(blink);
}
STDMETHODIMP COPCLeafBase::GetBmpFile(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetSoundFile(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetHtmlFile(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetAviFile(LPWSTR* text)
{
    return NotImplemented(text);
}
STDMETHODIMP COPCLeafBase::GetTimeZone(LONG* bias)
{
    return NotImplemented(bias);
}

STDMETHODIMP COPCLeafBase::GetFlags(DWORD* flags)
{
    if (flags == nullptr) return E_POINTER;
    *flags = IsDeleted() ? (0x80000001 | kDeletedFlag) : kPresentFlags;
    return S_OK;
}

STDMETHODIMP COPCLeafBase::SetDataType(DWORD which, VARTYPE type)
{
    CWriteLock lock(TreeLock());
    if (which == 0) {
        // exchange returns the old type, so setting the same type again leaves the sequence alone
        // and tags keep what they have.
        if (m_canonicalType.exchange(type, std::memory_order_relaxed) != type)
            NoteTreeSequenceChange(); // tags keep a leaf's type while the count stays
    } else {
        m_secondType = type;
    }
    return S_OK;
}

STDMETHODIMP COPCLeafBase::SetAccessRights(DWORD accessRights)
{
    CWriteLock lock(TreeLock());
    if (m_accessRights == accessRights) return S_OK;
    m_accessRights = accessRights;
    NoteTreeSequenceChange(); // tags keep a leaf's rights while the count stays
    return S_OK;
}

STDMETHODIMP COPCLeafBase::GetScanRate(FLOAT* rate)
{
    // Zero means that the leaf has no rate of its own;
    // COPCMemoryAddressSpace::GetLeafHandleScanRate then asks its base class.
    if (rate == nullptr) return E_POINTER;
    *rate = 0.0f;
    return S_OK;
}

STDMETHODIMP COPCLeafBase::GetMaskedFlags(DWORD, DWORD* flags)
{
    // The mask is ignored: the caller gets the same flags as from GetFlags.
    return GetFlags(flags);
}

STDMETHODIMP COPCLeafBase::IsPropertyAvailable(DWORD)
{
    // S_FALSE is a success code, so callers have to compare with S_OK and not use SUCCEEDED.
    return S_FALSE;
}

STDMETHODIMP COPCLeafBase::GetPropertyValue(DWORD, LCID, VARIANT* value)
{
    // VariantInit does not free earlier contents, so value must come in uninitialised or empty.
    if (value) VariantInit(value);
    return OPC_E_INVALID_PID;
}

STDMETHODIMP COPCLeafBase::MarkDeleted(BOOL, BOOL)
{
    return COPCMemoryNode::MarkDeleted();
}
