// The texts that phases 1 and 2 of Auto Config and its dialogs show: progress captions and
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
// Framed around the refused name and the controller's address; then why.
inline constexpr char kRefusedNameBefore[] = "Device name '";
inline constexpr char kRefusedNameAddress[] = "' at IP address '";
inline constexpr char kInvalidNameAfter[] = "' is not valid for the server and will be ignored.";
inline constexpr char kRepeatedNameAfter[] = "' is already the name of the device at IP address '";
inline constexpr char kRepeatedNameEnd[] = "' and will be ignored.";
// Framed around a manual address that is no IPv4 address.
inline constexpr char kBadManualAddressBefore[] = "The manual device address '";
inline constexpr char kBadManualAddressAfter[] = "' is not an IP address; it is left out of the configuration.";

// Phase 2: the station read through the server.
inline constexpr char kPreparingToConnect[] = "Preparing to connect...";
inline constexpr char kConnecting[] = "Connecting to the server...";
inline constexpr char kAssemblingItemIds[] = "Assembling item ids...";
inline constexpr char kPreparingToAdd[] = "Preparing to add items...";
inline constexpr char kAddingItems[] = "Adding items to the group...";
inline constexpr char kWaitingForItems[] = "Waiting for the server to accept the items...";
inline constexpr char kPreparingToRead[] = "Preparing to read items...";
inline constexpr char kReadingItems[] = "Reading items from the group...";
inline constexpr char kDisconnecting[] = "Disconnecting from the server...";
inline constexpr char kPreparingLoops[] = "Device %s%s\nPreparing loop configuration...";

inline constexpr char kCannotConnect[] = "Cannot connect to the server.";
inline constexpr char kCannotAddItems[] = "Cannot add items to the group.";
inline constexpr char kCannotReadItems[] = "Cannot read items from the group.";
// Framed around the device name of a station whose loop items are missing.
inline constexpr char kMissingItemsBefore[] = "The loop configuration items of device '";
inline constexpr char kMissingItemsAfter[] = "' are missing; it gets no loops.";
// Framed around the address of a station whose name could not be read.
inline constexpr char kNameUnreadBefore[] = "The name of the device at IP address '";
inline constexpr char kNameUnreadAfter[] = "' could not be read; it is left out of the configuration.";

// The "Select Devices" dialog, each framed around an address or a name.
inline constexpr char kAddressListedBefore[] = "Device with IP address '";
inline constexpr char kAddressListedAfter[] = "' is already in the list.";
inline constexpr char kNameFailedBefore[] = "Obtaining name from '";
inline constexpr char kNameFailedAfter[] = "' failed.";
inline constexpr char kNameListedBefore[] = "Device '";
inline constexpr char kNameListedAfter[] =
    "' is already in the list. The devices in configuration must have unique names. Rename the device and retry.";
inline constexpr char kNotEnteredBefore[] = "The '";
inline constexpr char kNotEnteredAfter[] = "' device was not entered manually and cannot be removed.";
inline constexpr char kSelectedTwiceBefore[] = "The device named '";
inline constexpr char kSelectedTwiceAfter[] =
    "' was selected multiple times for auto-configuration. Uncheck all devices with this name but one.";

} // namespace configauto::texts
