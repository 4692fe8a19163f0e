#include "ConfigFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

CConfigFileLock::CConfigFileLock(const char* pPath, bool bExclusive)
{
    std::string path = std::string(pPath ? pPath : "") + ".lock";
    m_iFile = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_iFile < 0) {
        m_uResult = UINT32(errno);
        return;
    }
    while (flock(m_iFile, bExclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno == EINTR)
            continue;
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
