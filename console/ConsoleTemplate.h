// The console's command registry and the base of its command handlers.
#pragma once

#include <vector>

#include "Lock.h"
#include "String16.h"
#include "Types.h"

// One command: its word, usage line, help line and the work it does.
class CConsoleTemplate {
public:
    // A handler without a parent enters the registry; with one, the parent's own list.
    explicit CConsoleTemplate(CConsoleTemplate* pParent = nullptr);
    virtual ~CConsoleTemplate();
    CConsoleTemplate(const CConsoleTemplate&) = delete;
    CConsoleTemplate& operator=(const CConsoleTemplate&) = delete;

    virtual void InsertConsoleHandler(CConsoleTemplate* pHandler);
    // Words after the command word, their count and a context (null from the registry).
    virtual UINT32 HandleCommand(char** ppWords, int iCount, void* pContext) = 0;
    virtual void ShowFunction() = 0;
    virtual const char* QueryCommand() = 0;
    virtual void ShowHelp() = 0;
    virtual void Stop() {}

protected:
    // Dispatch to a sub-handler by the first word; for handlers that hold sub-handlers.
    UINT32 DispatchToSubHandlers(char** ppWords, int iCount, void* pContext);

    CSpinLock m_Lock;
    std::vector<CConsoleTemplate*> m_Handlers;  // not owned
    bool m_bRegistered = false;                 // entered the registry (no parent)
};

class CConsoleCenter {
public:
    CConsoleCenter() = default;
    virtual ~CConsoleCenter();
    CConsoleCenter(const CConsoleCenter&) = delete;
    CConsoleCenter& operator=(const CConsoleCenter&) = delete;

    virtual void InsertConsoleHandler(CConsoleTemplate* pHandler);
    virtual UINT32 HandleCommand(char** ppWords, int iCount);
    virtual const CHAR16* GetInitializeInformation();
    virtual void SetInitializeInformation(const char* pText);
    virtual void ShowHandlerList();

    // A handler that is destroyed leaves the registry first, so nothing calls it afterwards.
    void RemoveConsoleHandler(CConsoleTemplate* pHandler);

private:
    // The listing, with m_Lock already held (the lock does not nest).
    void ShowHandlersHeld();

    CSpinLock m_Lock;
    std::vector<CConsoleTemplate*> m_Handlers;  // registration order; not owned
    CString16 m_InitializeInformation;
};

CConsoleCenter* GetConsoleCenter();
void InsertConsoleHandler(CConsoleTemplate* pHandler);
UINT32 HandleCommand(char** ppWords, int iCount);
void SetInitializeInformation(const char* pText);
const CHAR16* GetInitializeInformation();
// Builds the banner into the registry: 0.
UINT32 ConsoleInitialize(CConsoleCenter* pCenter);
// The hint for a run without words: 0.
UINT32 ConsoleNoParameter(CConsoleCenter* pCenter);
// The process exit status of a command's result: its low 8 bits, but never 0 for a failure.
int ConsoleExitStatus(UINT32 uResult);
