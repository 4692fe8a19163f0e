/*
 * Lists the real services in the header's field order; g_Backend starts as a copy that tests may
 * overwrite.
 */
#include "StorageBackend.h"

const _STORAGE_BACKEND g_RealBackend = {
    _0,  _1,   _2,   _3,   _4,   _5,   _6,   _7,   _11,  _12,  _13,  _14,  _16,  _17,  _18,  _19,  _20,  _21,
    _23, _100, _101, _102, _103, _104, _105, _106, _107, _108, _109, _110, _111, _112, _113, _114, _116,
};

_STORAGE_BACKEND g_Backend = g_RealBackend;
