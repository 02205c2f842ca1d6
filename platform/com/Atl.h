// The class templates in which the system's COM classes are written, by
// idea: thread models and critical sections (AtlThreadModel.h), the object
// root with its interface map (AtlObjectRoot.h), the module with its object
// map (AtlModule.h), smart interface pointers (AtlComPtr.h), the object
// wrappers and tear-offs (AtlObject.h), creators (AtlCreator.h), class
// factories and CComCoClass (AtlCoClass.h); with them CComBSTR, CComVariant
// and CRegKey.
#pragma once

#include "platform/win/ComErrors.h"
#include "platform/com/AtlCoClass.h"
#include "platform/com/AtlComPtr.h"
#include "platform/com/AtlCreator.h"
#include "platform/com/AtlModule.h"
#include "platform/com/AtlObject.h"
#include "platform/com/AtlObjectRoot.h"
#include "platform/com/AtlThreadModel.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/ObjBase.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/registry/CRegKey.h"
