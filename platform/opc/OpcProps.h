// OPC Data Access item property ids and their standard descriptions.
// Ids 1..8 are the item's own attributes, 100..199 recommended properties,
// 200..299 operator display properties, 300..399 alarm and condition
// properties; ids from 5000 on belong to each server.
#pragma once

#include "platform/win/WinTypes.h"

// ---- Item attributes ----------------------------------------------------------
inline constexpr DWORD OPC_PROPERTY_DATATYPE = 1;
// Ids like this one go into the property id arrays of GetItemProperties, which answers with a
// value and an HRESULT at the same index. A failed property therefore does not shift the others.
inline constexpr DWORD OPC_PROPERTY_VALUE = 2;
inline constexpr DWORD OPC_PROPERTY_QUALITY = 3;
inline constexpr DWORD OPC_PROPERTY_TIMESTAMP = 4;
// The same information that OPCITEMRESULT and OPCITEMATTRIBUTES carry as dwAccessRights.
inline constexpr DWORD OPC_PROPERTY_ACCESS_RIGHTS = 5;
inline constexpr DWORD OPC_PROPERTY_SCAN_RATE = 6;
inline constexpr DWORD OPC_PROPERTY_EU_TYPE = 7;
// Has to be read together with OPC_PROPERTY_EU_TYPE, which tells how the content of this value is
// laid out. OPCITEMATTRIBUTES has the same pair as dwEUType and vEUInfo.
inline constexpr DWORD OPC_PROPERTY_EU_INFO = 8;

// ---- Recommended properties -------------------------------------------------------
inline constexpr DWORD OPC_PROPERTY_EU_UNITS = 100;
inline constexpr DWORD OPC_PROPERTY_DESCRIPTION = 101;
// The high end comes before the low end, here and for the instrument range below, so code that
// walks the ids upwards meets the maximum first: 102 then 103, 104 then 105.
inline constexpr DWORD OPC_PROPERTY_HIGH_EU = 102;
inline constexpr DWORD OPC_PROPERTY_LOW_EU = 103;
inline constexpr DWORD OPC_PROPERTY_HIGH_IR = 104;
inline constexpr DWORD OPC_PROPERTY_LOW_IR = 105;
// Label for the closed state of a contact; the next id holds the one for the open state. They suit
// two-state items, where the ranges above have no use.
inline constexpr DWORD OPC_PROPERTY_CLOSE_LABEL = 106;
inline constexpr DWORD OPC_PROPERTY_OPEN_LABEL = 107;
inline constexpr DWORD OPC_PROPERTY_TIMEZONE = 108;

// ---- Operator display properties ------------------------------------------------------
inline constexpr DWORD OPC_PROPERTY_DEFAULT_DISPLAY = 200;
inline constexpr DWORD OPC_PROPERTY_FOREGROUND_COLOR = 201;
inline constexpr DWORD OPC_PROPERTY_BACKGROUND_COLOR = 202;
inline constexpr DWORD OPC_PROPERTY_BLINK = 203;
inline constexpr DWORD OPC_PROPERTY_BMP_FILE = 204;
// Shares its description text with OPC_PROPERTY_SOUND_FILE (313), so the two can be told apart by
// id but not by description.
inline constexpr DWORD OPC_PROPERTY_SND_FILE = 205;
inline constexpr DWORD OPC_PROPERTY_HTML_FILE = 206;
inline constexpr DWORD OPC_PROPERTY_AVI_FILE = 207;

// ---- Alarm and condition properties -------------------------------------------------------
inline constexpr DWORD OPC_PROPERTY_CONDITION_STATUS = 300;
inline constexpr DWORD OPC_PROPERTY_ALARM_QUICK_HELP = 301;
inline constexpr DWORD OPC_PROPERTY_ALARM_AREA_LIST = 302;
inline constexpr DWORD OPC_PROPERTY_PRIMARY_ALARM_AREA = 303;
inline constexpr DWORD OPC_PROPERTY_CONDITION_LOGIC = 304;
inline constexpr DWORD OPC_PROPERTY_LIMIT_EXCEEDED = 305;
// Belongs to the alarm properties. The per-item deadbands set through IOPCItemDeadbandMgt travel
// in that interface's own calls.
inline constexpr DWORD OPC_PROPERTY_DEADBAND = 306;
// The four level limits run from highest to lowest as the ids rise: 307 HiHi, 308 Hi, 309 Lo, 310
// LoLo. Comparing ids therefore gives the reverse of the order of the limits.
inline constexpr DWORD OPC_PROPERTY_HIHI_LIMIT = 307;
inline constexpr DWORD OPC_PROPERTY_HI_LIMIT = 308;
inline constexpr DWORD OPC_PROPERTY_LO_LIMIT = 309;
inline constexpr DWORD OPC_PROPERTY_LOLO_LIMIT = 310;
inline constexpr DWORD OPC_PROPERTY_CHANGE_RATE_LIMIT = 311;
inline constexpr DWORD OPC_PROPERTY_DEVIATION_LIMIT = 312;
inline constexpr DWORD OPC_PROPERTY_SOUND_FILE = 313;

