// The disk device behind a partition that the MBR or GPT manager announces, for the managers that
// look into partitions without claiming them.
#pragma once

#include "StorageManager.h"

// The device of the announcing manager's disk, with one reference for the caller; null when the
// origin is neither the MBR nor the GPT manager (known false) or does not answer for the disk
// (known true; the assert record is logged with the source and the line for that manager).
IBlockDevice* QueryOriginDevice(IStorageManager* origin, int disk, const char* source, int mbrLine, int gptLine,
                                bool* known);
