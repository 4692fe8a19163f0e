// The metadata commits of this thread's tool runs.
#include "Launcher/ToolCommits.h"

namespace ToolCommits {

namespace {
// Per thread: a request's tools all run on the thread that took the request.
thread_local Counts t_Counts;
}  // namespace

Counts Now() { return t_Counts; }

void Add(unsigned int count, bool unknown)
{
    if (unknown)
        ++t_Counts.Unknown;
    else
        t_Counts.Known += count;
}

}  // namespace ToolCommits
