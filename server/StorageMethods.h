// The storage-operation methods "_100" to "_114" and "_116": each decodes its request record,
// fills the server's backup settings where the record carries them, calls the back-end service of
// the same number and answers its result.
#pragma once

#include <vector>

#include "HttpParse.h"
#include "PreHeader.h"

// A storage method's body is read in pieces of 256 bytes (its cap is in the method table).
constexpr UINT32 kStorageBodyChunk = 256;

ORBK_DECLARE_DISPATCHER(CreatePVDispatcher)
ORBK_DECLARE_DISPATCHER(DeletePVDispatcher)
ORBK_DECLARE_DISPATCHER(CreateVGDispatcher)
ORBK_DECLARE_DISPATCHER(DeleteVGDispatcher)
ORBK_DECLARE_DISPATCHER(AppendVGDispatcher)
ORBK_DECLARE_DISPATCHER(ReduceVGDispatcher)
ORBK_DECLARE_DISPATCHER(CreateLVDispatcher)
ORBK_DECLARE_DISPATCHER(DeleteLVDispatcher)
ORBK_DECLARE_DISPATCHER(ModifyPVDispatcher)
ORBK_DECLARE_DISPATCHER(ModifyLVDispatcher)
ORBK_DECLARE_DISPATCHER(ModifyVGDispatcher)
ORBK_DECLARE_DISPATCHER(BackupVGDispatcher)
ORBK_DECLARE_DISPATCHER(RenameVGDispatcher)
ORBK_DECLARE_DISPATCHER(RenameLVDispatcher)
ORBK_DECLARE_DISPATCHER(FormatDispatcher)
ORBK_DECLARE_DISPATCHER(TaskProgressDispatcher)

// Whether a format request is the front end's own: "echo y|mkfs.<type>" (" -f" after "ntfs") with a
// type of the given list (lines), on "/dev/<group>/<volume>" of LVM name characters.
bool FormatRequestAllowed(const _FORMAT_VOLUME& request, const std::vector<CHAR16>& types);

// An LVM name: [A-Za-z0-9+_.-], not starting with "-", not "." or "..".
bool IsLvmName(const CHAR16* pName, size_t uLength);
