// Counter ids of the runtime, read through IOPCTKComponentManager::Counter.
// Ids 0 to 160, 233 and 234 are cells of the component's counter array; ids
// 161 to 232 read other sources (scheduler tasks, settings, scheduler and
// tag statistics, live and total instances of the runtime's classes).
#pragma once

#include "platform/win/WinTypes.h"

inline constexpr DWORD kCounterCount = 1000; // cells of the counter array
inline constexpr LONG kHighestCounterId = 234;

// Call counters of IOPCCommon (AE server / DA server).
inline constexpr DWORD kCounterAESetLocaleID = 22;
inline constexpr DWORD kCounterDASetLocaleID =
    50; // then GetLocaleID, QueryAvailableLocaleIDs, GetErrorString, SetClientName
inline constexpr DWORD kCounterShutdownRequest = 77;
inline constexpr DWORD kCounterOnDataChange = 130;
inline constexpr DWORD kCounterOnDataChangeItems = 157;

// Counter ids of other sources.
inline constexpr LONG kCounterSchedulerTask = 161;
inline constexpr LONG kCounterSchedulerTaskTotal = 162;
inline constexpr LONG kCounterRequestedTagTotal = 163;
inline constexpr LONG kCounterReleasedTagTotal = 164;
inline constexpr LONG kCounterComponentNumThreads = 165;
inline constexpr LONG kCounterDAComponentNumThreads = 166;
inline constexpr LONG kCounterAEComponentNumThreads = 167;
inline constexpr LONG kCounterScheduledComponentTasks = 168; // queued, running, completed x 3 schedulers
inline constexpr LONG kCounterCompletedAEComponentTasks = 176;
inline constexpr LONG kCounterTagDeviceReads = 177;
inline constexpr LONG kCounterTagCacheUpdates = 179;
inline constexpr LONG kCounterDormantTags = 180;
inline constexpr LONG kCounterBackgroundTags = 190;
inline constexpr LONG kCounterFirstLiveInstances = 191; // 21 classes, then their totals
inline constexpr LONG kCounterFirstTotalInstances = 212;
inline constexpr LONG kCounterLastTotalInstances = 232;

// The live and total instance counts of one class of the runtime.
struct CInstanceCountSource {
    LONG (*live)();
    LONG (*total)();
};

// The classes of ids 191 to 211 (live) and 212 to 232 (total), in counter
// order; an entry without functions belongs to a class this build does not
// have and reads 0.
extern const CInstanceCountSource g_InstanceCountSources[21];
