// The rows of the definition tables as the runtime reads them: one plain
// struct per table with the columns in database order. The driver's table
// accessors fill them (a NULL column reads as 0 or an empty text) and the
// definition factories build or update one object from one row. Texts are
// UTF-16, with room for every character of their column.
#pragma once

#include "platform/win/WinTypes.h"

// Room, in UTF-16 units with the terminator, of a text column of n
// characters: two units a character, so that no character is ever cut.
constexpr size_t TextColumnUnits(size_t characters)
{
    return 2 * characters + 1;
}

inline constexpr size_t kNameUnits = TextColumnUnits(50);

struct CConversionRow {
    LONG ID;
    LONG ParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    LONG Type;
    double LowEU;
    double HighEU;
    double LowIR;
    double HighIR;
    LONG Clamping;
    double LowClamp;
    double HighClamp;
};

struct CSimulationSignalRow {
    LONG ID;
    LONG ParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    LONG Type;
    double Position;
    double Amplitude;
    double Period;
    double Phase;
    double Ratio;
    LONG NumSteps;
};

// Boolean columns hold the database's 16-bit value (-1 true, 0 false).
struct CDigitalAlarmDefinitionRow {
    LONG ID;
    LONG ParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    double UpdateRate;
    SHORT ReturnToNormalEnable;
    WCHAR ReturnToNormalMessageBody[kNameUnits];
    SHORT Enable;
    SHORT AlarmValue;
    WCHAR MessageBody[kNameUnits];
    LONG Severity;
    SHORT AckRequired;
};

// One of the four sub-conditions of a limit alarm row.
struct CLimitSubConditionColumns {
    SHORT Enable;
    double Value;
    WCHAR MessageBody[kNameUnits];
    LONG Severity;
    SHORT AckRequired;
};

struct CLimitAlarmDefinitionRow {
    LONG ID;
    LONG ParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    double UpdateRate;
    SHORT ReturnToNormalEnable;
    WCHAR ReturnToNormalMessageBody[kNameUnits];
    double Deadband;
    CLimitSubConditionColumns SubConditions[4]; // LoLo, Lo, Hi, HiHi
};
