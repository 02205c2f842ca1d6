#include "configurator/app/SystemError.h"

#include "configurator/uiseam/IConfigUI.h"
#include "platform/win/WinError.h"

namespace configapp {

void ShowSystemError(const std::string& prefix, DWORD code)
{
    configdb::GetConfigUI().MessageBox(prefix + win::SystemMessageText(code), configdb::MB_OK | configdb::MB_ICONSTOP);
}

} // namespace configapp
