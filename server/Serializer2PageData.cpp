/*
 * Writes the server's reply records. Member lists for the storage information, path-exist, login
 * and normal-disk records feed ExportRecord with the row member writer, so CHAR16 arrays and name
 * or id records go out as whole rows. The storage information list is written by hand so it can
 * fix the mount list's length first.
 */
#include "Serializer2PageData.h"

#include <algorithm>

#include "Serializer2MemberForms.h"

template <> struct Serializer2::RecordMembers<_STORAGE_INFORMATION> {
    template <typename V> static bool Visit(_STORAGE_INFORMATION& r, V& v)
    {
        static_assert(!V::Reading, "the page data is only written");
        std::vector<CHAR16> padded;
        std::vector<CHAR16>* mounts = &r.MountList;
        // Exactly 2048 units go as they are. A 10-unit list is followed by 2038 zeros; a 3000-unit
        // list keeps its first 2047 units and ends with a zero.
        if (r.MountList.size() != kMountListUnits) {
            padded.assign(kMountListUnits, 0);
            size_t kept = std::min(r.MountList.size(), kMountListUnits - 1);
            std::copy_n(r.MountList.begin(), kept, padded.begin());
            mounts = &padded;
        }
        return v(&r.Major, &r.Minor, &r.Step, &r.LVMVer, &r.VGs, &r.OrphanPVs, &r.Edition, &r.Port, &r.Backup,
                 &r.IPWhiteList, &r.IPBlackList, &r.FSType, &r.AttachedDevices, mounts);
    }
};

SERIALIZER2_RECORD_MEMBERS(_PATH_EXIST_RETURN, &r.ErrorCode, &r.Flags)
SERIALIZER2_RECORD_MEMBERS(_LOGIN, &r.ErrorCode, &r.Target)
SERIALIZER2_RECORD_MEMBERS(_NORMAL_DISK, &r.ErrorCode, &r.Info, &r.Parts)

namespace {

// Only the single-record form; these three records get no array or vector writers.
template <typename T> BOOL ExportOnly(T& Data, char*& pString)
{
    return Serializer2::Detail::ExportRecord(Data, pString, SERIALIZER2_ROW_MEMBER_EXPORT);
}

}  // namespace

BOOL Serializer2::Export(_STORAGE_INFORMATION& Data, int, char*& pString) { return ExportOnly(Data, pString); }

BOOL Serializer2::Export(_PATH_EXIST_RETURN& Data, int, char*& pString) { return ExportOnly(Data, pString); }

BOOL Serializer2::Export(_LOGIN& Data, int, char*& pString) { return ExportOnly(Data, pString); }

// Gives _NORMAL_DISK its single, array and vector writers, all writing whole rows.
SERIALIZER2_DEFINE_ROW_EXPORT_RECORD(_NORMAL_DISK)
