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

// Fills the configuration members of the record from "<WorkPath>/config.ini": 0; the model's
// error when the file cannot be read (8 when it can neither be opened nor created); 1168 when
// "port", "session-period" or "backup" (or its section) is missing. Lists are appended to.
// 11 when an address pattern of "enable" or "refuse" cannot be read (ConfigProblem names it; the
// rest of the file is read all the same).
UINT32 LoadConfig(_HTTP_SERVER_CONFIG* pConfig);
// What made the last LoadConfig answer 11, naming the line; empty otherwise.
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
