// The metadata commits this thread's tool runs made, as lvm2 writes them: one per run that writes
// the group, none for one that only activates, and the runs whose number lvm2 does not promise.
// The launcher adds each run's; the check before a later tool of a request and the manager's
// reading after a run compare the counts before and after to tell their own change from one made
// around it.
#pragma once

namespace ToolCommits {

struct Counts {
    unsigned int Known = 0;
    unsigned int Unknown = 0;
};

Counts Now();

// A run that succeeded wrote count commits (unknown: a number lvm2 does not promise).
void Add(unsigned int count, bool unknown = false);

}  // namespace ToolCommits
