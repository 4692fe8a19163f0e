// ShownPlace: the place a Create PV page showed, found among the disks as the back end holds them
// right now. The page names it by indices, which a later listing of the disks gives to whatever
// lies there then; the tool may run only on the place the page showed, found by its disk's name and
// size and the entry's start and size.
#pragma once

#include "ServiceInterface.h"
#include "Types.h"

namespace ShownPlace {

// 0 with the disk's number and (unless whole) the partition record that are the shown place now;
// otherwise 87 with the reason logged and kept (what changed, and to reload the page), or 87 alone
// for a place no page writes.
UINT32 Find(const _SHOWN_PLACE& shown, bool whole, int& disk, _PART_INFO& record);

}  // namespace ShownPlace
