// The table-driven IDispatch: name look-up, the mapping of DISPPARAMS onto
// a member's parameters, argument coercion and the conversion of a member's
// failure into an exception.
#include <cstring>
#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/AutoTypes.h"

namespace {

constexpr WORD kKinds[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF};

// The member that serves dispid for one of the kinds in wFlags; callers such
// as Visual Basic ask for a method and a property get at once.
const _ATL_DISPMAP_ENTRY* FindMember(const _ATL_DISPMAP_ENTRY* map, DISPID dispid, WORD wFlags)
{
    for (WORD kind : kKinds) {
        if ((wFlags & kind) == 0) continue;
        for (const _ATL_DISPMAP_ENTRY* e = map; e->name; ++e)
            if (e->dispid == dispid && e->kind == kind) return e;
    }
    return nullptr;
}

bool FindParam(const _ATL_DISPMAP_ENTRY* map, DISPID dispid, LPCOLESTR name, DISPID* index)
{
    for (const _ATL_DISPMAP_ENTRY* e = map; e->name; ++e) {
        if (e->dispid != dispid) continue;
        for (size_t i = 0; i < kDispMaxParamNames && e->paramNames[i]; ++i) {
            if (win::EqualNoCase(std::u16string_view(e->paramNames[i]), std::u16string_view(name))) {
                *index = DISPID(i);
                return true;
            }
        }
    }
    return false;
}

bool IsMissing(const VARIANT& v)
{
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// Fills the exception of a failed member: its code, and the error object
// the member left when the object supports error information on itf.
void FillException(IUnknown* pUnk, REFIID itf, HRESULT hr, EXCEPINFO* pExcepInfo)
{
    std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
    pExcepInfo->scode = hr;
    CComPtr<ISupportErrorInfo> support;
    if (FAILED(pUnk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support.p))) || !support ||
        support->InterfaceSupportsErrorInfo(itf) != S_OK)
        return;
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return;
    info->GetSource(&pExcepInfo->bstrSource);
    info->GetDescription(&pExcepInfo->bstrDescription);
    info->GetHelpFile(&pExcepInfo->bstrHelpFile);
    info->GetHelpContext(&pExcepInfo->dwHelpContext);
}

} // namespace

HRESULT AtlDispGetIDsOfNames(const _ATL_DISPMAP_ENTRY* map, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId)
{
    if (rgszNames == nullptr || rgDispId == nullptr || cNames == 0) return E_INVALIDARG;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    const _ATL_DISPMAP_ENTRY* member = nullptr;
    if (rgszNames[0]) {
        for (const _ATL_DISPMAP_ENTRY* e = map; e->name && !member; ++e)
            if (win::EqualNoCase(std::u16string_view(e->name), std::u16string_view(rgszNames[0]))) member = e;
    }
    if (member == nullptr) return DISP_E_UNKNOWNNAME;
    rgDispId[0] = member->dispid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < cNames; ++i)
        if (rgszNames[i] == nullptr || !FindParam(map, member->dispid, rgszNames[i], &rgDispId[i]))
            hr = DISP_E_UNKNOWNNAME;
    return hr;
}

