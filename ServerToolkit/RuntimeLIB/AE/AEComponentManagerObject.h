// The AE component manager as the component creates it.
#pragma once

#include "ServerToolkit/RuntimeLIB/AE/AEComponentManager.h"

class AEComponentManagerObject : public AEComponentManager {};
