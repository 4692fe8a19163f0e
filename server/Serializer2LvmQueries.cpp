#include "Serializer2LvmQueries.h"

#include "Serializer2MemberForms.h"

SERIALIZER2_RECORD_MEMBERS(_ENUM_LVM_NAME, &r.StartIndex, &r.Count)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_LVM_NAME)

template <> struct Serializer2::RecordMembers<_ENUM_LVM_NAME::_RETURN> {
    template <typename V> static bool Visit(_ENUM_LVM_NAME::_RETURN& r, V& v)
    {
        UINT64 reserved = 0;
        return v(&r.ErrorCode, &reserved, &r.CountOfEntry, &r.TotalCount, &r.Entries);
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_LVM_NAME::_RETURN)

SERIALIZER2_RECORD_MEMBERS(_ENUM_VG_VOLUME, &r.Name, &r.StartIndex, &r.Count)
SERIALIZER2_DEFINE_ROW_RECORD(_ENUM_VG_VOLUME)

template <> struct Serializer2::RecordMembers<_ENUM_VG_VOLUME::_PV_RETURN> {
    template <typename V> static bool Visit(_ENUM_VG_VOLUME::_PV_RETURN& r, V& v)
    {
        UINT64 reserved = 0;
        return v(&r.ErrorCode, &reserved, &r.CountOfEntry, &r.TotalCount, &r.Entries);
    }
};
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

template <> struct Serializer2::RecordMembers<_QUERY_TAGS::_RETURN> {
    template <typename V> static bool Visit(_QUERY_TAGS::_RETURN& r, V& v)
    {
        UINT64 reserved = 0;
        return v(&r.ErrorCode, &reserved, &r.CountOfChars, &r.TotalCount, &r.Buffer);
    }
};
SERIALIZER2_DEFINE_ROW_RECORD(_QUERY_TAGS::_RETURN)

SERIALIZER2_RECORD_MEMBERS(_LV_STRUCT, &r.CountOfEntry, &r.BufferSize, &r.Buffer)
SERIALIZER2_DEFINE_ROW_RECORD(_LV_STRUCT)
