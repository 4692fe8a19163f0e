/*
 * Takes a shared or exclusive flock on a companion "<path>.lock" file for the object's lifetime
 * and records errno in m_uResult when opening or locking fails; the destructor unlocks and closes
 * it.
 */
#include "ConfigFileLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

CConfigFileLock::CConfigFileLock(const char* pPath, bool bExclusive, int iWaitMilliseconds)
{
    std::string path = std::string(pPath ? pPath : "") + ".lock";
    m_iFile = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_iFile < 0) {
        m_uResult = UINT32(errno);
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMilliseconds);
    // A negative wait blocks until the lock is free. Otherwise non-blocking tries repeat every 10
    // ms until the deadline, so a wait of 0 tries once and ends with EWOULDBLOCK.
    int operation = (bExclusive ? LOCK_EX : LOCK_SH) | (iWaitMilliseconds >= 0 ? LOCK_NB : 0);
    while (flock(m_iFile, operation) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        m_uResult = UINT32(errno);
        close(m_iFile);
        m_iFile = -1;
        return;
    }
}

CConfigFileLock::~CConfigFileLock()
{
    if (m_iFile >= 0) {
        flock(m_iFile, LOCK_UN);
        close(m_iFile);
    }
}
