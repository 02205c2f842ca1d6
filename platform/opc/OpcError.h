// The result codes of OPC Data Access and OPC Alarms and Events, with their
// standard values (FACILITY_ITF). Two codes share a value: the DA code
// OPC_E_INVALID_PID and the AE code OPC_E_INVALIDBRANCHNAME are both
// 0xC0040203; which one a server means depends on the interface that answered.
#pragma once

#include "platform/win/WinTypes.h"

// ---- Data Access 1.0 / 2.0 -------------------------------------------------
#define OPC_E_INVALIDHANDLE _HR(0xC0040001)
#define OPC_E_BADTYPE _HR(0xC0040004)
#define OPC_E_PUBLIC _HR(0xC0040005)
#define OPC_E_BADRIGHTS _HR(0xC0040006)
#define OPC_E_UNKNOWNITEMID _HR(0xC0040007)
#define OPC_E_INVALIDITEMID _HR(0xC0040008)
#define OPC_E_INVALIDFILTER _HR(0xC0040009)
#define OPC_E_UNKNOWNPATH _HR(0xC004000A)
#define OPC_E_RANGE _HR(0xC004000B)
#define OPC_E_DUPLICATENAME _HR(0xC004000C)
#define OPC_S_UNSUPPORTEDRATE _HR(0x0004000D)
#define OPC_S_CLAMP _HR(0x0004000E)
#define OPC_S_INUSE _HR(0x0004000F)
#define OPC_E_INVALIDCONFIGFILE _HR(0xC0040010)
#define OPC_E_NOTFOUND _HR(0xC0040011)
#define OPC_E_INVALID_PID _HR(0xC0040203)

// ---- Data Access 3.0 --------------------------------------------------------
#define OPC_E_DEADBANDNOTSET _HR(0xC0040400)
#define OPC_E_DEADBANDNOTSUPPORTED _HR(0xC0040401)
#define OPC_E_NOBUFFERING _HR(0xC0040402)
#define OPC_E_INVALIDCONTINUATIONPOINT _HR(0xC0040403)
#define OPC_S_DATAQUEUEOVERFLOW _HR(0x00040404)
#define OPC_E_RATENOTSET _HR(0xC0040405)
#define OPC_E_NOTSUPPORTED _HR(0xC0040406)

// ---- Alarms and Events 1.0 / 1.1 ----------------------------------------------
#define OPC_S_ALREADYACKED _HR(0x00040200)
#define OPC_S_INVALIDBUFFERTIME _HR(0x00040201)
#define OPC_S_INVALIDMAXSIZE _HR(0x00040202)
#define OPC_S_INVALIDKEEPALIVETIME _HR(0x00040203)
#define OPC_E_INVALIDBRANCHNAME _HR(0xC0040203)
#define OPC_E_INVALIDTIME _HR(0xC0040204)
#define OPC_E_BUSY _HR(0xC0040205)
#define OPC_E_NOINFO _HR(0xC0040206)
