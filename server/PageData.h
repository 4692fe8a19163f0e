// The storage snapshot behind "/js/dynamic.js" and its refresh on "/index.html".
#pragma once

#include <shared_mutex>

#include "Lock.h"
#include "Types.h"

struct _HTTP_SERVER_CONFIG;

// The page-data script text (heap, null before the first build), guarded by g_StorageLock
// together with the operation filter text. A "/js/dynamic.js" request waits while a rebuild runs.
extern char* g_pStorage;
extern CMutexLock g_StorageLock;
extern char g_szOperationPermission[1024];

// Storage calls hold this shared; a rebuild, which stops and restarts the back end, holds it
// exclusively, so the two never overlap.
extern std::shared_mutex g_StorageGate;

// Rebuilds the snapshot when at least 15 seconds passed since the previous "/index.html"
// request (every request renews that time).
void RefreshStorageSnapshot(_HTTP_SERVER_CONFIG* pConfig);

// The rebuild itself: waits for the storage calls in progress, then replaces the text while
// "/js/dynamic.js" requests wait.
void RebuildStorageSnapshot(_HTTP_SERVER_CONFIG* pConfig);

// Builds the snapshot text into *ppText (heap, released with free); 0 or an error.
UINT32 BuildStorageSnapshot(char** ppText, _HTTP_SERVER_CONFIG* pConfig);
