// Loading config.ini into g_Config.
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include "INI.h"
#include "PreHeader.h"

// Guards the configuration's address lists, attached devices, users and language: the router and
// the page data read them (shared) while the settings methods change them (exclusive).
extern std::shared_mutex g_ConfigLock;

// Fills the configuration members of the record from "<WorkPath>/config.ini": 0; 2 when the file
// does not exist (it is not made); an error number when it cannot be read or is not a regular
// file (opening it never waits), 11 when it is not UTF-16LE text; 1168 when "port", "session-period" or "backup" (or its section) is missing, or
// "certfile" or "keyfile" while [https] enable=1; 11 for such a file name that does not stand
// between double quotes or is empty, for a port outside 1 to 65535, for a [language] charset that
// is not a word PageWordAllowed takes, or when an address pattern of "enable" or "refuse" cannot
// be read (the rest of the file is read all the same). Lists are appended to.
UINT32 LoadConfig(_HTTP_SERVER_CONFIG* pConfig);
// Why the last LoadConfig failed, naming the file and, where one is to blame, its line; empty
// after a load that succeeded.
const std::string& ConfigProblem();

// First value of a single-valued key in the first section of that name: 0, or 1168.
UINT32 GetConfig(CINI* pConfig, const char* pSection, const char* pName, CString16& sValue, CString16& sComment,
                 CString16& sSource);

// The update server is a setting: section "update", keys "host" (empty or missing: no update
// check and no DNS query), "port" (default 443) and "resolvers" (comma-separated IPv4 addresses
// of fallback DNS servers). LoadConfig fills ServerPath and ServerPort and these resolvers.
extern std::vector<CString16> g_UpdateResolvers;

// "<WorkPath>/config.ini" as UTF-16 and as narrow (UTF-8) text.
CString16 ConfigFilePath(const _HTTP_SERVER_CONFIG* pConfig);
