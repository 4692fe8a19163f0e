// The lvm tool launcher: command lines of the lvm2 tools, built only from checked and quoted values,
// run through the shell runner and judged by exit status and words.
// Its requests stand one file per kind of object they act on, beside this one.
#include "Launcher/LVMLauncherShell.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "LVM/LVMBackupFile.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMHostPaths.h"
#include "LVM/LVMLogicalVolume.h"
#include "LVM/LVMManagerFilters.h"
#include "LVM/LVMNameRules.h"
#include "LVM/LVMPhysicalVolume.h"
#include "LVM/LVMSegment.h"
#include "LVM/LVMVolumeGroup.h"
#include "Launcher/RestoreFit.h"
#include "Launcher/ToolCommits.h"
#include "Launcher/ToolPreflight.h"
#include "Launcher/ToolRunner.h"
#include "Launcher/ToolsReading.h"
#include "Log.h"
#include "ObjectService.h"
#include "PipeRun.h"
#include "ToolMessage.h"
#include "Utf8Convert.h"

#include "Launcher/ShellLine.h"

using namespace LVM_META;
using namespace ShellLine;

// ---- checks and quoting ----

bool CLVMLauncherShell::IsValidName(const CHAR16* name) { return IsValidLVMName(name); }

bool CLVMLauncherShell::IsValidTag(const CHAR16* tag) { return IsValidLVMTag(tag); }

bool CLVMLauncherShell::IsValidUUID(const CHAR16* uuid) { return IsValidLVMUUID(uuid); }

bool CLVMLauncherShell::IsValidPath(const CHAR16* path) { return IsValidToolPath(path); }

void CLVMLauncherShell::AppendQuoted(CString16& line, const CHAR16* value) { ToolRunner::AppendQuoted(line, value); }

// Quotes are stripped only when both ends are quotes and at least two units exist. For example,
// "\"db\"" gives db, and a lone quote is kept as it is.
CString16 CLVMLauncherShell::StripTagQuotes(const CHAR16* tag)
{
    if (!tag)
        return CString16();
    int length = CString16::GetCount(tag);
    if (length >= 2 && tag[0] == u'"' && tag[length - 1] == u'"')
        return CString16(length - 1, tag + 1, length - 2);
    return CString16(tag);
}

void CLVMLauncherShell::SetToolTimeout(unsigned int milliseconds) { ToolRunner::SetToolTimeout(milliseconds); }

CString16 CLVMLauncherShell::Wrap(const CString16& body, bool sync) { return ToolRunner::Wrap(body, sync); }

unsigned int CLVMLauncherShell::RunCount() { return ToolRunner::RunCount(); }

int CLVMLauncherShell::Run(CString16& line, bool sync) { return ToolRunner::Run(line, sync); }

int CLVMLauncherShell::RunQuery(CString16& line) { return ToolRunner::RunQuery(line); }

// ---- free functions ----

void TransferFileName(const CHAR16* name, CString16& output)
{
    static const CHAR16 szChars[] = u"\\ ?*:'\"|$#<>`;";
    // A null name appends nothing. Output is appended to, never cleared first.
    for (const CHAR16* c = name ? name : u""; *c; ++c) {
        if (CString16::StringChar(szChars, *c))
            output += u'\\';
        output += *c;
    }
}
