// Every record codec of the service interface and of the server's own replies.
#pragma once

#include "Serializer2DiskRecords.h"
#include "Serializer2LvmQueries.h"
#include "Serializer2LvmRequests.h"
#include "Serializer2LvmViews.h"
#include "Serializer2MemberForms.h"
#include "Serializer2PageData.h"
