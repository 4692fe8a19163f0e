// Unpacking of the _7 and _17 reply buffers into the server's aggregates. Every entry, tag area and
// count is checked against the bytes that remain before anything is read or allocated.
#include "ServiceInterface.h"

namespace {

// Appends a tag area of `units` UTF-16 units.
bool ReadTags(CReplyBufferReader& reader, int units, std::vector<CHAR16>& tags)
{
    if (units < 0 || !reader.Has(size_t(units) * sizeof(CHAR16))) {
        return false;
    }
    size_t start = tags.size();
    tags.resize(start + size_t(units));
    return reader.Read(tags.data() + start, size_t(units) * sizeof(CHAR16));
}

// One volume with its segments and instances; the tag area follows the volume record in _17 buffers.
bool ReadVolume(CReplyBufferReader& reader, bool withTags, _LV_TOTAL& out)
{
    _LV_INFO& info = out.Volume;
    if (!reader.Read(&info.BaseInfo, sizeof(info.BaseInfo))) {
        return false;
    }
    if (withTags && !ReadTags(reader, info.BaseInfo.CountOfTagsString, out.Tags)) {
        return false;
    }
    size_t segments = info.BaseInfo.SegmentCount;
    if (segments > reader.Remaining() / sizeof(_LV_INFO::_SEGMENT)) {
        return false;
    }
    info.Segments.resize(segments);
    for (auto& segment : info.Segments) {
        if (!reader.Read(&segment.Info, sizeof(segment.Info))) {
            return false;
        }
        size_t instances = segment.Info.InstanceCount;
        if (instances > reader.Remaining() / sizeof(_LV_INFO::_INSTANCE)) {
            return false;
        }
        // Instances are packed records, so the vector's storage has the buffer's layout.
        segment.Instances.resize(instances);
        if (!reader.Read(segment.Instances.data(), instances * sizeof(_LV_INFO::_INSTANCE))) {
            return false;
        }
    }
    return true;
}

UINT32 ReadVolumes(CReplyBufferReader& reader, size_t count, bool withTags, std::vector<_LV_TOTAL>& volumes)
{
    for (size_t i = 0; i < count; ++i) {
        _LV_TOTAL volume;
        if (!ReadVolume(reader, withTags, volume)) {
            return ORBK_ERR_BAD_FORMAT;
        }
        volumes.push_back(std::move(volume));
    }
    return ORBK_OK;
}

}  // namespace

UINT32 ReadLogicalVolumeBuffer(const UINT8* data, size_t size, UINT16 count, std::vector<_LV_TOTAL>& volumes)
{
    CReplyBufferReader reader(data, size);
    return ReadVolumes(reader, count, false, volumes);
}

UINT32 ReadVolumeGroupBuffer(const UINT8* data, size_t size, _VG_TOTAL& group)
{
    CReplyBufferReader reader(data, size);
    if (!reader.Read(&group.Info, sizeof(group.Info)) || !ReadTags(reader, group.Info.CountOfTagsString, group.Tags)) {
        return ORBK_ERR_BAD_FORMAT;
    }
    size_t pvs = group.Info.PhysicalVolumeCount;
    for (size_t i = 0; i < pvs; ++i) {
        _PV_TOTAL pv;
        if (!reader.Read(&pv.Info, sizeof(pv.Info)) || !ReadTags(reader, pv.Info.CountOfTagsString, pv.Tags)) {
            return ORBK_ERR_BAD_FORMAT;
        }
        group.PVs.push_back(std::move(pv));
    }
    return ReadVolumes(reader, group.Info.LogicalVolumeCount, true, group.LVs);
}

UINT32 ReadAnalysisReply(const std::vector<UINT8>& reply, _VG_TOTAL& group)
{
    _LV_STRUCT descriptor;
    if (reply.size() < sizeof(descriptor)) {
        return ORBK_ERR_BAD_FORMAT;
    }
    std::memcpy(&descriptor, reply.data(), sizeof(descriptor));
    size_t end = descriptor.BufferSize < reply.size() ? descriptor.BufferSize : reply.size();
    if (end < sizeof(descriptor)) {
        return ORBK_ERR_BAD_FORMAT;
    }
    return ReadVolumeGroupBuffer(reply.data() + sizeof(descriptor), end - sizeof(descriptor), group);
}
