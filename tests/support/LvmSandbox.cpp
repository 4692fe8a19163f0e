#include "LvmSandbox.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace {

// Loop devices and directories still owned by live sandboxes, in fixed storage so that a
// fatal-signal handler can release them without allocating. A device is known by its image's
// inode, never by its number alone: a number let go may at once go to another test's device.
constexpr int kMaxTracked = 64;
struct Tracked {
    char path[256];
    dev_t fileDevice;
    ino_t fileInode;
    pid_t owner;  // a forked child never releases its parent's devices
    bool used;
    bool letGo;  // the sandbox let go of it while something held one of its partitions open
};
Tracked g_loops[kMaxTracked];
Tracked g_dirs[kMaxTracked];
std::mutex g_trackLock;
struct sigaction g_oldActions[32];
bool g_handlersInstalled = false;

// How long a busy partition is asked again before its device is left for later.
constexpr int kBusyWaitMs = 1000;

void Track(Tracked* table, const std::string& path, dev_t fileDevice = 0, ino_t fileInode = 0)
{
    std::lock_guard<std::mutex> guard(g_trackLock);
    for (int i = 0; i < kMaxTracked; ++i) {
        if (!table[i].used) {
            std::strncpy(table[i].path, path.c_str(), sizeof(table[i].path) - 1);
            table[i].path[sizeof(table[i].path) - 1] = 0;
            table[i].fileDevice = fileDevice;
            table[i].fileInode = fileInode;
            table[i].owner = getpid();
            table[i].letGo = false;
            table[i].used = true;
            return;
        }
    }
}

void Untrack(Tracked* table, const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_trackLock);
    for (int i = 0; i < kMaxTracked; ++i) {
        if (table[i].used && table[i].owner == getpid() && path == table[i].path) {
            table[i].used = false;
            return;
        }
    }
}

// From here down to EmergencyCleanup, async-signal-safe: a signal handler and a child forked there
// use it.

