// The texts that phase 1 of Auto Config shows: progress captions and
// messages, in one place.
#pragma once

namespace configauto::texts {

inline constexpr char kInitializingSockets[] = "Initializing sockets...";
inline constexpr char kUpdatingList[] = "Updating list of corvellos on the LAN...";
inline constexpr char kRemovingSockets[] = "Removing sockets...";
inline constexpr char kPreparingList[] = "Preparing list of devices...";
inline constexpr char kAddingManualDevices[] = "Adding manual devices...";
inline constexpr char kGettingNames[] = "Getting names from IP Addresses...";

inline constexpr char kCannotInitializeSockets[] = "Cannot initialize sockets.";
inline constexpr char kCannotUpdateList[] = "Cannot update list of corvellos on the LAN.";
// Framed around the refused name.
inline constexpr char kInvalidNameBefore[] = "Device name '";
inline constexpr char kInvalidNameAfter[] = "' is not valid for the server and will be ignored.";

}  // namespace configauto::texts
