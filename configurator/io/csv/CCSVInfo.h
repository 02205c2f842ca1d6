// The result of one imported CSV record, as the import results list shows
// it, and the list of them with its totals. Plain values; one thread.
#pragma once

#include <string>
#include <vector>

namespace configcsv {

enum : int { CSV_STATUS_REJECTED = 1, CSV_STATUS_INSERTED = 2, CSV_STATUS_UPDATED = 3 };
// Why a record was rejected.
enum : int {
    CSV_REASON_NONE = 0,
    CSV_REASON_ERROR = 1,
    CSV_REASON_EXISTS = 2,
    CSV_REASON_MISSING = 3,
    CSV_REASON_NO_LOCATION = 4,
};

struct CCSVInfo {
    std::string location;
    std::string itemName;
    std::string errorText;
    int status = CSV_STATUS_REJECTED;
    int reason = CSV_REASON_NONE;
    int recordNumber = 0; // 1 for the first record after the header
};

class CCSVInfoList : public std::vector<CCSVInfo> {
public:
    struct CTotals {
        int records = 0;
        int rejected = 0;
        int errors = 0;
        int inserted = 0;
        int updated = 0;
    };
    CTotals GetTotals() const
    {
        CTotals totals;
        for (const CCSVInfo& info : *this) {
            if (info.status != 0) ++totals.records;
            if (info.status == CSV_STATUS_REJECTED) ++totals.rejected;
            if (info.status == CSV_STATUS_REJECTED && info.reason == CSV_REASON_ERROR) ++totals.errors;
            if (info.status == CSV_STATUS_INSERTED) ++totals.inserted;
            if (info.status == CSV_STATUS_UPDATED) ++totals.updated;
        }
        return totals;
    }
};

} // namespace configcsv