void Nap(long milliseconds)
{
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// "/sys/block/<name>/<name>p<number>", where the kernel lists partition <number> of disk <name>.
void PartitionPath(char* out, size_t size, const char* name, int number)
{
    char digits[12];
    char* first = digits + sizeof(digits);
    *--first = 0;
    do {
        *--first = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    size_t at = 0;
    for (const char* part : {"/sys/block/", name, "/", name, "p", static_cast<const char*>(first)}) {
        while (*part && at + 1 < size)
            out[at++] = *part++;
    }
    out[at] = 0;
}

const char* DeviceName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Asks the kernel to drop each partition of the open disk it lists; how many it lists after.
// One that is open stays (EBUSY).
int DropPartitionsOnce(int fd, const char* name)
{
    int left = 0;
    for (int number = 1; number < 256; ++number) {
        char path[128];
        PartitionPath(path, sizeof(path), name, number);
        struct stat status;
        if (stat(path, &status) != 0)
            continue;
        blkpg_partition partition{};
        partition.pno = number;
        blkpg_ioctl_arg request{};
        request.op = BLKPG_DEL_PARTITION;
        request.datalen = sizeof(partition);
        request.data = &partition;
        ioctl(fd, BLKPG, &request);
        if (stat(path, &status) == 0)
            ++left;
    }
    return left;
}

// Drops them, asked again while one is busy (a reader holding it a moment) for up to waitMs;
// whether none is left.
bool DropPartitions(int fd, const char* name, int waitMs)
{
    for (int waited = 0;; waited += 50) {
        if (DropPartitionsOnce(fd, name) == 0)
            return true;
        if (waited >= waitMs)
            return false;
        Nap(50);
    }
}

bool BoundToFile(int fd, dev_t fileDevice, ino_t fileInode)
{
    loop_info64 info{};
    return ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == fileDevice && info.lo_inode == fileInode;
}

// Partitions first: the kernel keeps those still listed when the device goes, and they reappear
// when the number is bound again. Both through one descriptor, while it holds the device bound to
// the checked file (another's LOOP_CLR_FD waits for it, and no other file can be bound meanwhile).
bool DropAndDetach(int fd, const char* name, int waitMs)
{
    return DropPartitions(fd, name, waitMs) && ioctl(fd, LOOP_CLR_FD, 0) == 0;
}

enum class Outcome { Released, NotOurs, Busy };

Outcome ReleaseTracked(const Tracked& loop, int waitMs)
{
    int fd = open(loop.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Outcome::NotOurs;
    Outcome outcome = Outcome::NotOurs;
    if (BoundToFile(fd, loop.fileDevice, loop.fileInode))
        outcome = DropAndDetach(fd, DeviceName(loop.path), waitMs) ? Outcome::Released : Outcome::Busy;
    close(fd);
    return outcome;
}

// Releases every device the owner still tracks, at once; whether any stayed busy (and tracked).
bool ReleaseOwnedBy(pid_t owner)
{
    bool held = false;
    for (int i = 0; i < kMaxTracked; ++i) {
        Tracked& loop = g_loops[i];
        if (!loop.used || loop.owner != owner)
            continue;
        if (ReleaseTracked(loop, 0) == Outcome::Busy)
            held = true;
        else
            loop.used = false;
    }
    return held;
}

// Devices whose partitions the ending process itself holds open: a child that holds nothing of it
// waits for it to end, then releases them.
void ReleaseWhenGone(pid_t owner)
{
    if (fork() != 0)
        return;
    if (close_range(0, ~0u, 0) != 0) {
        for (int fd = 0; fd < 4096; ++fd)
            close(fd);
    }
    setsid();
    for (int i = 0; i < 600 && getppid() == owner; ++i)
        Nap(100);
    for (int pass = 0; pass < 100 && ReleaseOwnedBy(owner); ++pass)
        Nap(100);
    _exit(0);
}

// Everything this process still tracks, as it ends: a fatal signal, an exit with a sandbox alive,
// devices whose partitions were busy when their sandbox let them go.
void ReleaseAll()
{
    const pid_t self = getpid();
    if (ReleaseOwnedBy(self))
        ReleaseWhenGone(self);
    for (int i = 0; i < kMaxTracked; ++i) {
        if (!g_dirs[i].used || g_dirs[i].owner != self)
            continue;
        pid_t pid = fork();
        if (pid == 0) {
            char rm[] = "/bin/rm";
            char rf[] = "-rf";
            char* argv[] = {rm, rf, g_dirs[i].path, nullptr};
            execv(rm, argv);
            _exit(127);
        }
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        g_dirs[i].used = false;
    }
}

void EmergencyCleanup(int sig)
{
    ReleaseAll();
    sigaction(sig, &g_oldActions[sig], nullptr);
    raise(sig);
}

// Devices let go of while a partition was busy: released now if it is free.
void ReleaseLetGo()
{
    std::lock_guard<std::mutex> guard(g_trackLock);
    for (int i = 0; i < kMaxTracked; ++i) {
        Tracked& loop = g_loops[i];
        if (loop.used && loop.letGo && loop.owner == getpid() && ReleaseTracked(loop, 0) != Outcome::Busy)
            loop.used = false;
    }
}

// The device stays bound to its image until ReleaseLetGo or ReleaseAll finds its partitions free.
void LeaveForLater(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_trackLock);
    for (int i = 0; i < kMaxTracked; ++i) {
        if (g_loops[i].used && g_loops[i].owner == getpid() && path == g_loops[i].path)
            g_loops[i].letGo = true;
    }
}

void InstallHandlers()
{
    std::lock_guard<std::mutex> guard(g_trackLock);
    if (g_handlersInstalled)
        return;
    g_handlersInstalled = true;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT}) {
        struct sigaction sa {};
        sa.sa_handler = EmergencyCleanup;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, &g_oldActions[sig]);
    }
    std::atexit(ReleaseAll);
}

bool IsExecutable(const char* path) { return access(path, X_OK) == 0; }

std::string FindTool(const char* name)
{
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (IsExecutable(p.c_str()))
            return p;
    }
    return std::string();
}

