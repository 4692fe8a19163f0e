// A request body as the storage and query methods receive it, through their handlers over a back
// end that answers every call with nothing filled. Input: [method index][piece size] then the body.
// (The settings methods write config.ini and are left out.)
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FakeConnection.h"
#include "FuzzSupport.h"
#include "HttpParse.h"
#include "Serializer2.h"
#include "ServiceList.h"
#include "StorageBackend.h"
#include "StorageSnapshot.h"

namespace {

// Takes any arguments and answers 0. Each instantiation matches one backend slot's parameter list,
// so every back end call succeeds and fills nothing in.
template <typename... A> UINT32 Nothing(A...) { return 0; }

// Each slot gets the Nothing instantiation with that slot's own parameter types. Slots that share
// a signature, such as AppendVG and ReduceVG, are assigned the same instantiation in one
// statement.
_STORAGE_BACKEND EmptyBackend()
{
    _STORAGE_BACKEND b;
    b.Stop = Nothing<>;
    b.EnumDisk = Nothing<_ENUM_DISK*, _ENUM_DISK::_RETURN*>;
    b.EnumPart = Nothing<_ENUM_PART*, _ENUM_PART::_RETURN*>;
    b.EnumGroups = Nothing<_ENUM_LVM_NAME*, _ENUM_LVM_NAME::_RETURN*>;
    b.GroupInfo = Nothing<CHAR16*, _VG_INFO*>;
    b.GroupPVs = Nothing<_ENUM_VG_VOLUME*, _ENUM_VG_VOLUME::_PV_RETURN*>;
    b.OrphanPVs = Nothing<_ENUM_DISK*, _ENUM_VG_VOLUME::_PV_RETURN*>;
    b.GroupLVs = Nothing<_ENUM_VG_VOLUME*, _LV_STRUCT*>;
    b.EnumPath = Nothing<_ENUM_PATH*, _ENUM_PATH::_RETURN*>;
    b.PVTags = b.LVTags = b.GroupTags = Nothing<_QUERY_TAGS*, _QUERY_TAGS::_RETURN*>;
    b.LvmVersion = b.FileSystemTypes = Nothing<void*, _GET_LVM_VER*>;
    b.AnalysisConfig = Nothing<_ANALYSIS_CONFIG*, _LV_STRUCT*>;
    b.PathExist = Nothing<CHAR16*, UINT32*>;
    b.AttachDevices = Nothing<CHAR16*>;
    b.DeviceNumbers = Nothing<UINT32*, UINT16*>;
    b.MountList = Nothing<UINT32*, CHAR16*>;
    b.CreatePV = Nothing<_CREATE_PV*, _LVM_ID*>;
    b.DestroyPV = Nothing<_DESTROY_PV*>;
    b.CreateVG = Nothing<_CREATE_VG*, _LVM_ID*>;
    b.DeleteVG = Nothing<_DELETE_VG*>;
    b.AppendVG = b.ReduceVG = Nothing<_CHANGE_PV*>;
    b.CreateLV = Nothing<_CREATE_LV*, _LVM_ID*>;
    b.DeleteLV = Nothing<_DELETE_LV*>;
    b.ModifyPV = Nothing<_MODIFY_PV*, _MODIFY_PV::_RETURN*>;
    b.ModifyLV = Nothing<_MODIFY_LV*>;
    b.ModifyVG = Nothing<_MODIFY_VG*>;
    b.BackupVG = Nothing<_BR_VG*>;
    b.RenameVG = Nothing<_RENAME_VG*>;
    b.RenameLV = Nothing<_RENAME_LV*>;
    b.Format = Nothing<_FORMAT_VOLUME*, _QUERY_TASK*>;
    b.TaskProgress = Nothing<_QUERY_TASK*>;
    return b;
}

// Names looked up in g_ServiceList. A name that has no entry there makes the run return before any
// parsing.
const char* const kMethods[] = {"_11",  "_17",  "_19",  "_21",  "_22",  "_100", "_101", "_102", "_103", "_104", "_105",
                                "_106", "_107", "_108", "_109", "_110", "_111", "_112", "_113", "_114", "_116"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initializer runs once per process, so g_Backend is replaced before the first
    // dispatch and stays replaced for every later input.
    static bool s_bReady = (g_Backend = EmptyBackend(), true);
    (void)s_bReady;
    Fuzz::Input input(data, size);
    // The first byte is taken modulo the 21 names. For example, byte 23 gives 23 % 21 = 2, which
    // selects "_19".
    const char* method = kMethods[input.Byte() % (sizeof(kMethods) / sizeof(kMethods[0]))];
    // The body is handed out in pieces of 1 to 64 bytes, so handlers also see reads that stop
    // partway through the body.
    size_t piece = input.Byte() % 64 + 1;

    const _SERVICE_DEFINE* entry = nullptr;
    // The search does not stop at the first match, so with duplicate names the last entry wins.
    for (int i = 0; i < g_iServiceCount; ++i)
        if (strcmp(g_ServiceList[i].Name, method) == 0)
            entry = &g_ServiceList[i];
    if (!entry)
        return 0;
    // Content-Length is the exact size of the remaining input, so the parser expects the whole
    // body and nothing after it.
    std::string head = std::string("POST /") + method +
                       " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(input.Size()) + "\r\n\r\n";
    CHttpParser* parser = nullptr;
    if (CHttpParser::Parse(parser, head.data(), static_cast<UINT32>(head.size()), true) != 0 || !parser)
        return 0;
    // Each method's own body limit is applied before its handler reads.
    parser->SetBodyLimit(entry->BodyLimit);
    CFakeConnection connection;
    connection.Script(input.Data(), input.Size(), piece);
    // The status line starts with "HTTP/1.1". The dispatcher writes just past those 8 characters,
    // into the 248 bytes that remain of the 256.
    char status[256] = "HTTP/1.1";
    char* reply = nullptr;
    entry->Dispatcher(parser, &connection, reply, status + 8, 248, &g_Config);
    // The handler's reply, if any, comes from the serializer's export and goes back through its
    // release call.
    if (reply)
        Serializer::ReleaseExportString(reply);
    delete parser;

    // The update list grammar over the same bytes.
    UpdateListIsPlain(std::string(reinterpret_cast<const char*>(input.Data()), input.Size()));
    return 0;
}
