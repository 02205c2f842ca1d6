/*
 * Reads a group's state into CGroupParams and sends it back, reporting failed calls through
 * IClientUi. Only a deadband out of range makes ApplyGroupParams return false; a call the group
 * refuses is reported and the result is still true.
 */
#include "testclient/document/CGroupParams.h"

#include "platform/win/WinString.h"

namespace testclient {

void LoadGroupParams(IOPCGroupStateMgt* group, IClientUi& ui, CGroupParams& params)
{
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    CGroupParams read;
    const HRESULT hr = group->GetState(&read.updateRate, &active, &name, &read.timeBias, &read.deadband, &read.lcid,
                                       &read.hClientGroup, &read.hServerGroup);
    if (FAILED(hr)) {
        CoTaskMemFree(name);
        ReportError(ui, hr, "OPCGroupStateMgt::GetState");
        return;
    }
    read.active = active != FALSE;
    read.name = win::Utf16ToUtf8(name);
    CoTaskMemFree(name);
    params = read;
}

bool ApplyGroupParams(IOPCGroupStateMgt* group, IClientUi& ui, CGroupParams& params)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(params.deadband >= 0.0f && params.deadband <= 100.0f)) {
        ui.MessageBox("Please enter a number between 0 and 100.", "");
        return false;
    }
    DWORD requested = params.updateRate;
    // Starts at the requested rate, so the rate stays the same if the group succeeds without
    // setting a revised one.
    DWORD revised = params.updateRate;
    BOOL active = params.active ? TRUE : FALSE;
    HRESULT hr = group->SetState(&requested, &revised, &active, &params.timeBias, &params.deadband, &params.lcid,
                                 &params.hClientGroup);
    if (FAILED(hr))
        ReportError(ui, hr, "OPCGroupStateMgt::SetState");
    else
        params.updateRate = revised;
    // SetState has no name parameter, so the name goes in its own call, made even when SetState
    // has failed.
    const std::u16string name = win::Utf8ToUtf16(params.name);
    hr = group->SetName(name.c_str());
    if (FAILED(hr)) ReportError(ui, hr, "OPCGroupStateMgt::SetName");
    return true;
}

} // namespace testclient
