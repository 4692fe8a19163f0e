// Manager operations not built yet: each answers 50 (not supported) and changes nothing. Each body
// leaves this file when its operation lands.
#include "LVMManager.h"

UINT32 CLVMManagerRAW::DeviceCommand(UINT32, void*, UINT32, void*, INT32&) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::AnalysisConfigFile(const char*, int, void*, int) { return ORBK_ERR_NOT_SUPPORTED; }
