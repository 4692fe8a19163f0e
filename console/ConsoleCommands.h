// The console's five commands: port, password, refused and accepted address patterns, help.
#pragma once

#include "AddressPattern.h"
#include "ConsoleTemplate.h"

// "config.ini": the file the editing commands change (under "config_path" when that word is given).
extern CString16 g_sConfigFile;

class CChangePort : public CConsoleTemplate {
public:
    UINT32 HandleCommand(char** ppWords, int iCount, void* pContext) override;
    void ShowFunction() override;
    const char* QueryCommand() override { return "-chgport"; }
    void ShowHelp() override;
};

class CHelpInfo : public CConsoleTemplate {
public:
    UINT32 HandleCommand(char** ppWords, int iCount, void* pContext) override;
    void ShowFunction() override;
    const char* QueryCommand() override { return "-help"; }
    void ShowHelp() override;
};

class CChangePassword : public CConsoleTemplate {
public:
    UINT32 HandleCommand(char** ppWords, int iCount, void* pContext) override;
    void ShowFunction() override;
    const char* QueryCommand() override { return "-chgpass"; }
    void ShowHelp() override;
};

// -refuse and -accept: one algorithm over the "refuse" and "enable" sections.
class CAddressListCommand : public CConsoleTemplate {
public:
    struct _LIST {
        const char* Command;    // command word
        const _ADDRESS_SECTION* Section;  // the section, and how it is inserted when missing
        const char* Word;       // list word in messages
        const char* Help;       // help line
    };
    explicit CAddressListCommand(const _LIST& list) : m_List(list) {}
    UINT32 HandleCommand(char** ppWords, int iCount, void* pContext) override;
    void ShowFunction() override;
    const char* QueryCommand() override { return m_List.Command; }
    void ShowHelp() override;

private:
    const _LIST& m_List;
};

class CRefuse : public CAddressListCommand {
public:
    CRefuse();
};

class CAccept : public CAddressListCommand {
public:
    CAccept();
};
