// Codecs of the paged LVM query records: group names, the volumes of a group, the segments of a
// volume and their instances, tags, and the buffer descriptor of a group's logical volumes. No
// method sends them as text; they complete the codec. Reserved members that carry an address are
// written as 0 and not taken from a text; the Buffer of _LV_STRUCT travels as the eight bytes it
// points at (zeros when it points nowhere).
#pragma once

#include "Serializer2LvmViews.h"

SERIALIZER2_DECLARE_RECORD(_ENUM_LVM_NAME)
SERIALIZER2_DECLARE_RECORD(_ENUM_LVM_NAME::_RETURN)
SERIALIZER2_DECLARE_RECORD(_ENUM_VG_VOLUME)
SERIALIZER2_DECLARE_RECORD(_ENUM_VG_VOLUME::_PV_RETURN)
SERIALIZER2_DECLARE_RECORD(_ENUM_VG_VOLUME::_LV_RETURN)
SERIALIZER2_DECLARE_RECORD(_ENUM_LV_SEGMENT)
SERIALIZER2_DECLARE_RECORD(_ENUM_LV_SEGMENT::_RETURN)
SERIALIZER2_DECLARE_RECORD(_ENUM_LV_SEGMENT_INSTANCE)
SERIALIZER2_DECLARE_RECORD(_ENUM_LV_SEGMENT_INSTANCE::_RETURN)
SERIALIZER2_DECLARE_RECORD(_QUERY_TAGS)
SERIALIZER2_DECLARE_RECORD(_QUERY_TAGS::_RETURN)
SERIALIZER2_DECLARE_RECORD(_LV_STRUCT)
