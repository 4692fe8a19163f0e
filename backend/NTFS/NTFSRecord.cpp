// NTFS records: the update-sequence fix-up, attribute headers and the run-list decoder.
#include "NTFS/NTFSReader.h"
#include "ByteOrder.h"

using ByteOrder::LE16;
using ByteOrder::LE32;
using ByteOrder::LE64;

namespace NTFS {

const CHAR16 g_NoName[] = u"";
const CHAR16 g_Directory[] = u"$I30";
const CHAR16 sMFTName[] = u"/$MFT";
const CHAR16 g_SecureData[] = u"$SDS";
const CHAR16 g_SecureHash[] = u"$SDH";
const CHAR16 g_SecureIndex[] = u"$SII";
const CHAR16 g_BadClus[] = u"$Bad";
const CHAR16 g_Object[] = u"$O";
const CHAR16 g_Quota[] = u"$Q";

// Restores each 512-byte sector's last two bytes from the update-sequence array at the offset
// stored at byte 4, after checking they still hold the sequence number kept at the array's start.
// For size 1024 there are two sectors: bytes 510 and 1022 must equal the number, and are replaced
// by the array's entries at usa+2 and usa+4. Returns 1 on success and 0 on any check failing.
int Fixup(UINT8* record, UINT32 size)
{
    if (size < 8)
        return 0;
    UINT32 usa = LE16(record + 4);
    // Only whole 512-byte sectors are checked, so 1024 gives 2 and 1000 gives 1.
    UINT32 sectors = size >> 9;
    if (usa >= size)
        return 0;
    // The saved array must lie inside the record, after the number it repeats.
    if (static_cast<UINT64>(usa) + 2 + 2ull * sectors > size)
        return 0;
    UINT16 number = LE16(record + usa);
    for (UINT32 i = 0; i < sectors; ++i) {
        UINT8* tail = record + i * 512 + 510;
        if (LE16(tail) != number)
            return 0;
        tail[0] = record[usa + 2 + 2 * i];
        tail[1] = record[usa + 3 + 2 * i];
    }
    return 1;
}

// These accessors read the attribute header in place. Byte 8 is zero for resident attributes. Byte
// 9 is the name length in UTF-16 units, and the name's offset is at 0x0A.
UINT32 CATTRIBUTE::Type() const { return LE32(Bytes); }
bool CATTRIBUTE::IsResident() const { return Bytes[8] == 0; }
UINT32 CATTRIBUTE::NameLength() const { return Bytes[9]; }
const UINT8* CATTRIBUTE::Name() const { return Bytes + LE16(Bytes + 0x0A); }
UINT32 CATTRIBUTE::ValueLength() const { return IsResident() ? LE32(Bytes + 0x10) : 0; }

const UINT8* CATTRIBUTE::GetDataInstance() const
{
    // A resident attribute's value starts at the offset at 0x14. A non-resident one's run list
    // starts at the offset at 0x20.
    return IsResident() ? Bytes + LE16(Bytes + 0x14) : Bytes + LE16(Bytes + 0x20);
}

UINT64 CATTRIBUTE::GetDataSize() const { return IsResident() ? LE32(Bytes + 0x10) : LE64(Bytes + 0x30); }

// Resident attributes report a range of 0 to 0. Non-resident ones read their first and last VCN
// from 0x10 and 0x18. Either output may be null to skip it.
void CATTRIBUTE::GetVCNRange(UINT64* lowest, UINT64* highest) const
{
    if (lowest)
        *lowest = IsResident() ? 0 : LE64(Bytes + 0x10);
    if (highest)
        *highest = IsResident() ? 0 : LE64(Bytes + 0x18);
}

// Compares code unit by code unit, so case matters, and the length must match exactly.
bool CATTRIBUTE::MatchName(const CString16& name) const
{
    UINT32 count = NameLength();
    if (static_cast<UINT32>(name.Count()) != count)
        return false;
    const UINT8* units = Name();
    for (UINT32 i = 0; i < count; ++i)
        if (LE16(units + 2 * i) != static_cast<UINT16>(name[i]))
            return false;
    return true;
}

// Fills attribute only when the whole header, name and resident value, or the 0x40-byte
// non-resident header and run-list offset, fit between offset and end. The length is read as
// signed, so a huge value turns negative and fails the 0x18 minimum. The 64-bit sum keeps the
// resident value check from wrapping.
bool CheckAttribute(const UINT8* record, UINT32 offset, UINT32 end, CATTRIBUTE* attribute)
{
    if (offset > end || end - offset < 0x18)
        return false;
    const UINT8* a = record + offset;
    INT32 length = static_cast<INT32>(LE32(a + 4));
    if (length < 0x18 || length % 8 || static_cast<UINT32>(length) > end - offset)
        return false;
    UINT32 size = static_cast<UINT32>(length);
    if (a[9] && LE16(a + 0x0A) + 2u * a[9] > size)
        return false;
    if (a[8] == 0) {
        if (static_cast<UINT64>(LE16(a + 0x14)) + LE32(a + 0x10) > size)
            return false;
    } else if (size < 0x40 || LE16(a + 0x20) > size) {
        return false;
    }
    attribute->Bytes = a;
    attribute->Length = size;
    return true;
}

// Returns 0 and copies the index-th attribute, counting from zero, that matches both type and
// name. index 1 therefore skips the first match and returns the second. The walk starts at the
// offset at 0x14 and stops with ORBK_ERR_NOT_FOUND at ATTR_END or the end. It gives
// ORBK_ERR_BAD_FORMAT at the first header that fails CheckAttribute.
UINT32 FindAttributeInRecord(const UINT8* record, UINT32 size, UINT32 type, const CString16& name, UINT32 index,
                             CATTRIBUTE* attribute)
{
    if (size < 0x20)
        return ORBK_ERR_BAD_FORMAT;
    // The walk ends at the smaller of the record's allocated size and the bytes held.
    UINT32 end = LE32(record + 0x1C);
    if (end > size)
        end = size;
    UINT32 offset = LE16(record + 0x14);
    while (offset <= end && end - offset >= 4) {
        if (LE32(record + offset) == ATTR_END)
            return ORBK_ERR_NOT_FOUND;
        CATTRIBUTE found;
        if (!CheckAttribute(record, offset, end, &found))
            return ORBK_ERR_BAD_FORMAT;
        if (found.Type() == type && found.MatchName(name)) {
            if (index == 0) {
                *attribute = found;
                return 0;
            }
            --index;
        }
        // CheckAttribute guarantees a length of at least 0x18, so the walk always advances.
        offset += found.Length;
    }
    return ORBK_ERR_NOT_FOUND;
}

// The header's low nibble is the width of the length field and the high nibble the width of the
// offset field, both little-endian and sign-extended. Header 0x21 followed by 18 34 56 gives
// length 0x18, offset 0x5634 and step 4. A one-byte offset of 0xF0 decodes as -16.
bool DecodeRun(const UINT8* bytes, UINT32 available, INT64* length, INT64* offset, UINT32* step)
{
    if (!available)
        return false;
    UINT32 l = bytes[0] & 0x0F;
    UINT32 o = bytes[0] >> 4;
    // Each nibble is at most 15, so this sum cannot overflow.
    if (1 + l + o > available)
        return false;
    auto field = [](const UINT8* p, UINT32 width) -> INT64 {
        // Reading stops at 8 bytes, while step still counts the full width given in the header.
        if (width > 8)
            width = 8;
        if (!width)
            return 0;
        UINT64 value = 0;
        for (UINT32 i = 0; i < width; ++i)
            value |= static_cast<UINT64>(p[i]) << (8 * i);
        if (width < 8 && (p[width - 1] & 0x80))
            value |= ~0ull << (8 * width);
        return static_cast<INT64>(value);
    };
    *length = field(bytes + 1, l);
    *offset = field(bytes + 1 + l, o);
    *step = 1 + l + o;
    return true;
}

CDataStream::~CDataStream()
{
    // One extent at a time: a chain of thousands of extents must not recurse as deep.
    CDataStream* next = Next;
    Next = nullptr;
    while (next) {
        CDataStream* after = next->Next;
        next->Next = nullptr;
        delete next;
        next = after;
    }
}

// Decodes a non-resident attribute's run list into a new stream that the caller owns. On any
// failure it returns null with result left at ORBK_ERR_BAD_FORMAT. Each run's offset is relative
// to the previous run's LCN, so offsets 100 then -30 place runs at LCN 100 and 70.
CDataStream* CDataStream::FromAttribute(const CATTRIBUTE& attribute, UINT32* result)
{
    *result = ORBK_ERR_BAD_FORMAT;
    if (attribute.IsResident())
        return nullptr;
    UINT64 lowest = 0, highest = 0;
    attribute.GetVCNRange(&lowest, &highest);
    // An empty extent has highest = lowest - 1.
    if (static_cast<INT64>(lowest) < 0 || static_cast<INT64>(highest) < static_cast<INT64>(lowest) - 1)
        return nullptr;
    std::unique_ptr<CDataStream> stream(new CDataStream);
    stream->StartVCN = lowest;
    stream->ClusterCount = highest - lowest + 1;

    const UINT8* list = attribute.GetDataInstance();
    // CheckAttribute has ensured the run-list offset lies within Length, so this cannot wrap.
    UINT32 available = attribute.Length - LE16(attribute.Bytes + 0x20);
    UINT32 at = 0;
    INT64 lcn = 0;
    UINT64 total = 0;
    // The list ends at a zero header byte or at the end of the attribute.
    while (at < available && list[at] != 0) {
        INT64 length = 0, offset = 0;
        UINT32 step = 0;
        if (!DecodeRun(list + at, available - at, &length, &offset, &step))
            return nullptr;
        // A run with no offset field is sparse. It leaves lcn where it was and is stored with that
        // value.
        bool sparse = (list[at] >> 4) == 0;
        // A run of no clusters or fewer, or one that leaves the volume's first cluster behind.
        if (length <= 0)
            return nullptr;
        if (!sparse) {
            if ((offset > 0 && lcn > INT64_MAX - offset) || lcn + offset < 0)
                return nullptr;
            lcn += offset;
        }
        total += static_cast<UINT64>(length);
        if (total < static_cast<UINT64>(length))
            return nullptr;
        stream->Runs.push_back({static_cast<UINT64>(lcn), static_cast<UINT64>(length), sparse});
        at += step;
    }
    *result = 0;
    return stream.release();
}

// Finds the extent whose VCN range holds vcn, then subtracts run lengths until one covers it. For
// runs of 4 and 10 clusters, a relative VCN of 6 lands in run 1 at cluster 2, with 8 clusters
// remaining. A returned block is allocated here and must be given back through ReleaseBlock. It
// does not own the stream it points to.
UINT32 QueryBlock(CDataStream* stream, UINT64 vcn, CDataBlock** block)
{
    *block = nullptr;
    while (stream && !(stream->StartVCN <= vcn && vcn - stream->StartVCN < stream->ClusterCount))
        stream = stream->Next;
    if (!stream)
        return DriverDevice::ERR_PAST_END;
    UINT64 c = vcn - stream->StartVCN;
    for (size_t i = 0; i < stream->Runs.size(); ++i) {
        const _DATA_PAIR_Q& run = stream->Runs[i];
        if (c < run.Length) {
            CDataBlock* made = new CDataBlock;
            made->LCN = run.LCN + c;
            made->Remaining = run.Length - c;
            made->Run = i;
            made->Stream = stream;
            made->Sparse = run.Sparse;
            *block = made;
            return 0;
        }
        c -= run.Length;
    }
    // The range covers the VCN but the runs do not.
    return DriverDevice::ERR_PAST_END;
}

void ReleaseBlock(CDataBlock* block) { delete block; }

}  // namespace NTFS
