/*
 * Keeps one process-wide registry of command handlers and routes a command line through it by its
 * first word. A handler built without a parent registers itself and leaves the registry when
 * destroyed; one built with a parent joins that parent's list, and the parent forwards the
 * remaining words with DispatchToSubHandlers. Both lists sit behind spin locks that do not nest,
 * so the listing comes in a locking and an already-locked form. The rest builds the start-up
 * banner and turns a result into an exit status.
 */
#include "ConsoleTemplate.h"

#include <cstdio>
#include <cstring>

#include "Utility.h"

namespace {

// The first handler of the list whose command word is the word (whole word, case-sensitive).
CConsoleTemplate* FindHandler(const std::vector<CConsoleTemplate*>& handlers, const char* pWord)
{
    // A linear scan in insertion order, so of two handlers with the same word the one inserted
    // first always wins.
    for (CConsoleTemplate* handler : handlers)
        if (strcmp(handler->QueryCommand(), pWord) == 0)
            return handler;
    return nullptr;
}

}  // namespace

CConsoleTemplate::CConsoleTemplate(CConsoleTemplate* pParent)
{
    if (pParent) {
        // Only top-level handlers set m_bRegistered, so only they take themselves out of the
        // registry on destruction.
        pParent->InsertConsoleHandler(this);
    } else {
        ::InsertConsoleHandler(this);
        m_bRegistered = true;
    }
}

CConsoleTemplate::~CConsoleTemplate()
{
    if (m_bRegistered)
        GetConsoleCenter()->RemoveConsoleHandler(this);
}

void CConsoleTemplate::InsertConsoleHandler(CConsoleTemplate* pHandler)
{
    m_Lock.Acquire();
    m_Handlers.push_back(pHandler);
    m_Lock.Release();
}

UINT32 CConsoleTemplate::DispatchToSubHandlers(char** ppWords, int iCount, void* pContext)
{
    if (iCount <= 0 || !ppWords || !ppWords[0])
        return ORBK_ERR_NOT_FOUND;
    m_Lock.Acquire();
    // The lock stays held while the sub-handler runs, and it gets the words after the matched one:
    // a "user" handler given "add x" passes just "x", count 1, to its "add" sub-handler.
    if (CConsoleTemplate* handler = FindHandler(m_Handlers, ppWords[0])) {
        UINT32 result = handler->HandleCommand(ppWords + 1, iCount - 1, pContext);
        m_Lock.Release();
        return result;
    }
    printf("  unknown command %s.\n", ppWords[0]);
    ShowHelp();
    m_Lock.Release();
    return ORBK_ERR_NOT_FOUND;
}

CConsoleCenter::~CConsoleCenter()
{
    // Each handler is told to stop before the list is dropped; none is deleted, as the list does
    // not own them.
    m_Lock.Acquire();
    for (CConsoleTemplate* handler : m_Handlers)
        handler->Stop();
    m_Handlers.clear();
    m_Lock.Release();
}

void CConsoleCenter::InsertConsoleHandler(CConsoleTemplate* pHandler)
{
    m_Lock.Acquire();
    m_Handlers.push_back(pHandler);
    m_Lock.Release();
}

void CConsoleCenter::RemoveConsoleHandler(CConsoleTemplate* pHandler)
{
    m_Lock.Acquire();
    for (size_t i = 0; i < m_Handlers.size(); ++i) {
        if (m_Handlers[i] == pHandler) {
            m_Handlers.erase(m_Handlers.begin() + long(i));
            break;
        }
    }
    m_Lock.Release();
}

UINT32 CConsoleCenter::HandleCommand(char** ppWords, int iCount)
{
    if (iCount <= 0 || !ppWords || !ppWords[0])
        return ORBK_ERR_NOT_FOUND;
    m_Lock.Acquire();
    // The center's lock stays held while the handler runs, so a handler must not call
    // ShowHandlerList or any other locking member of the center.
    if (CConsoleTemplate* handler = FindHandler(m_Handlers, ppWords[0])) {
        UINT32 result = handler->HandleCommand(ppWords + 1, iCount - 1, nullptr);
        m_Lock.Release();
        return result;
    }
    // The held-lock variant is needed here because m_Lock is already taken and would spin forever
    // if taken again.
    ShowHandlersHeld();
    m_Lock.Release();
    return ORBK_ERR_NOT_FOUND;
}

const CHAR16* CConsoleCenter::GetInitializeInformation()
{
    return m_InitializeInformation.m_pData ? m_InitializeInformation.m_pData : u"";
}

void CConsoleCenter::SetInitializeInformation(const char* pText) { m_InitializeInformation = pText ? pText : ""; }

void CConsoleCenter::ShowHandlerList()
{
    m_Lock.Acquire();
    ShowHandlersHeld();
    m_Lock.Release();
}

void CConsoleCenter::ShowHandlersHeld()
{
    for (CConsoleTemplate* handler : m_Handlers) {
        handler->ShowFunction();
        handler->ShowHelp();
    }
}

CConsoleCenter* GetConsoleCenter()
{
    // A function-local static is built on first use, so handlers constructed as statics in other
    // files can register before this file's own statics exist.
    static CConsoleCenter s_Center;
    return &s_Center;
}

void InsertConsoleHandler(CConsoleTemplate* pHandler) { GetConsoleCenter()->InsertConsoleHandler(pHandler); }

UINT32 HandleCommand(char** ppWords, int iCount) { return GetConsoleCenter()->HandleCommand(ppWords, iCount); }

void SetInitializeInformation(const char* pText) { GetConsoleCenter()->SetInitializeInformation(pText); }

const CHAR16* GetInitializeInformation() { return GetConsoleCenter()->GetInitializeInformation(); }

UINT32 ConsoleInitialize(CConsoleCenter* pCenter)
{
    char roman[16] = {};
    GetRomanNumber(5, sizeof(roman), roman);
    char banner[512];
    snprintf(banner, sizeof(banner), "Dravik Orbisk %s configure console %s mod%d step %d\n\n", "Remote", roman, 6,
             1363);
    pCenter->SetInitializeInformation(banner);
    return 0;
}

UINT32 ConsoleNoParameter(CConsoleCenter* /*pCenter*/)
{
    puts("Run orbkconsole -help for help");
    return 0;
}

int ConsoleExitStatus(UINT32 uResult)
{
    // Example: 0x105 gives 5, while 0x100 has a low byte of 0 and becomes 255.
    int status = int(uResult & 0xFF);
    // A failure whose code is a multiple of 256 must not read as success.
    return (uResult != 0 && status == 0) ? 255 : status;
}
