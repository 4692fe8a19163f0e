// A file whose first sector cannot be read while every other one reads as zeros: a disk with a bad
// sector 0. This process serves it through FUSE with every read bypassing the page cache, so that
// each sector fails or reads on its own (a cached page would fail or read all eight at once).
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The constructor mounts a FUSE filesystem in a fresh folder and starts a thread that answers its
// requests; a failure at any step records its reason and leaves Path empty. The destructor
// detaches the mount, stops the thread and removes the folder.
class HeadFaultFile {
public:
    explicit HeadFaultFile(uint64_t bytes) : m_Bytes(bytes)
    {
        // mkdtemp replaces the trailing XXXXXX in place, so folder afterwards holds the real name.
        char folder[] = "/tmp/orbk-headfault-XXXXXX";
        if (!mkdtemp(folder)) {
            m_Why = "no folder for the mount";
            return;
        }
        m_Folder = folder;
        // Non-blocking, so Serve's poll with a timeout decides when to read and the loop can keep
        // checking m_Stop.
        m_Device = open("/dev/fuse", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_Device < 0) {
            m_Why = std::string("/dev/fuse: ") + std::strerror(errno);
            return;
        }
        // fd hands this process's channel to the kernel; rootmode=40000 is the octal file type of
        // a directory, for the root node.
        const std::string options = "fd=" + std::to_string(m_Device) + ",rootmode=40000,user_id=0,group_id=0";
        if (mount("orbk-headfault", m_Folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_Why = std::string("mounting FUSE: ") + std::strerror(errno);
            return;
        }
        m_Mounted = true;
        // The thread starts only after the mount succeeds, and m_Path is set last, so Path is
        // empty on any failure.
        m_Server = std::thread([this] { Serve(); });
        m_Path = m_Folder + "/disk";
    }
    ~HeadFaultFile()
    {
        // MNT_DETACH unmounts at once, even while requests are still open.
        if (m_Mounted)
            umount2(m_Folder.c_str(), MNT_DETACH);
        // Serve sees m_Stop within one 50 ms poll timeout, so the join returns.
        m_Stop = true;
        if (m_Server.joinable())
            m_Server.join();
        // Closed only after the join, so the server thread never reads a closed descriptor.
        if (m_Device >= 0)
            close(m_Device);
        if (!m_Folder.empty())
            rmdir(m_Folder.c_str());
    }
    HeadFaultFile(const HeadFaultFile&) = delete;
    HeadFaultFile& operator=(const HeadFaultFile&) = delete;

    // The file's path; empty when no FUSE mount could be made (Why says why).
    const std::string& Path() const { return m_Path; }
    const std::string& Why() const { return m_Why; }

private:
    // Node id of the one file; the root is FUSE_ROOT_ID.
    static constexpr uint64_t kFile = 2;

    // Node kFile is a regular file of m_Bytes bytes and any other node is an empty directory;
    // blocks counts 512-byte units, so 1 MiB gives 2048.
    void Attributes(fuse_attr& attr, uint64_t node) const
    {
        std::memset(&attr, 0, sizeof(attr));
        attr.ino = node;
        attr.nlink = node == kFile ? 1 : 2;
        attr.mode = node == kFile ? (S_IFREG | 0600) : (S_IFDIR | 0700);
        attr.size = node == kFile ? m_Bytes : 0;
        attr.blocks = attr.size / 512;
        attr.blksize = 4096;
    }

    // Sends the reply header, followed by body if one is given; len covers both, and unique echoes
    // the request's so the kernel can match them. error is zero or a negative errno.
    void Reply(const fuse_in_header& in, int error, const void* body = nullptr, size_t length = 0) const
    {
        std::vector<char> out(sizeof(fuse_out_header) + length);
        fuse_out_header header{};
        header.len = static_cast<uint32_t>(out.size());
        header.error = error;
        header.unique = in.unique;
        std::memcpy(out.data(), &header, sizeof(header));
        if (length)
            std::memcpy(out.data() + sizeof(header), body, length);
        if (write(m_Device, out.data(), out.size()) < 0) {
            // The kernel gave up on the request (interrupted); nothing to do.
        }
    }

    void Serve()
    {
        // Room for a 256 KiB request plus a page for its header.
        std::vector<char> buffer(256 * 1024 + 4096);
        while (!m_Stop) {
            pollfd ready{m_Device, POLLIN, 0};
            // A timeout or poll failure goes back to the top of the loop to check m_Stop again.
            if (poll(&ready, 1, 50) <= 0)
                continue;
            ssize_t got = read(m_Device, buffer.data(), buffer.size());
            // EAGAIN means nothing was ready, EINTR means the read was interrupted, and ENOENT
            // means the kernel dropped the request; each is retried.
            if (got < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOENT))
                continue;
            // Any other failure, or a read too short to hold a header, ends serving.
            if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
                return;  // unmounted
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof(in));
            const char* body = buffer.data() + sizeof(in);
            const size_t length = static_cast<size_t>(got) - sizeof(in);
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, body, std::min(sizeof(init), length));
                fuse_init_out answer{};
                answer.major = FUSE_KERNEL_VERSION;
                answer.minor = FUSE_KERNEL_MINOR_VERSION;
                answer.max_readahead = init.max_readahead;
                answer.max_write = 128 * 1024;
                answer.max_background = 4;
                answer.congestion_threshold = 3;
                answer.time_gran = 1;
                Reply(in, 0, &answer, sizeof(answer));
                break;
            }
            case FUSE_LOOKUP: {
                // Only the name "disk" under the root resolves; strnlen keeps the name within the
                // bytes received.
                if (in.nodeid != FUSE_ROOT_ID || std::string(body, strnlen(body, length)) != "disk") {
                    Reply(in, -ENOENT);
                    break;
                }
                fuse_entry_out entry{};
                entry.nodeid = kFile;
                entry.generation = 1;
                Attributes(entry.attr, kFile);
                Reply(in, 0, &entry, sizeof(entry));
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out attr{};
                Attributes(attr.attr, in.nodeid);
                Reply(in, 0, &attr, sizeof(attr));
                break;
            }
            case FUSE_OPEN: {
                fuse_open_out open{};
                open.fh = 1;
                // With direct I/O, each read reaches the server with the offset and size the
                // caller asked for.
                open.open_flags = FOPEN_DIRECT_IO;
                Reply(in, 0, &open, sizeof(open));
                break;
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, body, std::min(sizeof(read), length));
                // A read that starts in the first 512 bytes fails as a whole, even if it runs past
                // them: offset 0 with size 4096 gets EIO, while offset 512 gets zeros.
                if (read.offset < 512) {
                    Reply(in, -EIO);
                    break;
                }
                // Clamped to the file's end, so a read at or past the end gets an empty reply;
                // with m_Bytes = 1048576, offset 1048064 and size 4096 return 512 zeros.
                const uint64_t end =
                    read.offset >= m_Bytes ? read.offset : std::min<uint64_t>(m_Bytes, read.offset + read.size);
                std::vector<char> zeros(static_cast<size_t>(end - read.offset), 0);
                Reply(in, 0, zeros.data(), zeros.size());
                break;
            }
            case FUSE_FLUSH:
            case FUSE_RELEASE:
                Reply(in, 0);
                break;
            // These requests take no reply.
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;
            default:
                Reply(in, -ENOSYS);
                break;
            }
        }
    }

    uint64_t m_Bytes;
    std::string m_Folder, m_Path, m_Why;
    int m_Device = -1;
    bool m_Mounted = false;
    // Atomic because the destructor's thread writes it while the server thread reads it.
    std::atomic<bool> m_Stop{false};
    std::thread m_Server;
};
