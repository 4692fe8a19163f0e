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

// A login's claim on one of the few password hashes that may run at once: about one a core, and
// one an address. A login that gets none is answered at once with a wait, costing no hash, so a
// burst of guesses cannot take every core and connection thread.
class CLoginHashSlot {
public:
    explicit CLoginHashSlot(UINT32 uAddress);
    ~CLoginHashSlot();
    CLoginHashSlot(const CLoginHashSlot&) = delete;
    CLoginHashSlot& operator=(const CLoginHashSlot&) = delete;
    bool Held() const { return m_bHeld; }

private:
    UINT32 m_uAddress;
    bool m_bHeld = false;
};

// Hashes that may run at once.
unsigned LoginHashLimit();
// Seconds a login refused for want of a slot is told to wait.
constexpr long long kLoginBusySeconds = 1;

// The client address of a connection (network order), 0 when it has none.
UINT32 PeerAddress(int iSocket);
