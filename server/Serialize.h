// The text codec under its customary name: the value codecs, the record framework and every record
// codec of the service interface and of the server's own replies.
#pragma once

#include "Serializer2.h"
#include "Serializer2Record.h"
#include "Serializer2Records.h"
#include "Serializer2SharedRecords.h"
