// The result codes of COM live with the base types; this name stays for the
// code of the object layer and above.
#pragma once

#include "platform/win/ComErrors.h"
