// orbkconsole: edits the server's config.ini from the command line.
#include <cstdio>

#include "ConsoleCommands.h"
#include "Monitor.h"

// Built in this order, so they enter the registry in this order.
static CChangePort s_ChangePort;
static CHelpInfo s_HelpInfo;
static CChangePassword s_ChangePassword;
static CRefuse s_Refuse;
static CAccept s_Accept;

int main(int argc, char** argv)
{
    ConsoleInitialize(GetConsoleCenter());
    CWide2Show banner(GetInitializeInformation());
    printf("%s", static_cast<char*>(banner));
    UINT32 result = argc <= 1 ? ConsoleNoParameter(GetConsoleCenter()) : HandleCommand(argv + 1, argc - 1);
    fflush(stdout);
    return ConsoleExitStatus(result);
}
