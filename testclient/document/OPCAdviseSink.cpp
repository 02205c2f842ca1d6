/*
 * Sorts incoming data by clipboard format: value blocks are decoded and handed to the document,
 * write completions only trigger its notice. Other formats, other media and a detached document
 * are ignored.
 */
#include "testclient/document/OPCAdviseSink.h"

#include "platform/win/WinMemory.h"
#include "testclient/document/DataStreamReader.h"
#include "testclient/document/OPCClientDoc.h"

namespace testclient {

STDMETHODIMP_(void) OPCAdviseSink::OnDataChange(FORMATETC* pFormatetc, STGMEDIUM* pStgmed)
{
    if (m_doc == nullptr || pFormatetc == nullptr || pStgmed == nullptr || pStgmed->tymed != TYMED_HGLOBAL ||
        pStgmed->hGlobal == nullptr)
        return;
    const CStreamFormats& formats = StreamFormats();
    if (pFormatetc->cfFormat == formats.dataTime) {
        const auto* block = static_cast<const BYTE*>(GlobalLock(pStgmed->hGlobal));
        if (block == nullptr) return;
        const auto values = ReadDataTimeStream(block, GlobalSize(pStgmed->hGlobal));
        // The decoded values are held apart from the block, so it is unlocked before the document
        // applies them.
        GlobalUnlock(pStgmed->hGlobal);
        m_doc->ApplyStreamValues(values);
    } else if (pFormatetc->cfFormat == formats.writeComplete) {
        if (GlobalLock(pStgmed->hGlobal) == nullptr) return;
        GlobalUnlock(pStgmed->hGlobal);
        m_doc->PostValuesNotice();
    }
}

} // namespace testclient
