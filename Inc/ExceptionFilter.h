// The back-end's own crash filter: always resume at the guarded section's resume point.
// Kept apart from ExceptionService.h so that programs with a filter of the same name can
// include the service header.
#pragma once

#include <signal.h>

#include "Types.h"

extern "C" ORBK_API INT32 ExceptionFilter(int iSignal, siginfo_t* pInfo, void* pContext);
