// Files the server reads at start (config.ini, the certificate and its key), read whole from a
// regular file only.
#pragma once

#include <string>

// Opening never waits (a FIFO or a device named there would hold the start for ever): 0 with the
// file's bytes, else an error number with why in sWhy (the system's word, or what the path names
// instead of a regular file, or that it is larger than kStartFileLimit).
int ReadStartFile(const char* pPath, std::string& sBytes, std::string& sWhy);

constexpr size_t kStartFileLimit = 16u << 20;
