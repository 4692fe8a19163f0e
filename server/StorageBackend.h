// The back-end services the server's methods and the page data call, reached through one table so
// that tests can put a recording back end in its place. The shipped table holds the real functions.
#pragma once

#include "QuillmoorService.h"

struct _STORAGE_BACKEND {
    decltype(&_0) Stop;
    decltype(&_1) EnumDisk;
    decltype(&_2) EnumPart;
    decltype(&_3) EnumGroups;
    decltype(&_4) GroupInfo;
    decltype(&_5) GroupPVs;
    decltype(&_6) OrphanPVs;
    decltype(&_7) GroupLVs;
    decltype(&_11) EnumPath;
    decltype(&_12) PVTags;
    decltype(&_13) LVTags;
    decltype(&_14) GroupTags;
    decltype(&_16) LvmVersion;
    decltype(&_17) AnalysisConfig;
    decltype(&_18) FileSystemTypes;
    decltype(&_19) PathExist;
    decltype(&_20) AttachDevices;
    decltype(&_21) DeviceNumbers;
    decltype(&_23) MountList;
    decltype(&_100) CreatePV;
    decltype(&_101) DestroyPV;
    decltype(&_102) CreateVG;
    decltype(&_103) DeleteVG;
    decltype(&_104) AppendVG;
    decltype(&_105) ReduceVG;
    decltype(&_106) CreateLV;
    decltype(&_107) DeleteLV;
    decltype(&_108) ModifyPV;
    decltype(&_109) ModifyLV;
    decltype(&_110) ModifyVG;
    decltype(&_111) BackupVG;
    decltype(&_112) RenameVG;
    decltype(&_113) RenameLV;
    decltype(&_114) Format;
    decltype(&_116) TaskProgress;
};

// The real back end.
extern const _STORAGE_BACKEND g_RealBackend;
// The one the server calls; tests swap it (and put g_RealBackend back).
extern _STORAGE_BACKEND g_Backend;
