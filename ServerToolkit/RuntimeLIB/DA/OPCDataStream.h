// The DA 1.0 data streams ("OPCSTMFORMATDATA", "OPCSTMFORMATDATATIME",
// "OPCSTMFORMATWRITECOMPLETE") in the 32-bit little-endian layout their
// readers expect, written field by field: a value is a 16-byte VARIANT image
// (type, three zero words, the value's own bytes), followed by the string's
// length and characters or by a one-bound array descriptor and the element
// bytes. No pointer value ever goes into a stream: pointer fields are 0, and
// the elements of arrays of strings or VARIANTs are written as 4-byte zeros.
// Pure functions; any thread.
#pragma once

#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/opc/OpcDa.h"

// Bytes that WriteStreamedVariant writes for value.
DWORD GetStreamedVariantSize(const VARIANT& value);
// Writes the value at out (GetStreamedVariantSize bytes); returns that size.
DWORD WriteStreamedVariant(BYTE* out, const VARIANT& value);

// One batch of items for a stream; the arrays have count entries, and a
// format needs only some of them (the data formats all but the errors, which
// may be null only with includeAll; the write-complete format the client
// handles and the errors).
struct CStreamBatch {
    DWORD groupHandle = 0;
    DWORD transactionId = 0;
    HRESULT status = S_OK;
    DWORD count = 0;
    OPCHANDLE* clientHandles = nullptr;
    FILETIME* timeStamps = nullptr;
    WORD* qualities = nullptr;
    VARIANT* values = nullptr;
    HRESULT* errors = nullptr;
};

// Writes the batch as a stream of format into medium: a new GMEM_FIXED block
// with allocate, else the caller's TYMED_HGLOBAL block (DV_E_TYMED for another
// medium, E_FAIL for an empty block, STG_E_MEDIUMFULL for one too small, left
// unchanged). Values of bad quality are cleared first and, with includeAll,
// S_FALSE results become S_OK; without it items whose result is S_FALSE are
// left out. A failed status gives the header alone; a taken item of bad or
// uncertain quality makes the status S_FALSE. E_INVALIDARG for a format
// other than the three or a missing array.
HRESULT BuildDataStream(UINT format, CStreamBatch batch, STGMEDIUM* medium, bool allocate, bool includeAll);
