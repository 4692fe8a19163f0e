/*
 * Names, for each paged LVM query record and its reply, the members in the order their values
 * stand in the text, and SERIALIZER2_DEFINE_ROW_RECORD makes the record's codec from that list.
 * The paging requests carry StartIndex and Count after whatever they name; the replies lead with
 * ErrorCode. The physical-volume reply of _ENUM_VG_VOLUME has kUnkeptAddress as its second value
 * while its logical-volume reply does not, so the two differ from that value on.
 */
#include "Serializer2LvmQueries.h"

#include "Serializer2MemberForms.h"

// Nothing in the text names a member, so a value's place in this list is its place in the text;
// moving a member changes what every later value is read into.
SERIALIZER2_RECORD_MEMBERS(_ENUM_LVM_NAME, &r.StartIndex, &r.Count)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_LVM_NAME)

SERIALIZER2_RECORD_MEMBERS(_ENUM_LVM_NAME::_RETURN, &r.ErrorCode, &kUnkeptAddress, &r.CountOfEntry, &r.TotalCount,
                           &r.Entries)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_LVM_NAME::_RETURN)

SERIALIZER2_RECORD_MEMBERS(_ENUM_VG_VOLUME, &r.Name, &r.StartIndex, &r.Count)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_VG_VOLUME)

SERIALIZER2_RECORD_MEMBERS(_ENUM_VG_VOLUME::_PV_RETURN, &r.ErrorCode, &kUnkeptAddress, &r.CountOfEntry,
                           &r.TotalCount, &r.Entries)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_VG_VOLUME::_PV_RETURN)

SERIALIZER2_RECORD_MEMBERS(_ENUM_VG_VOLUME::_LV_RETURN, &r.ErrorCode, &r.CountOfEntry, &r.TotalCount, &r.Entries)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_VG_VOLUME::_LV_RETURN)

SERIALIZER2_RECORD_MEMBERS(_ENUM_LV_SEGMENT, &r.VolumeGroupName, &r.VolumeName, &r.StartIndex, &r.Count)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_LV_SEGMENT)

// The two segment replies keep their declared order: TotalCount before CountOfEntry.
SERIALIZER2_RECORD_MEMBERS(_ENUM_LV_SEGMENT::_RETURN, &r.ErrorCode, &r.TotalCount, &r.CountOfEntry, &r.Entries)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_LV_SEGMENT::_RETURN)

SERIALIZER2_RECORD_MEMBERS(_ENUM_LV_SEGMENT_INSTANCE, &r.VolumeGroupName, &r.VolumeName, &r.HostSegmentIndex,
                           &r.StartIndex, &r.Count)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_LV_SEGMENT_INSTANCE)

SERIALIZER2_RECORD_MEMBERS(_ENUM_LV_SEGMENT_INSTANCE::_RETURN, &r.ErrorCode, &r.TotalCount, &r.CountOfEntry,
                           &r.Entries)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_LV_SEGMENT_INSTANCE::_RETURN)

SERIALIZER2_RECORD_MEMBERS(_QUERY_TAGS, &r.ID, &r.CountOfBuffer)
SERIALIZER2_DEFINE_ROW_RECORD(_QUERY_TAGS)

SERIALIZER2_RECORD_MEMBERS(_QUERY_TAGS::_RETURN, &r.ErrorCode, &kUnkeptAddress, &r.CountOfChars, &r.TotalCount,
                           &r.Buffer)
SERIALIZER2_DEFINE_ROW_RECORD(_QUERY_TAGS::_RETURN)

SERIALIZER2_RECORD_MEMBERS(_LV_STRUCT, &r.CountOfEntry, &r.BufferSize, &r.Buffer)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_STRUCT)