// ---- Descriptions -------------------------------------------------------------------
inline constexpr const WCHAR OPC_PROPERTY_DESC_DATATYPE[] = u"Item Canonical Data Type";
// Texts are paired with ids by the name suffix alone: OPC_PROPERTY_DESC_VALUE describes
// OPC_PROPERTY_VALUE. No table links them, so a new id needs its text added here and its pairing
// made by the code that uses it.
inline constexpr const WCHAR OPC_PROPERTY_DESC_VALUE[] = u"Item Value";
inline constexpr const WCHAR OPC_PROPERTY_DESC_QUALITY[] = u"Item Quality";
inline constexpr const WCHAR OPC_PROPERTY_DESC_TIMESTAMP[] = u"Item Timestamp";
inline constexpr const WCHAR OPC_PROPERTY_DESC_ACCESS_RIGHTS[] = u"Item Access Rights";
inline constexpr const WCHAR OPC_PROPERTY_DESC_SCAN_RATE[] = u"Server Scan Rate";
inline constexpr const WCHAR OPC_PROPERTY_DESC_EU_TYPE[] = u"Item EU Type";
inline constexpr const WCHAR OPC_PROPERTY_DESC_EU_INFO[] = u"Item EU Info";
// The u prefix gives 16-bit characters, as WCHAR requires; an L literal would not initialize these
// arrays. The array length includes the terminator, so this one has 9 elements for 8 visible
// characters.
inline constexpr const WCHAR OPC_PROPERTY_DESC_EU_UNITS[] = u"EU Units";
inline constexpr const WCHAR OPC_PROPERTY_DESC_DESCRIPTION[] = u"Item Description";
inline constexpr const WCHAR OPC_PROPERTY_DESC_HIGH_EU[] = u"High EU";
inline constexpr const WCHAR OPC_PROPERTY_DESC_LOW_EU[] = u"Low EU";
inline constexpr const WCHAR OPC_PROPERTY_DESC_HIGH_IR[] = u"High Instrument Range";
inline constexpr const WCHAR OPC_PROPERTY_DESC_LOW_IR[] = u"Low Instrument Range";
inline constexpr const WCHAR OPC_PROPERTY_DESC_CLOSE_LABEL[] = u"Contact Close Label";
inline constexpr const WCHAR OPC_PROPERTY_DESC_OPEN_LABEL[] = u"Contact Open Label";
inline constexpr const WCHAR OPC_PROPERTY_DESC_TIMEZONE[] = u"Item Timezone";
// These arrays are constant static storage. A server that returns one through a COM out parameter
// must hand out a copy from the task allocator, because the receiver frees the string it gets.
inline constexpr const WCHAR OPC_PROPERTY_DESC_DEFAULT_DISPLAY[] = u"Default Display";
inline constexpr const WCHAR OPC_PROPERTY_DESC_FOREGROUND_COLOR[] = u"Current Foreground Color";
inline constexpr const WCHAR OPC_PROPERTY_DESC_BACKGROUND_COLOR[] = u"Current Background Color";
inline constexpr const WCHAR OPC_PROPERTY_DESC_BLINK[] = u"Current Blink";
inline constexpr const WCHAR OPC_PROPERTY_DESC_BMP_FILE[] = u"BMP File";
inline constexpr const WCHAR OPC_PROPERTY_DESC_SND_FILE[] = u"Sound File";
inline constexpr const WCHAR OPC_PROPERTY_DESC_HTML_FILE[] = u"HTML File";
inline constexpr const WCHAR OPC_PROPERTY_DESC_AVI_FILE[] = u"AVI File";
inline constexpr const WCHAR OPC_PROPERTY_DESC_CONDITION_STATUS[] = u"Condition Status";
inline constexpr const WCHAR OPC_PROPERTY_DESC_ALARM_QUICK_HELP[] = u"Alarm Quick Help";
inline constexpr const WCHAR OPC_PROPERTY_DESC_ALARM_AREA_LIST[] = u"Alarm Area List";
inline constexpr const WCHAR OPC_PROPERTY_DESC_PRIMARY_ALARM_AREA[] = u"Primary Alarm Area";
inline constexpr const WCHAR OPC_PROPERTY_DESC_CONDITION_LOGIC[] = u"Condition Logic";
inline constexpr const WCHAR OPC_PROPERTY_DESC_LIMIT_EXCEEDED[] = u"Limit Exceeded";
inline constexpr const WCHAR OPC_PROPERTY_DESC_DEADBAND[] = u"Deadband";
inline constexpr const WCHAR OPC_PROPERTY_DESC_HIHI_LIMIT[] = u"HiHi Limit";
inline constexpr const WCHAR OPC_PROPERTY_DESC_HI_LIMIT[] = u"Hi Limit";
inline constexpr const WCHAR OPC_PROPERTY_DESC_LO_LIMIT[] = u"Lo Limit";
inline constexpr const WCHAR OPC_PROPERTY_DESC_LOLO_LIMIT[] = u"LoLo Limit";
inline constexpr const WCHAR OPC_PROPERTY_DESC_CHANGE_RATE_LIMIT[] = u"Rate of Change Limit";
inline constexpr const WCHAR OPC_PROPERTY_DESC_DEVIATION_LIMIT[] = u"Deviation Limit";
// The same text as OPC_PROPERTY_DESC_SND_FILE, so a lookup from description back to id cannot
// decide between 205 and 313.
inline constexpr const WCHAR OPC_PROPERTY_DESC_SOUND_FILE[] = u"Sound File";
