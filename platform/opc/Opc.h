// Everything of OPC in one include: Common, Data Access, Alarms and Events,
// the result codes and the item property ids.
#pragma once

#include "platform/opc/OpcAe.h"
#include "platform/opc/OpcCommon.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"
#include "platform/opc/OpcProps.h"
