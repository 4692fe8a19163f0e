// The advisory lock that orbkserver and orbkconsole share around every read-modify-write of
// config.ini. It lives on a side file ("<file>.lock"), because config.ini itself is replaced by
// rename on every write. The source is server/ConfigFileLock.cpp.
#pragma once

#include "Types.h"

class CConfigFileLock {
public:
    // Narrow (UTF-8) path of the guarded file; bExclusive for writers, shared for readers.
    // Waits up to iWaitMilliseconds for the lock (negative: until it is had); when the wait runs
    // out, Result() is EWOULDBLOCK.
    CConfigFileLock(const char* pPath, bool bExclusive, int iWaitMilliseconds = -1);
    ~CConfigFileLock();
    CConfigFileLock(const CConfigFileLock&) = delete;
    CConfigFileLock& operator=(const CConfigFileLock&) = delete;

    // 0 when held, else the error number of opening or locking the lock file.
    UINT32 Result() const { return m_uResult; }

private:
    int m_iFile = -1;
    UINT32 m_uResult = 0;
};
