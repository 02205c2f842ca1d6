// The stored procedure of the configuration database. The template has it;
// the upgrade that introduces it stores it the same way.
#pragma once

#include "platform/db/CSession.h"

namespace dbformat {

// Deletes the DeletedObjects rows older than inHours hours ("EXECUTE
// procClearDeletedObjects 1"). TimeStamp is an OLE date in local time.
inline constexpr char16_t kProcClearDeletedObjects[] = u"procClearDeletedObjects";
inline constexpr char16_t kProcClearDeletedObjectsParameters[] = u"inHours";
inline constexpr char16_t kProcClearDeletedObjectsStatement[] =
    u"DELETE FROM DeletedObjects WHERE TimeStamp < julianday('now', 'localtime') - 2415018.5 - :inHours / 24.0";

inline HRESULT CreateClearDeletedObjectsProc(db::CSession& session)
{
    return session.CreateProcedure(kProcClearDeletedObjects, kProcClearDeletedObjectsParameters,
                                   kProcClearDeletedObjectsStatement);
}

} // namespace dbformat
