// Start-up of orbkserver: banner, paths, log, configuration, browser launcher and the listener loop.
#pragma once

#include <string>

#include "Thread.h"
#include "Types.h"

// Starts the browser start script next to the program, once, when a graphical session exists.
class CBrowserLauncher : public CThread {
public:
    void SetPort(UINT32 uPort) { m_uPort = uPort; }
    UINT32 ThreadRoutine(void* pParameter) override;

private:
    UINT32 m_uPort = 0;
};

// The answer a TLS listener gives a client that speaks plain HTTP; the link is built by the
// page's script from the browser's own location, as an element, never pasted into markup.
void BuildPlainHttpAnswer(UINT16 uPort, std::string& sHeader, std::string& sBody);

// The whole of main: answers 0, or 1 when config.ini cannot be loaded or HTTPS is on with a
// certificate or key that cannot be used (nothing is served).
int ServerMain(int argc, char** argv);
