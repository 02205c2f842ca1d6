// The one directory that holds all per-installation state: registry hives,
// service records, the running-class table and the object layer's sockets.
#pragma once

#include <string>

namespace win {

// $VELMORA_STATE_DIR when set, else /var/lib/velmora when it exists and is
// writable, else $XDG_DATA_HOME/velmora (~/.local/share/velmora, the home
// taken from the password database when $HOME is unset), else
// /tmp/velmora-<uid> when that folder is the user's own and private. The
// folder is created (mode 0700) when missing at its first use in this
// process; one removed after that is not made again (the result then lies
// below /dev/null, where nothing can be made). Read afresh on every call so
// that tests may point it elsewhere.
std::string StateDirectory();

} // namespace win
