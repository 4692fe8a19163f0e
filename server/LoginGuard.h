// Failed logins per client address: each one is logged, and after a few in a row the address
// waits a growing time before its next login is even tried. A success clears the address.
#pragma once

#include <string>

#include "Types.h"

// Failures in a row an address may have before it must wait.
constexpr UINT32 kLoginFreeFailures = 5;

// Milliseconds the address must still wait before a login may be tried; 0 when it may now.
long long LoginWaitLeft(UINT32 uAddress);
// Records a failed login of the name from the address, and logs it (never the password).
void LoginFailed(UINT32 uAddress, const std::string& sName);
void LoginSucceeded(UINT32 uAddress);
// Forgets every address (tests).
void ResetLoginGuard();

// The client address of a connection (network order), 0 when it has none.
UINT32 PeerAddress(int iSocket);
