// The writers of the settings in config.ini: each opens the file afresh, edits one entry in its
// model and writes the model back, so every other line stays as it was. They change the file only;
// the settings methods change the running configuration once the file holds the change.
//
// Every writer answers 0, the model's error when the file cannot be read or written, 11 when the
// section or entry to edit is missing or the edit fails (nothing is then written), 87 for a
// method it does not know, or kConfigBusy. The read-modify-write runs under the lock the console
// shares.
#pragma once

#include "String16.h"
#include "Types.h"

// Edit methods of the list writers.
enum : int { kListModify = 0, kListAppend = 1, kListDelete = 2 };

// How long a writer waits for config.ini while another program (the console) holds it, and its
// answer when the wait runs out: the code the front end shows as an object used by another.
constexpr int kConfigLockWaitMilliseconds = 5000;
constexpr UINT32 kConfigBusy = ORBK_ERR_ACCESS_DENIED;

UINT32 ChangePort(UINT16 uPort, const CString16& sWorkPath);
UINT32 ChangeBackupSetting(BOOL bSetting, const CString16& sWorkPath);
// The "password" of the first "user" section whose "name" is the account (exact text).
UINT32 ChangePassword(const CHAR16* pAccount, const CHAR16* pPassword, const CString16& sWorkPath);
// Section "refuse" (iList nonzero) or "enable", inserted when missing; iIndex counts the section's
// "ip" lines. Modify and delete change the line only while it still holds pCurrent, the value the
// caller's list has at iIndex (another program may have edited the file since it was read), else
// 11. A method other than the three rewrites the file unchanged.
UINT32 UpdateIP(const CString16& sIP, int iList, int iIndex, int iMethod, const CHAR16* pWorkPath,
                const CHAR16* pCurrent);
// "language"/"charset", the section and the key inserted when missing.
UINT32 ChangeLanguage(const char* pLanguage, const CString16& sWorkPath);
// Section "attached_devices" (inserted when missing); iIndex counts its "entry" lines, and pCurrent
// is checked as for UpdateIP.
UINT32 UpdateAttachDevice(const CString16& sDeviceName, int iIndex, int iMethod, const CHAR16* pWorkPath,
                          const CHAR16* pCurrent);
