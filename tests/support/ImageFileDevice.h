// A read-only block device over an image file, for the file-system reader tests, and a private
// temporary folder for the images. Writes are refused: the readers never write.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "CommonBlockDevice.h"

// Reads and Writes count every call to ReadAbsolute and WriteAbsolute, so a test can check how
// often the reader touched the image and that it never wrote.
class ImageFileDevice : public CCommonBlockDevice {
public:
    // The sector count is the file size divided by bytesPerSector, rounded down: a 1000-byte image
    // at 512 gives one sector, so its last 488 bytes can never be read. A failed open is reported
    // only through IsOpen.
    explicit ImageFileDevice(const std::string& path, UINT32 bytesPerSector = 512)
        : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat status {};
        if (m_fd >= 0 && fstat(m_fd, &status) == 0)
            m_Profile.TotalSectors = static_cast<UINT64>(status.st_size) / bytesPerSector;
        m_Profile.BytesPerSector = bytesPerSector;
        m_Profile.Kind = DEVICE_KIND_DISK;
    }
    ~ImageFileDevice() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    bool IsOpen() const { return m_fd >= 0; }

    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override
    {
        ++Reads;
        const UINT64 bps = m_Profile.BytesPerSector;
        // Written as count > TotalSectors - sector so the sum cannot overflow: with 8 sectors,
        // sector 6 and count 3 give 3 > 2 and are refused.
        if (sector >= m_Profile.TotalSectors || count > m_Profile.TotalSectors - sector)
            return ORBK_ERR_HANDLE_EOF;
        // Fails when FailSector lies in [sector, sector + count): FailSector 5 with sector 4 and
        // count 2 gives 5 >= 4 and 1 < 2.
        if (FailSector >= sector && FailSector - sector < count)
            return 0xFFFFFFFFu;
        // The multiply happens in UINT64 before narrowing; a short pread is answered like a read
        // past the end.
        size_t bytes = static_cast<size_t>(count * bps);
        return pread(m_fd, buffer, bytes, static_cast<off_t>(sector * bps)) == static_cast<ssize_t>(bytes)
                   ? 0u
                   : static_cast<UINT32>(ORBK_ERR_HANDLE_EOF);
    }
    UINT32 WriteAbsolute(UINT64, void*, UINT32) override
    {
        ++Writes;
        return ORBK_ERR_ACCESS_DENIED;
    }
    int GetSections(std::vector<UINT8>&) override { return 0; }
    // The raw descriptor, negative when the image could not be opened.
    INT64 GetDeviceHandle() override { return m_fd; }

    int Reads = 0;
    int Writes = 0;
    // A sector whose reads fail like a device error.
    UINT64 FailSector = ~0ull;

private:
    int m_fd;
};

// A folder under the temporary directory, removed with its content.
class ImageFolder {
public:
    ImageFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orbk-fsimage-XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern in place; on failure m_path stays empty and
        // operator/ then builds paths directly under "/".
        char* made = mkdtemp(pattern.data());
        m_path = made ? made : "";
    }
    ~ImageFolder()
    {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    // Copies are deleted so only one object removes the folder.
    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;

    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // A sparse file of that size.
    std::string Sparse(const std::string& name, UINT64 bytes) const
    {
        std::string path = *this / name;
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // ftruncate sets the length without writing data; if it fails, the empty path returned
            // tells the caller.
            if (ftruncate(fd, static_cast<off_t>(bytes)) != 0)
                path.clear();
            close(fd);
        }
        return path;
    }
    // Overwrites bytes of a file in place.
    static bool Patch(const std::string& path, UINT64 offset, const void* bytes, size_t count)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // A short write counts as failure.
        bool ok = pwrite(fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
        close(fd);
        return ok;
    }
    static std::string Read(const std::string& path, UINT64 offset, size_t count)
    {
        std::string out(count, '\0');
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::string();
        ssize_t got = pread(fd, out.data(), count, static_cast<off_t>(offset));
        close(fd);
        // A short read shrinks the result; an error or an offset past the end gives an empty
        // string.
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }

private:
    std::string m_path;
};
