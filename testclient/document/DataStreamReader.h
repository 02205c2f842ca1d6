// Reads the values of an "OPCSTMFORMATDATATIME" block as a server writes it:
// a 20-byte group header, one 20-byte header per item, and at each item's
// value offset a 16-byte VARIANT image followed by a string's byte count and
// characters or by a one-bound array descriptor and the elements, all in the
// 32-bit little-endian layout. Every field is read on its own and every
// offset, count and length is checked against the block's size: nothing is
// read outside the block and no address in it is followed. Pure; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/OpcDa.h"

namespace testclient {

struct CStreamItemValue {
    OPCHANDLE hClient = 0;
    WORD wQuality = 0;
    CComVariant value;
};

// The items whose header and value lie wholly inside the block, in order;
// an item that does not fit (or whose type cannot be carried) is left out.
// An array of strings or VARIANTs, whose elements the writer cannot carry,
// comes back empty (VT_EMPTY).
std::vector<CStreamItemValue> ReadDataTimeStream(const BYTE* block, size_t size);

} // namespace testclient