LvmSandbox::Result RunProcess(const std::vector<std::string>& argv, const std::string& input,
                              const std::vector<std::pair<std::string, std::string>>& env)
{
    LvmSandbox::Result result;
    if (argv.empty())
        return result;
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        return result;
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        // lvm complains about inherited descriptors; only 0-2 stay open (pipes are close-on-exec).
        setenv("LVM_SUPPRESS_FD_WARNINGS", "1", 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    if (!input.empty()) {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(inPipe[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    close(inPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool outOpen = true, errOpen = true, killed = false;
    char buf[65536];
    while (outOpen || errOpen) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        if (!outOpen)
            fds[0].fd = -1;
        if (!errOpen)
            fds[1].fd = -1;
        int r = poll(fds, 2, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!killed && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// Whether the open loop device is bound to that very file now: by its inode, or by its name when
// the file is gone.
bool BoundTo(int fd, const std::string& loop, const std::string& image)
{
    struct stat file;
    if (stat(image.c_str(), &file) == 0)
        return BoundToFile(fd, file.st_dev, file.st_ino);
    std::ifstream attribute("/sys/block/" + loop.substr(loop.rfind('/') + 1) + "/loop/backing_file");
    std::string name;
    std::getline(attribute, name);
    return name == image + " (deleted)";
}

// Whether loop device N has a backing file now (then an attach to it would fail anyway).
bool Bound(unsigned number)
{
    struct stat status;
    return stat(("/sys/block/loop" + std::to_string(number) + "/loop/backing_file").c_str(), &status) == 0;
}

// Attaches the image to loop device N, made first if the kernel has none of that number; the
// device's name, or empty when it is taken (by another test beside this one) or cannot be made.
std::string TryAttach(unsigned number, const std::string& image, unsigned sectorSize)
{
    const std::string dev = "/dev/loop" + std::to_string(number);
    struct stat status;
    if (stat(("/sys/block/loop" + std::to_string(number)).c_str(), &status) != 0) {
        int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return std::string();
        int added = ioctl(control, LOOP_CTL_ADD, number);
        int error = errno;
        close(control);
        if (added < 0 && error != EEXIST)
            return std::string();
        // devtmpfs makes the node; wait for it a little.
        for (int i = 0; i < 50 && stat(dev.c_str(), &status) != 0; ++i)
            usleep(10000);
    }
    std::vector<std::string> argv = {FindTool("losetup")};
    if (sectorSize != 512) {
        argv.push_back("--sector-size");
        argv.push_back(std::to_string(sectorSize));
    }
    argv.push_back(dev);
    argv.push_back(image);
    return RunProcess(argv, std::string(), {}).status == 0 ? dev : std::string();
}

}  // namespace

std::string LvmSandbox::SkipReason()
{
    if (geteuid() != 0)
        return "needs root: loop devices and lvm2 tools act on block devices";
    if (access("/dev/loop-control", F_OK) != 0)
        return "needs /dev/loop-control: no loop device support here";
    for (const char* tool : {"losetup", "lvm", "partx"}) {
        if (FindTool(tool).empty())
            return std::string("needs the tool ") + tool + " (scripts/setup installs it)";
    }
    return std::string();
}

LvmSandbox::LvmSandbox()
{
    InstallHandlers();
    ReleaseLetGo();
    const char* tmp = std::getenv("TMPDIR");
    // The owner's pid in the name: a clean-up releases only sandboxes whose owner is gone.
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/orbk-sandbox-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = buf.data();
    Track(g_dirs, m_dir);
    std::filesystem::create_directories(SystemDir());
    for (const char* sub : {"/lock", "/run", "/backup", "/archive", "/cache", "/images"}) {
        std::filesystem::create_directories(m_dir + sub);
    }
    WriteConfig();
}

LvmSandbox::~LvmSandbox()
{
    if (m_beforeRelease)
        m_beforeRelease();
    ReleaseLetGo();
    while (!m_loops.empty())
        DetachLoop(m_loops.back());
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
    Untrack(g_dirs, m_dir);
}

void LvmSandbox::BeforeRelease(std::function<void()> letGo) { m_beforeRelease = std::move(letGo); }

void LvmSandbox::SetSystemID(const std::string& id)
{
    m_systemId = id;
    std::ofstream(SystemDir() + "/lvmlocal.conf", std::ios::trunc) << "local {\n  system_id = \"" << id << "\"\n}\n";
    WriteConfig();
}

void LvmSandbox::WriteConfig() const
{
    std::string filter = "[ ";
    for (const auto& loop : m_loops) {
        filter += "\"a|^" + loop + "$|\", \"a|^" + loop + "p[0-9]+$|\", ";
    }
    filter += "\"r|.*|\" ]";
    std::ofstream conf(SystemDir() + "/lvm.conf", std::ios::trunc);
    conf << "devices {\n"
            "  dir = \"/dev\"\n"
            "  scan = [ \"/dev\" ]\n"
            "  obtain_device_list_from_udev = 0\n"
            "  external_device_info_source = \"none\"\n"
            "  use_devicesfile = 0\n"
            "  hints = \"none\"\n"
            "  md_component_detection = 0\n"
            "  multipath_component_detection = 0\n"
            "  fw_raid_component_detection = 0\n"
            "  cache_dir = \""
         << m_dir
         << "/cache\"\n"
            "  filter = "
         << filter
         << "\n"
            "  global_filter = "
         << filter
         << "\n"
            "}\n"
            "global {\n"
            "  activation = 0\n"
            "  locking_dir = \""
         << m_dir
         << "/lock\"\n"
            "  use_lvmlockd = 0\n"
            "  event_activation = 0\n"
            "  notify_dbus = 0\n"
            "  system_id_source = "
         << (m_systemId.empty() ? "\"none\"" : "\"lvmlocal\"")
         << "\n"
            "}\n"
            "activation {\n"
            "  udev_sync = 0\n"
            "  udev_rules = 0\n"
            "  monitoring = 0\n"
            "  verify_udev_operations = 0\n"
            "}\n"
            "backup {\n"
            "  backup = 1\n"
            "  backup_dir = \""
         << m_dir
         << "/backup\"\n"
            "  archive = 0\n"
            "  archive_dir = \""
         << m_dir
         << "/archive\"\n"
            "}\n"
            "log {\n"
            "  syslog = 0\n"
            "}\n";
}

std::string LvmSandbox::CreateImage(const std::string& name, uint64_t bytes)
{
    std::string path = m_dir + "/images/" + name;
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create image " + path);
    int rc = ftruncate(fd, static_cast<off_t>(bytes));
    close(fd);
    if (rc != 0)
        throw std::runtime_error("cannot size image " + path);
    return path;
}

std::string LvmSandbox::AttachLoop(const std::string& image, unsigned sectorSize)
{
    // Names that are prefixes of each other (loop3, loop30, loop31) are what a busy machine hands
    // out sooner or later, and what a test that matches device names by their text gets wrong: every
    // sandbox meets them at once. The first device takes the lowest free number above 0 (no loop0N
    // exists); each later one a free number whose name extends the first's.
    std::vector<unsigned> candidates;
    if (m_base == 0) {
        for (unsigned n = 1; n < 4096; ++n)
            candidates.push_back(n);
    } else {
        for (unsigned scale = 10; scale <= 1000 && m_base * scale < (1u << 20); scale *= 10) {
            for (unsigned n = m_base * scale; n < (m_base + 1) * scale; ++n)
                candidates.push_back(n);
        }
    }
    struct stat file;
    if (stat(image.c_str(), &file) != 0)
        throw std::runtime_error("no image " + image);
    // Partitions an earlier holder of the number left behind would read as ours: a device whose
    // leftovers stay busy is given back.
    const auto adopt = [&file](std::string& dev) {
        if (dev.empty())
            return;
        int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            dev.clear();
            return;
        }
        const bool ours = BoundToFile(fd, file.st_dev, file.st_ino);
        if (!ours || !DropPartitions(fd, DeviceName(dev.c_str()), kBusyWaitMs)) {
            if (ours)
                ioctl(fd, LOOP_CLR_FD, 0);
            dev.clear();
        }
        close(fd);
    };
    std::string dev;
    int failures = 0;
    for (unsigned number : candidates) {
        if (Bound(number))
            continue;
        dev = TryAttach(number, image, sectorSize);
        adopt(dev);
        if (!dev.empty()) {
            if (m_base == 0)
                m_base = number;
            break;
        }
        // Taken by a test beside this one meanwhile, or the image itself is at fault.
        if (++failures == 20)
            break;
    }
    // Nothing of that form free: any free device, as losetup finds one. Parallel tests can race
    // for it; losetup then fails and we try again.
    for (int attempt = 0; dev.empty() && attempt < 10; ++attempt) {
        std::vector<std::string> argv = {FindTool("losetup"), "-f", "--show"};
        if (sectorSize != 512) {
            argv.push_back("--sector-size");
            argv.push_back(std::to_string(sectorSize));
        }
        argv.push_back(image);
        Result r = RunProcess(argv, std::string(), {});
        std::string shown = r.out;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' '))
            shown.pop_back();
        if (r.status == 0 && shown.rfind("/dev/loop", 0) == 0)
            dev = shown;
        adopt(dev);
        if (dev.empty())
            usleep(100000 * (attempt + 1));
    }
    if (dev.empty())
        throw std::runtime_error("losetup failed for " + image);
    m_loops.push_back(dev);
    m_images.push_back(image);
    m_files.push_back({file.st_dev, file.st_ino});
    Track(g_loops, dev, file.st_dev, file.st_ino);
    WriteConfig();
    return dev;
}

std::string LvmSandbox::NewLoop(uint64_t bytes, unsigned sectorSize)
{
    return AttachLoop(CreateImage("disk" + std::to_string(m_loops.size()) + ".img", bytes), sectorSize);
}

std::string LvmSandbox::CopyLoop(const std::string& loop)
{
    std::string image;
    for (size_t i = 0; i < m_loops.size(); ++i) {
        if (m_loops[i] == loop)
            image = m_images[i];
    }
    if (image.empty())
        throw std::runtime_error(loop + " is not a device of this sandbox");
    const std::string copy = m_dir + "/images/copy" + std::to_string(m_loops.size()) + ".img";
    if (RunTool({"blockdev", "--flushbufs", loop}).status != 0 ||
        RunTool({"cp", "--sparse=always", image, copy}).status != 0)
        throw std::runtime_error("cannot copy " + image);
    return AttachLoop(copy);
}

void LvmSandbox::AddPartitions(const std::string& loop)
{
    Result r = RunProcess({FindTool("partx"), "-a", loop}, std::string(), {});
    if (r.status != 0 && r.err.find("busy") == std::string::npos) {
        // Partitions an earlier holder of this loop number left behind: release them, then again.
        RunProcess({FindTool("partx"), "-d", loop}, std::string(), {});
        r = RunProcess({FindTool("partx"), "-a", loop}, std::string(), {});
    }
    if (r.status != 0 && r.err.find("busy") == std::string::npos) {
        throw std::runtime_error("partx -a failed: " + r.err);
    }
}

bool LvmSandbox::TearMetadataText(const std::string& device, const std::string& group)
{
    {
        std::fstream file(device, std::ios::in | std::ios::out | std::ios::binary);
        std::string head(1u << 20, '\0');
        if (!file.read(head.data(), static_cast<std::streamsize>(head.size())))
            return false;
        const size_t at = head.find(group + " {");
        if (at == std::string::npos)
            return false;
        file.seekp(static_cast<std::streamoff>(at));
        const char letter = head[at] == 'X' ? 'Y' : 'X';
        if (!file.write(&letter, 1) || !file.flush())
            return false;
    }
    // Readers that go past the page cache see it too.
    return RunTool({"blockdev", "--flushbufs", device}).status == 0;
}

namespace {

// The backup text with its sequence number set, and without its volumes when empty.
std::string EditedBackup(std::string text, int seqno, bool empty)
{
    const size_t number = text.find("seqno = ");
    if (number == std::string::npos)
        return std::string();
    text.replace(number, text.find('\n', number) - number, "seqno = " + std::to_string(seqno));
    if (!empty)
        return text;
    const size_t start = text.find("\tlogical_volumes {");
    if (start == std::string::npos)
        return std::string();
    size_t end = text.find('{', start);
    for (int depth = 0; end < text.size(); ++end) {
        depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
        if (depth == 0)
            break;
    }
    return end < text.size() ? text.erase(start, end + 1 - start) : std::string();
}

}  // namespace

std::string LvmSandbox::MakeDifferingCopies(const std::string& group, const std::string& a, const std::string& b) const
{
    const std::string backup = m_dir + "/" + group + ".vg", head = m_dir + "/" + group + ".head";
    const std::string full = m_dir + "/" + group + ".full.vg", empty = m_dir + "/" + group + ".empty.vg";
    const std::vector<std::vector<std::string>> before = {
        {"pvcreate", "-y", a, b},
        {"vgcreate", "-s", "1m", group, a, b},
        {"lvcreate", "-an", "-Zn", "-l4", "-n", "data", group, a},
        {"vgcfgbackup", "-f", backup, group},
    };
    for (const auto& argv : before) {
        Result result = Lvm(argv);
        if (result.status != 0)
            return argv[0] + ": " + result.err;
    }
    std::string text;
    {
        std::ifstream in(backup, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A restore writes the backup's number plus one.
    const std::string fullText = EditedBackup(text, 20, false), emptyText = EditedBackup(text, 20, true);
    if (fullText.empty() || emptyText.empty())
        return "the backup " + backup + " does not read as expected";
    std::ofstream(full, std::ios::binary) << fullText;
    std::ofstream(empty, std::ios::binary) << emptyText;
    const std::vector<std::vector<std::string>> steps = {
        {"vgcfgrestore", "-f", full, group},
        {"dd", "if=" + a, "of=" + head, "bs=1M", "count=1", "status=none"},
        {"vgcfgrestore", "-f", empty, group},
        {"dd", "if=" + head, "of=" + a, "bs=1M", "count=1", "conv=notrunc,fsync", "status=none"},
    };
    for (const auto& argv : steps) {
        Result result = argv[0] == "dd" ? Run(argv) : Lvm(argv);
        if (result.status != 0)
            return argv[0] + ": " + result.err;
    }
    Result seen = Lvm({"vgs", "-o", "vg_seqno", group});
    if (seen.err.find("mismatch") == std::string::npos)
        return "lvm2 finds no mismatch: " + seen.err;
    return std::string();
}

bool LvmSandbox::DetachIfBackedBy(const std::string& loop, const std::string& image)
{
    int fd = open(loop.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Asked and detached through one descriptor: the number may have gone to another test's
    // device since it was ours, and that device is never touched.
    bool detached = BoundTo(fd, loop, image) && DropAndDetach(fd, DeviceName(loop.c_str()), kBusyWaitMs);
    close(fd);
    return detached;
}

void LvmSandbox::DetachLoop(const std::string& loop)
{
    for (size_t i = 0; i < m_loops.size(); ++i) {
        if (m_loops[i] != loop)
            continue;
        Tracked device{};
        std::strncpy(device.path, loop.c_str(), sizeof(device.path) - 1);
        device.fileDevice = m_files[i].first;
        device.fileInode = m_files[i].second;
        // A partition held open (a back end not stopped yet) keeps the device bound to its image
        // until it is let go: released by the next sandbox made or ended, or as this process ends.
        if (ReleaseTracked(device, kBusyWaitMs) == Outcome::Busy)
            LeaveForLater(loop);
        else
            Untrack(g_loops, loop);
        m_loops.erase(m_loops.begin() + static_cast<long>(i));
        m_images.erase(m_images.begin() + static_cast<long>(i));
        m_files.erase(m_files.begin() + static_cast<long>(i));
        break;
    }
    WriteConfig();
}

LvmSandbox::Result LvmSandbox::Run(const std::vector<std::string>& argv, const std::string& input) const
{
    return RunProcess(argv, input, {{"LVM_SYSTEM_DIR", SystemDir()}});
}

LvmSandbox::Result LvmSandbox::Lvm(const std::vector<std::string>& argv) const
{
    std::vector<std::string> full = {FindTool("lvm")};
    full.insert(full.end(), argv.begin(), argv.end());
    return Run(full);
}

LvmSandbox::Result LvmSandbox::RunTool(std::vector<std::string> argv)
{
    if (!argv.empty() && argv[0].find('/') == std::string::npos) {
        std::string path = FindTool(argv[0].c_str());
        if (path.empty())
            return Result();
        argv[0] = path;
    }
    return RunProcess(argv, std::string(), {});
}

void LvmSandbox::ExportEnvironment() const
{
    setenv("LVM_SYSTEM_DIR", SystemDir().c_str(), 1);
    setenv("LVM_SUPPRESS_FD_WARNINGS", "1", 1);
}
