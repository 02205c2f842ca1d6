/*
 * Shows the code's system message in a stop box, joined directly to the prefix, which must bring
 * its own separator.
 */
#include "configurator/app/SystemError.h"

#include "configurator/uiseam/IConfigUI.h"
#include "platform/win/WinError.h"

namespace configapp {

void ShowSystemError(const std::string& prefix, DWORD code)
{
    configuiseam::GetConfigUI().MessageBox(prefix + win::SystemMessageText(code),
                                           configuiseam::MB_OK | configuiseam::MB_ICONSTOP);
}

} // namespace configapp
