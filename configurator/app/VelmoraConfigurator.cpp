// The configurator program.
#include "configurator/app/CConfiguratorApp.h"

wxIMPLEMENT_APP(configapp::CConfiguratorApp);
