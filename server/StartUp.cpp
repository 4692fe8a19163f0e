#include "StartUp.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConfigWriters.h"
#include "Event.h"
#include "ExceptionService.h"
#include "HttpServer.h"
#include "Log.h"
#include "Monitor.h"
#include "PageScript.h"
#include "ParameterParser.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "String16.h"
#include "TimeConvert.h"
#include "Utility.h"

extern char** environ;

namespace {

// The launcher object of a thread that outlives main.
CBrowserLauncher* s_pBusyLauncher = nullptr;

std::string ProgramDirectory()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "";
    path[n] = 0;
    char* slash = strrchr(path, '/');
    if (!slash)
        return "";
    *slash = 0;
    return path;
}

}  // namespace

UINT32 CBrowserLauncher::ThreadRoutine(void*)
{
    // Only a graphical session has a browser to show.
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return 0;
    std::string script = ProgramDirectory();
    if (script.empty())
        return 0;
    script += "/run_browser.sh";
    struct stat st {};
    if (stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(script.c_str(), X_OK) != 0)
        return 0;
    Sleep(1000);
    char url[64];
    snprintf(url, sizeof(url), "http://127.0.0.1:%u", m_uPort);
    char* argv[] = {script.data(), url, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (posix_spawn(&pid, script.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return 0;
}

void BuildPlainHttpAnswer(UINT16 uPort, std::string& sHeader, std::string& sBody)
{
    char port[16] = "";
    if (uPort != 443)
        snprintf(port, sizeof(port), ":%u", unsigned(uPort));
    sBody =
        std::string(
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\"><html><head><title>Access error</title>"
            "<meta content='text/html; charset=utf-8' http-equiv='Content-Type'></head><body><div style='width:40rem;"
            "height:20rem;position:relative;left:50%;top:50%;transform:translate(-50%,-50%)'><h2>Orbisk Remote is "
            "running with Https protocol</h2><p style='font-size:125%;text-align:center'>Try <span id='url'></span> "
            "to access please.</p></div></body><script>var a=document.createElement('a');a.href='https://'+"
            "window.location.hostname+") +
        ScriptString(port) +
        "+window.location.pathname+window.location.search;a.textContent='this';"
        "document.getElementById('url').appendChild(a);</script></html>";
    sHeader = "Content-Length:" + std::to_string(sBody.size()) + "\r\nConnection:Close\r\n";
}

// Descriptors 0 to 2 always name something (/dev/null when the caller closed them), so that no
// file opened later becomes one of them: descriptor 0 reads as "not open" here.
static void OpenStandardDescriptors()
{
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        if (fd > 2) {
            close(fd);
            return;
        }
    }
}

int ServerMain(int argc, char** argv)
{
    // The server must stay small whatever clients do: few allocation arenas for its many
    // threads, and large blocks mapped on their own so they go back to the system when freed.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    OpenStandardDescriptors();
    StartSEHService();
    CBrowserLauncher* launcher = new CBrowserLauncher();
    CConsoleParameterParser* parser = new CConsoleParameterParser();

    char roman[260] = "";
    GetRomanNumber(5, sizeof(roman), roman);
    printf("Orbisk Remote MK%s Mod%d build at %s %s\r\n", roman, 6, __DATE__, __TIME__);

    _SYSTEMTIME now{};
    GetSystemTime(&now);

    GetOSInformation(g_Config.OS);
    char host[260] = "";
    GetHostName(host, sizeof(host));
    g_Config.MachineName = host;

    // The update server comes from config.ini; nothing is resolved before it is known.
    g_Config.ServerHttps = 1;
    g_Config.ServerPort = 443;
    g_Config.ServerIP = 0;

    parser->Parse(argc, argv);
    memset(g_Config.Scenario, 0, sizeof(g_Config.Scenario));
    memset(g_Config.VirtualPath, 0, sizeof(g_Config.VirtualPath));
    char* value = nullptr;
    // A start that cannot go on, once it has said why: no port has been opened yet.
    auto stopStart = [&] {
        fflush(stdout);
        StopSEHService();
        delete parser;
        delete launcher;
        return 1;
    };
    if (parser->FindParameter("scenario", value) && value) {
        // The word goes into the page's script: one the web method would refuse stops the start.
        if (!PageWordAllowed(value)) {
            printf("The scenario \"%s\" on the command line is not 1 to 15 letters, digits, \"_\" or \"-\".\n", value);
            return stopStart();
        }
        snprintf(g_Config.Scenario, sizeof(g_Config.Scenario), "%s", value);
        const char* data = getenv("SNAP_DATA");
        if (data) {
            CString16 path;
            path.FromUTF8(data);
            if (path.m_pData)
                CString16::CopyString(g_Config.VirtualPath, 256, path.m_pData);
            for (CHAR16* p = g_Config.VirtualPath; *p; ++p)
                if (*p == u'\r' || *p == u'\n')
                    *p = 0;
        }
    }
    value = nullptr;
    if (parser->FindParameter("config_path", value) && value) {
        g_Config.WorkPath.FromUTF8(value);
        if (!g_Config.WorkPath.m_pData)
            g_Config.WorkPath = value;
    } else {
        char cwd[PATH_MAX] = "";
        if (!getcwd(cwd, sizeof(cwd)))
            cwd[0] = 0;
        g_Config.WorkPath.FromUTF8(cwd);
    }
    if (!g_Config.WorkPath.m_pData)
        g_Config.WorkPath = u"";
    g_Config.BackupPath = g_Config.WorkPath;
    g_Config.BackupPath += u"/backup";
    signal(SIGPIPE, SIG_IGN);

    CString16 logName;
    logName.Format(u"%s/log/ORBK-%04d-%02d-%02d_%02d-%02d", (CHAR16*)g_Config.WorkPath, int(now.wYear), int(now.wMonth),
                   int(now.wDay), int(now.wHour), int(now.wMinute));
    LogInitialize(logName, u"Orbisk Remote");

    g_Config.Port = 80;
    g_Config.RefuseIPs.clear();
    g_Config.Users.clear();
    UINT32 result = LoadConfig(&g_Config);
    if (result) {
        // Serving half a configuration would open a port nobody chose, without its users or with
        // an address filter that admits clients it was meant to refuse: the start stops here.
        ServerLogError("Read configure fail with error code %XH: %s.\r\n", result, ConfigProblem().c_str());
        printf("%s.\n", ConfigProblem().c_str());
        puts("Load configure fail, please repair it and run!");
        return stopStart();
    }

    std::string answerHeader, answerBody;

    launcher->SetPort(g_Config.Port.load());
    launcher->Launch(nullptr);

    UINT16 listened = 0;  // the last port the listener ran on
    int exitCode = 0;
    while (!g_Config.Shutdown.load()) {
        const std::string keyFile = g_Config.KeyFile.ToUTF8String(), certFile = g_Config.CertFile.ToUTF8String();
        IHttpResponser::_HTTPS_SERVER_PARAM param{};
        param.KeyFile = keyFile.c_str();
        param.CipherList = nullptr;
        param.CertFile = certFile.c_str();
        param.Https = g_Config.Https;
        param.Port = g_Config.Port.load();
        // The notice names the port of this launch: a port change moves it.
        if (g_Config.Https)
            BuildPlainHttpAnswer(param.Port, answerHeader, answerBody);
        param.HttpAccessHttpsHeader = g_Config.Https ? answerHeader.c_str() : nullptr;
        param.HttpAccessHttpsBody = g_Config.Https ? answerBody.c_str() : nullptr;
        g_Config.StopServer = 0;
        g_Config.Shutdown = 0;
        fflush(stdout);
        UINT32 launched = HTTP_SERVER::LaunchServer(&param, &g_Config, &g_Config.StopServer, &g_Config.ServerStopped);
        if (launched == HTTP_SERVER::kCertificateUnusable) {
            exitCode = 1;  // it has said why; every handshake would fail
            break;
        }
        if (launched) {
            if (listened && param.Port != listened) {
                // A new port taken in the meantime: back to the one that worked, in the file too.
                std::unique_lock<std::shared_mutex> hold(g_ConfigLock);
                g_Config.Port = listened;
                if (ChangePort(listened, g_Config.WorkPath))
                    SERVER_ASSERT_FAIL();
                continue;
            }
            puts("Fail to start server. Please check your networks status and restart.\r");
            fflush(stdout);
            exitCode = 1;
            break;
        }
        listened = param.Port;
        g_Config.StopServer = 0;
    }

    StopSEHService();
    delete parser;
    // A launcher still waiting on its script keeps its object; an ended one is freed.
    if (launcher->Wait(0, nullptr))
        delete launcher;
    else
        s_pBusyLauncher = launcher;
    return exitCode;
}