HRESULT AtlDispInvoke(const _ATL_DISPMAP_ENTRY* map, void* pThis, IUnknown* pUnk, REFIID itf, DISPID dispIdMember,
                      WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    if (pDispParams == nullptr) return E_INVALIDARG;
    const DISPPARAMS& params = *pDispParams;
    if ((params.cArgs > 0 && params.rgvarg == nullptr) || params.cNamedArgs > params.cArgs ||
        (params.cNamedArgs > 0 && params.rgdispidNamedArgs == nullptr))
        return E_INVALIDARG;
    const _ATL_DISPMAP_ENTRY* member = FindMember(map, dispIdMember, wFlags);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    if (params.cArgs != member->argCount) return DISP_E_BADPARAMCOUNT;

    // Parameter i of the member takes args[i], which is rgvarg[argIndex[i]]:
    // positional arguments stand in reverse order at the end of rgvarg, named
    // ones at its start, the assigned value of a property put named
    // DISPID_PROPERTYPUT.
    const UINT n = member->argCount;
    std::vector<VARIANT*> args(n, nullptr);
    std::vector<UINT> argIndex(n, 0);
    const UINT positional = params.cArgs - params.cNamedArgs;
    for (UINT j = 0; j < positional; ++j) {
        argIndex[j] = params.cArgs - 1 - j;
        args[j] = &params.rgvarg[argIndex[j]];
    }
    const bool isPut = (member->kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    for (UINT i = 0; i < params.cNamedArgs; ++i) {
        const DISPID id = params.rgdispidNamedArgs[i];
        const UINT slot = id == DISPID_PROPERTYPUT && isPut ? n - 1 : id >= 0 ? UINT(id) : n;
        if (slot >= n || args[slot] != nullptr) {
            if (puArgErr) *puArgErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
        argIndex[slot] = i;
        args[slot] = &params.rgvarg[i];
    }

    if (pVarResult) VariantInit(pVarResult);
    UINT failedArg = atldisp::kMemberFailed;
    HRESULT hr = member->invoke(pThis, args.data(), pVarResult, member->vtResult, &failedArg);
    if (SUCCEEDED(hr)) return S_OK;
    if (failedArg != atldisp::kMemberFailed) {
        if (failedArg < n && puArgErr) *puArgErr = argIndex[failedArg];
        return hr;
    }
    if (pExcepInfo == nullptr) return hr;
    FillException(pUnk, itf, hr, pExcepInfo);
    return DISP_E_EXCEPTION;
}

namespace atldisp {

void ResetSlot(VARIANT& slot, VARTYPE vt)
{
    VariantClear(&slot);
    std::memset(&slot, 0, sizeof slot);
    if (vt != VT_VARIANT) slot.vt = vt;
}

HRESULT LoadArg(VARIANT& slot, const VARIANT* arg, VARTYPE vt)
{
    ResetSlot(slot, vt);
    if (arg == nullptr) return DISP_E_PARAMNOTOPTIONAL;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = VariantCopyInd(&value, arg);
    if (FAILED(hr)) return hr;
    if (vt == VT_VARIANT) {
        slot = value; // the slot owns the copy now
        return S_OK;
    }
    if (value.vt == VT_EMPTY) return S_OK; // the zero value set above
    if (IsMissing(value)) {
        VariantClear(&value);
        return DISP_E_PARAMNOTOPTIONAL;
    }
    if (value.vt != vt) hr = VariantChangeType(&value, &value, 0, vt);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    slot = value;
    return S_OK;
}

HRESULT StoreArg(VARIANT* arg, VARIANT& slot)
{
    if (arg == nullptr || (arg->vt & VT_BYREF) == 0) return S_OK;
    const VARTYPE target = VARTYPE(arg->vt & ~VT_BYREF);
    if (target == VT_VARIANT) {
        VariantClear(arg->pvarVal);
        *arg->pvarVal = slot;
        slot.vt = VT_EMPTY; // moved
        return S_OK;
    }
    const size_t size = oleaut::ByRefValueSize(target);
    if (size == 0 || arg->byref == nullptr) return DISP_E_TYPEMISMATCH;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = slot.vt == target ? VariantCopy(&value, &slot) : VariantChangeType(&value, &slot, 0, target);
    if (FAILED(hr)) return hr;
    // Free what the caller's variable held, then hand it the new value.
    VARIANT old;
    VariantInit(&old);
    old.vt = target;
    std::memcpy(&old.llVal, arg->byref, size);
    VariantClear(&old);
    std::memcpy(arg->byref, &value.llVal, size);
    return S_OK;
}

HRESULT FinishResult(VARIANT& slot, VARIANT* result, VARTYPE vtResult)
{
    if (result == nullptr) return S_OK;
    if (vtResult != VT_EMPTY && slot.vt != vtResult) {
        HRESULT hr = VariantChangeType(&slot, &slot, 0, vtResult);
        if (FAILED(hr)) return hr;
    }
    *result = slot;
    slot.vt = VT_EMPTY; // moved
    return S_OK;
}

} // namespace atldisp
