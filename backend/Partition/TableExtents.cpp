// Overlaps across every table of a disk.
#include "TableExtents.h"

#include <algorithm>
#include <numeric>

namespace TableExtents {

std::vector<bool> SharedSectors(const std::vector<Extent>& extents)
{
    std::vector<bool> shared(extents.size(), false);
    std::vector<size_t> order;
    for (size_t i = 0; i < extents.size(); ++i) {
        if (extents[i].Last >= extents[i].First)
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return extents[a].First < extents[b].First; });
    // In start order, an extent meets only those that start before its end.
    for (size_t i = 0; i < order.size(); ++i) {
        const Extent& earlier = extents[order[i]];
        for (size_t j = i + 1; j < order.size() && extents[order[j]].First <= earlier.Last; ++j) {
            if (earlier.Entry)
                shared[order[i]] = true;
            if (extents[order[j]].Entry)
                shared[order[j]] = true;
        }
    }
    return shared;
}

}  // namespace TableExtents
