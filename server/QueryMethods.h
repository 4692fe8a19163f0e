// The query methods "_11", "_17", "_19", "_21" and "_22": they read the machine's state and change
// nothing.
#pragma once

#include "HttpParse.h"
#include "PreHeader.h"

ORBK_DECLARE_DISPATCHER(EnumPathDispatcher)
ORBK_DECLARE_DISPATCHER(AnalysisConfigDispatcher)
ORBK_DECLARE_DISPATCHER(PathExistDispatcher)
ORBK_DECLARE_DISPATCHER(DeviceNumberDispatcher)
ORBK_DECLARE_DISPATCHER(EnumDiskDispatcher)

// The virtual-path step of "_11": the next component of the packaging scenario's data directory
// shows as a directory while the listed directory lies on the way to it.
void ShowVirtualPath(const _ENUM_PATH& request, _ENUM_PATH::_RETURN& reply, const CHAR16* pVirtualPath);

// The largest "_17" analysis buffer the server accepts from the back end.
constexpr UINT32 kMaxAnalysisBytes = 64u << 20;
