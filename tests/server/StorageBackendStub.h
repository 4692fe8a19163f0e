// A recording back end for the method tests: each service notes its number and the text form of
// the request it was handed, answers s_uAnswer and fills its reply with recognisable values.
#pragma once

#include <string>
#include <vector>

#include "Serializer2Records.h"
#include "StorageBackend.h"

namespace stub {

struct Call {
    int Number;
    std::string Request;  // the decoded record, written back as text
};

inline std::vector<Call> s_Calls;
inline UINT32 s_uAnswer = 0;

template <typename T> std::string TextOf(T& record)
{
    char* text = nullptr;
    Serializer2::Export(record, int(sizeof(T)), text);
    std::string out = text ? text : "";
    Serializer::ReleaseExportString(text);
    return out;
}

template <int N, typename R> UINT32 Note(R* request)
{
    s_Calls.push_back({N, request ? TextOf(*request) : ""});
    return s_uAnswer;
}

template <int N, typename R> UINT32 Plain(R* request) { return Note<N>(request); }

template <int N, typename R> UINT32 Created(R* request, _LVM_ID* id)
{
    RecordTextSet(*id, u"stub-id");
    return Note<N>(request);
}

inline UINT32 ModifyPV(_MODIFY_PV* request, _MODIFY_PV::_RETURN* reply)
{
    reply->Volume.HostDiskIndex = 9;
    return Note<108>(request);
}

inline UINT32 Format(_FORMAT_VOLUME* request, _QUERY_TASK* task)
{
    task->TaskID = 7;
    task->TotalStep = 1;
    return Note<114>(request);
}

inline UINT32 Progress(_QUERY_TASK* task)
{
    UINT32 answer = Note<116>(task);
    task->Progress = 100;
    task->TotalStep = 1;
    return answer;
}

// The mkfs types the format check is given.
inline std::u16string s_FileSystems = u"ext4\nntfs\nxfs\n";
inline UINT32 FileSystems(void*, _GET_LVM_VER* reply)
{
    size_t n = std::min<size_t>(s_FileSystems.size(), reply->Buffer.size() - 1);
    std::copy(s_FileSystems.begin(), s_FileSystems.begin() + long(n), reply->Buffer.begin());
    reply->CountOfChars = UINT16(n);
    return 0;
}

// The real table with every storage operation replaced.
inline _STORAGE_BACKEND Backend()
{
    _STORAGE_BACKEND b = g_RealBackend;
    b.CreatePV = Created<100, _CREATE_PV>;
    b.DestroyPV = Plain<101, _DESTROY_PV>;
    b.CreateVG = Created<102, _CREATE_VG>;
    b.DeleteVG = Plain<103, _DELETE_VG>;
    b.AppendVG = Plain<104, _CHANGE_PV>;
    b.ReduceVG = Plain<105, _CHANGE_PV>;
    b.CreateLV = Created<106, _CREATE_LV>;
    b.DeleteLV = Plain<107, _DELETE_LV>;
    b.ModifyPV = ModifyPV;
    b.ModifyLV = Plain<109, _MODIFY_LV>;
    b.ModifyVG = Plain<110, _MODIFY_VG>;
    b.BackupVG = Plain<111, _BR_VG>;
    b.RenameVG = Plain<112, _RENAME_VG>;
    b.RenameLV = Plain<113, _RENAME_LV>;
    b.Format = Format;
    b.TaskProgress = Progress;
    b.FileSystemTypes = FileSystems;
    return b;
}

// Puts the stub in place for one scope.
class CScope {
public:
    explicit CScope(const _STORAGE_BACKEND& backend = Backend())
    {
        s_Calls.clear();
        s_uAnswer = 0;
        g_Backend = backend;
    }
    ~CScope() { g_Backend = g_RealBackend; }
    CScope(const CScope&) = delete;
    CScope& operator=(const CScope&) = delete;
};

}  // namespace stub
