// Freeing a transfer medium by its kind.
#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/win/WinMemory.h"

void ReleaseStgMedium(STGMEDIUM* pmedium)
{
    if (pmedium == nullptr) return;
    // With pUnkForRelease the medium belongs to that object: releasing it is
    // all the receiver does.
    if (IUnknown* owner = pmedium->pUnkForRelease) {
        owner->Release();
    } else {
        switch (pmedium->tymed) {
        case TYMED_HGLOBAL:
            if (pmedium->hGlobal) GlobalFree(pmedium->hGlobal);
            break;
        case TYMED_FILE: CoTaskMemFree(pmedium->lpszFileName); break;
        case TYMED_ISTREAM:
            if (pmedium->pstm) pmedium->pstm->Release();
            break;
        case TYMED_ISTORAGE:
            // IStorage is only declared here; like every interface it starts
            // with the IUnknown methods.
            if (pmedium->pstg) reinterpret_cast<IUnknown*>(pmedium->pstg)->Release();
            break;
        default: break;
        }
    }
    pmedium->tymed = TYMED_NULL;
    pmedium->hGlobal = nullptr;
    pmedium->pUnkForRelease = nullptr;
}
