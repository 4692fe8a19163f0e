/*
 * Reads a start-up file whole into memory after checking, on the open descriptor itself, that it
 * is a regular file no larger than kStartFileLimit. Every failure returns an errno value with a
 * readable reason in sWhy and leaves sBytes empty.
 */
#include "StartFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names the file type for the refusal text; any type none of the tests matches gets the last
// answer.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

}  // namespace

int ReadStartFile(const char* pPath, std::string& sBytes, std::string& sWhy)
{
    sBytes.clear();
    sWhy.clear();
    int fd;
    do {
        // A null path opens the empty path, so it fails like any missing file and its errno is
        // reported.
        fd = open(pPath ? pPath : "", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int e = errno;
        sWhy = strerror(e);
        return e;
    }
    int result = 0;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        result = errno;
        sWhy = strerror(result);
    } else if (!S_ISREG(status.st_mode)) {
        result = EINVAL;
        sWhy = std::string("it is ") + KindOf(status.st_mode) + ", not a regular file";
    } else if (size_t(status.st_size) > kStartFileLimit) {
        result = EFBIG;
        sWhy = "it is larger than " + std::to_string(kStartFileLimit >> 20) + " MiB";
    }
    char block[8192];
    while (!result) {
        ssize_t n = read(fd, block, sizeof(block));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = errno;
            sWhy = strerror(result);
        } else if (n == 0) {
            break;
        } else if (sBytes.size() + size_t(n) > kStartFileLimit) {
            // It grew while being read.
            result = EFBIG;
            sWhy = "it is larger than " + std::to_string(kStartFileLimit >> 20) + " MiB";
        } else {
            sBytes.append(block, size_t(n));
        }
    }
    close(fd);
    // Partial contents never reach the caller.
    if (result)
        sBytes.clear();
    return result;
}
