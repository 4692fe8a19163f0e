// Whether a logical volume is active in the running system: its device link "/dev/VG/LV".
// The names come from metadata, so they never reach a shell: the link is looked at in-process
// and names outside LVM's name characters are refused.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "LVMLogicalVolume.h"
#include "LVMModelLog.h"
#include "LVMText.h"

namespace LVM_META {

namespace {

// LVM's name characters; no leading '-', not "." or "..".
bool IsLvmName(const CHAR16* name)
{
    if (name == nullptr || name[0] == 0 || name[0] == u'-')
        return false;
    int length = 0;
    for (; name[length] != 0; ++length) {
        CHAR16 c = name[length];
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
                  c == u'_' || c == u'.' || c == u'-';
        if (!ok || length >= 127)
            return false;
    }
    if (length == 1 && name[0] == u'.')
        return false;
    if (length == 2 && name[0] == u'.' && name[1] == u'.')
        return false;
    return true;
}

}  // namespace

int _LVM_LOGICAL_VOLUME::CheckSystemActive(const CHAR16* groupName, const CHAR16* volumeName)
{
    if (!IsLvmName(groupName) || !IsLvmName(volumeName))
        return 0;
    CString16 path(u"/dev/");
    path += groupName;
    path += u"/";
    path += volumeName;
    char* narrow = nullptr;
    size_t length = 0;
    TextToUTF8(path.m_pData, path.Count(), &narrow, &length);
    if (narrow == nullptr)
        return 0;
    struct stat info;
    int answer = 0;
    if (lstat(narrow, &info) == 0 && S_ISLNK(info.st_mode)) {
        std::vector<char> target(4096 + 1, 0);
        ssize_t n = readlink(narrow, target.data(), target.size() - 1);
        if (n >= 0) {
            target[static_cast<size_t>(n)] = 0;
            CString16 name;
            if (TextFromUTF8(name, target.data(), static_cast<size_t>(n)) == 0) {
                // The text after "|" of an "ls -l" line: the link's target with its line end.
                name += u"\n";
                DMDeviceName = name;
                CString16 line;
                line.Format(u"%s/%s activated.\r\n", groupName, volumeName);
                LogInfo(0, line);
                answer = 1;
            }
        }
    }
    std::free(narrow);
    return answer;
}

}  // namespace LVM_META
