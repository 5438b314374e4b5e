// Everything of the portable COM support: interfaces, BSTR/VARIANT, _bstr_t/_variant_t,
// _com_ptr_t, _com_error, the object framework, module counts and the object map.
#pragma once
#include "platform/com/unknwn.h"
#include "platform/com/oleauto.h"
#include "platform/com/oaidl.h"
#include "platform/com/comerror.h"
#include "platform/com/comutil.h"
#include "platform/com/comip.h"
#include "platform/com/module.h"
#include "platform/com/atlcom.h"
#include "platform/com/objectmap.h"
