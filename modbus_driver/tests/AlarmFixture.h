// A configuration with alarms on one simulated device, and the runtime's
// settings that point at it: for the tests that run the AE side on a
// database, in the runtime's process or in a client process.
//
//   Dev1 (the simulator on 127.0.0.1)
//     Tanks (folder)
//       Level   holding register 1, limit "Tank", prefix Tank1
//     Level2    holding register 2, limit "Tank", prefix Tank2
//     Pump      coil 5, digital "Pump", prefix Pump1
//     Both      holding register 3, digital "Pump" and limit "Tank"
//     Quiet     holding register 4, both definitions, GenerateAlarms off
//     Odd       holding register 5, limit "Broken"
//   "Tank": LoLo 10/900 "very low" ack, Lo 20/600 "low", Hi 80/600 "high"
//   ack, HiHi 90/900 "very high" ack, return to normal "normal".
//   "Broken": the same with DeadBand 150, which no group accepts.
//   "Pump": active when on, 700 "running" ack, return to normal "stopped".
#pragma once

#include <cstdint>
#include <string>

#include "modbus_driver/tests/CFixtureDatabase.h"
#include "platform/registry/Registry.h"

namespace drvtest {

inline constexpr char16_t kProductKey[] = u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE";
// Where the fixture's items live on the device (zero-based addresses).
inline constexpr std::uint16_t kLevelRegister = 0;
inline constexpr std::uint16_t kLevel2Register = 1;
inline constexpr std::uint16_t kPumpCoil = 4;

inline void AddAlarmConfiguration(CFixtureDatabase& db, std::uint16_t port)
{
    const std::u16string limit =
        u"ParentID, Name, UpdateRate, Deadband, ReturnToNormalEnable, ReturnToNormalMessageBody, "
        u"LoLoValue, LoLoSeverity, LoLoMessageBody, LoLoAckRequired, LoValue, LoSeverity, LoMessageBody, "
        u"LoAckRequired, HiValue, HiSeverity, HiMessageBody, HiAckRequired, HiHiValue, HiHiSeverity, "
        u"HiHiMessageBody, HiHiAckRequired";
    const std::u16string levels =
        u"-1, 'normal', 10, 900, 'very low', -1, 20, 600, 'low', 0, 80, 600, 'high', -1, 90, 900, 'very high', -1";
    db.Insert(u"LimitAlarmDefinitions", 1, limit, u"1, 'Tank', 0.02, 0, " + levels);
    db.Insert(u"LimitAlarmDefinitions", 2, limit, u"1, 'Broken', 0.02, 150, " + levels);
    db.Insert(u"DigitalAlarmDefinitions", 1,
              u"ParentID, Name, UpdateRate, ReturnToNormalEnable, ReturnToNormalMessageBody, Enable, AlarmValue, "
              u"MessageBody, Severity, AckRequired",
              u"1, 'Pump', 0.02, -1, 'stopped', -1, -1, 'running', 700, -1");
    db.Insert(u"Devices", 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
              u"1, 'Dev1', '127.0.0.1', " + Text(port) + u", 1, 10, 5000, 0");
    db.Insert(u"Folders", 1, u"ParentID, Name", u"1, 'Tanks'");
    const std::u16string item = u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion, "
                                u"GenerateAlarms, MessagePrefix, Description, DigitalAlarmDefinition, "
                                u"LimitAlarmDefinition";
    db.Insert(u"DataItems", 1, item, u"1, 'Level', 4, 1, 3, 0, -1, 'Tank1', 'tank level', NULL, 1");
    db.Insert(u"DataItemsRoot", 2, item, u"1, 'Level2', 4, 2, 3, 0, -1, 'Tank2', 'second', NULL, 1");
    db.Insert(u"DataItemsRoot", 3, item, u"1, 'Pump', 0, 5, 1, 0, -1, 'Pump1', 'feed pump', 1, NULL");
    db.Insert(u"DataItemsRoot", 4, item, u"1, 'Both', 4, 3, 3, 0, -1, 'B', 'both', 1, 1");
    db.Insert(u"DataItemsRoot", 5, item, u"1, 'Quiet', 4, 4, 3, 0, 0, 'Q', 'quiet', 1, 1");
    db.Insert(u"DataItemsRoot", 6, item, u"1, 'Odd', 4, 5, 3, 0, -1, 'O', 'odd', NULL, 2");
}

// A value under the product's key (subkey may be empty).
inline void SetProductValue(const std::u16string& subkey, LPCWSTR name, DWORD type, const void* data, DWORD size)
{
    const std::u16string path = subkey.empty() ? kProductKey : std::u16string(kProductKey) + u"\\" + subkey;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}
inline void SetProductString(const std::u16string& subkey, LPCWSTR name, const std::u16string& value)
{
    SetProductValue(subkey, name, REG_SZ, value.c_str(), DWORD((value.size() + 1) * sizeof(char16_t)));
}
inline void SetProductDword(const std::u16string& subkey, LPCWSTR name, DWORD value)
{
    SetProductValue(subkey, name, REG_DWORD, &value, sizeof value);
}

} // namespace drvtest
