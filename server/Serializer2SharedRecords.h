// Codecs of the small records that other records embed: _FILETIME as {low,high}, and the LVM name and
// identifier records as braced rows of their 124 and 39 unit numbers.
#pragma once

#include "Serializer2Record.h"
#include "ServiceInterface.h"

SERIALIZER2_DECLARE_RECORD(_FILETIME)
SERIALIZER2_DECLARE_RECORD(_LVM_NAME)
SERIALIZER2_DECLARE_RECORD(_LVM_ID)
