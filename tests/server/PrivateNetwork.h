// Runs a test body in a child process inside a network namespace of its own, where only the
// loopback interface exists: servers may bind 127.0.0.1:53 and nothing can leave the machine.
// Failures in the body are printed by the child and make the test fail; without the right to
// create a namespace the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orbktest {

inline bool LoopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq request{};
    snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    close(s);
    return ok;
}

// Sets the loopback interface's MTU: at 1500 its segments are the size a network card's are,
// and so are the send buffers the system gives a connection.
inline bool SetLoopbackMtu(int mtu)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq request{};
    snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
    request.ifr_mtu = mtu;
    bool ok = ioctl(s, SIOCSIFMTU, &request) == 0;
    close(s);
    return ok;
}

// Threads of this process now.
inline int ThreadCount()
{
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++count;
        closedir(d);
    }
    return count;
}

// The thread count once it has come down to at most expected, or after three seconds: a joined
// thread's task can linger in /proc for a moment, while a leaked one never leaves.
inline int SettledThreadCount(int expected)
{
    for (int i = 0; i < 300 && ThreadCount() > expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ThreadCount();
}

// The count to come back to: taken after one thread has come and gone, since a sanitizer's
// runtime starts a helper thread of its own with the first thread.
inline int ThreadBaseline()
{
    std::thread([] {}).join();
    return ThreadCount();
}

inline void RunInPrivateNetwork(const std::function<void()>& body)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp())
            _exit(77);
        body();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private network namespace (needs CAP_SYS_ADMIN)";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the body failed (see its output above)";
}

}  // namespace orbktest
