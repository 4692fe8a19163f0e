// The object tree's functions: path-addressed publication and lookup of nodes.
// Each builds the tree on first use.
#pragma once

#include "AccessObject.h"
#include "FileSystem.h"
#include "String16.h"
#include "Types.h"

// Creates the node at path and attaches object to it. The tree takes no reference on the object:
// the publisher keeps it alive and removes the node before the object goes away.
// 0; 80 when the path exists; 2 when a parent is missing; 87 for a bad name.
ORBK_API UINT32 ServiceInsertNode(const CHAR16* path, FileSystem::IAccessObject* object);
// Opens the node (read and write access, the given share mode); the caller ends the handle with Release.
ORBK_API UINT32 ServiceOpenNode(FileSystem::IFileHandle** handle, const CString16& path, UINT32 share);
// Opens the node with the share mode, sends it one device command and ends the handle: the open's
// failure or the command's answer.
ORBK_API UINT32 ServiceNodeCommand(const CString16& path, UINT32 share, UINT32 code, void* input, UINT32 inputLength,
                                   void* output, INT32& outLength);
// Takes the attached object off a node (for a node that could not be removed, so that it does not
// reach an object that goes away); the open's failure or the command's answer.
ORBK_API UINT32 ServiceDetachNodeObject(const CString16& path);
// Starts a wildcard search ("*" and "?" in the last component); the caller releases the finder.
ORBK_API UINT32 ServiceFindNode(const CString16& pattern, FileSystem::IFindHandle** finder,
                                FileSystem::IFindHandle::_FILE_INFORMATION* info);
// Removes the node; 2 when missing, 5 when it has open handles or children. The flag has no effect.
ORBK_API UINT32 ServiceRemoveNode(const CHAR16* path, int flag);
// Logs the subtree below path (which ends with "/").
ORBK_API void ShowNodes(const CString16& path);

// Deletes the tree and its service (the back-end's stop); the next tree function builds a new one.
ORBK_API void ServiceDeleteObjectTree();
// The tree's file system (built on first use); borrowed, not referenced.
ORBK_API FileSystem::IFileSystem* ServiceGetObjectTree();
