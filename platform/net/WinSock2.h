// Stand-in for the Windows socket header's start and end calls: POSIX
// sockets need no start-up, so there is nothing to end.
#pragma once

namespace net {

inline int WSACleanup()
{
    return 0;
}

} // namespace net
