// The query methods: listings of a real directory through the back end, the virtual path shown in
// the listing, backup-file analysis in two calls, path tests and device numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "AccessObject.h"
#include "FrontEndBodies.h"
#include "MethodCall.h"
#include "QueryMethods.h"
#include "ServerProcess.h"
#include "StorageBackendStub.h"

using namespace frontend;
using namespace methodcall;

namespace {

// The "_11" request as the browser sends it: the stray quote after Reserved included.
std::string EnumPath(const std::string& path, const std::string& handle = "\"0\"", int count = 1000)
{
    std::u16string wide(path.begin(), path.end());
    return "{" + Units(wide, 256) + "," + handle + ",0\"," + std::to_string(count) + ",1700000000000}";
}

_FILE_INFORMATION Entry(const char16_t* name)
{
    _FILE_INFORMATION e;
    e.Attributes = FileSystem::FILE_ATTRIBUTE_READONLY;
    RecordTextSet(e.FileName, 260, name);
    return e;
}

}  // namespace

TEST(QueryMethods, ListingOfADirectoryKeepsItsBatchShape)
{
    char tmpl[] = "/tmp/orbk-list-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    for (const char* name : {"a", "b{c}", "c"})
        std::ofstream(dir + "/" + name) << "x";
    Reply reply = WithLength("_11", EnumPath(dir + "/"));
    orbktest::RemoveTree(dir);
    EXPECT_EQ(reply.Status, "HTTP/1.1 200 OK");
    // ErrorCode, Reserved 0, Reserved2, the handle, 3 filled of 1000 asked.
    size_t handleEnd = reply.Body.find("\",3,1000,[");
    EXPECT_EQ(reply.Body.rfind("{0,0,0,\"", 0), 0u) << reply.Body.substr(0, 60);
    ASSERT_NE(handleEnd, std::string::npos) << reply.Body.substr(0, 80);
    // Every asked entry is in the reply, the unfilled ones zero; a "{" in a name travels as a number.
    std::string zero = "{0,0,{0,0},{0,0},{0,0},";
    size_t zeros = 0;
    for (size_t at = 0; (at = reply.Body.find(zero, at + 1)) != std::string::npos;)
        ++zeros;
    EXPECT_EQ(zeros, 997u);
    EXPECT_NE(reply.Body.find(Units(u"b{c}", 4)), std::string::npos);

    // A request that is no listing request is refused without a listing.
    EXPECT_EQ(WithLength("_11", "{1,2").Body.rfind("{87,", 0), 0u);
}

TEST(QueryMethods, VirtualPathShowsAsADirectoryOnItsWay)
{
    const CHAR16* virtualPath = u"/var/snap/orbk/common";
    struct Case {
        const char16_t* path;
        std::vector<const char16_t*> names;
        UINT asked;
        size_t entries;
        BOOL flag;
        const char16_t* last;
    } cases[] = {
        {u"/", {u"bin", u"etc"}, 1000, 3, 1, u"var"},            // added after the last real entry
        {u"/", {u"bin", u"variable"}, 1000, 2, 1, u"variable"},  // a name that starts with it counts
        {u"/", {u"bin", u"etc"}, 2, 2, 0, u"etc"},               // a full batch gains nothing
        {u"/var", {u"bin"}, 1000, 1, 1, u"bin"},                 // no trailing "/": an empty component
        {u"/usr/", {u"bin"}, 1000, 1000, 0, u"bin"},             // off the way: all asked entries stay
    };
    for (const Case& c : cases) {
        _ENUM_PATH request;
        RecordTextSet(request.Path, 256, c.path);
        _ENUM_PATH::_RETURN reply;
        reply.Entries.assign(c.asked, _FILE_INFORMATION{});
        for (size_t i = 0; i < c.names.size() && i < c.asked; ++i)
            reply.Entries[i] = Entry(c.names[i]);
        reply.CountOfEntries = c.asked;
        reply.CountInEntries = UINT(std::min<size_t>(c.names.size(), c.asked));
        ShowVirtualPath(request, reply, virtualPath);
        EXPECT_EQ(reply.Entries.size(), c.entries) << std::string(c.path, c.path + 1);
        EXPECT_EQ(reply.Reserved2, c.flag);
        size_t last = std::min<size_t>(reply.CountInEntries, reply.Entries.size()) - 1;
        EXPECT_EQ(std::u16string(reply.Entries[last].FileName), c.last);
        // The added entry is a directory by the bit the page reads; the real ones keep theirs.
        bool added = reply.CountInEntries > c.names.size();
        const UINT32 attributes = reply.Entries[last].Attributes;  // a packed member: by value
        EXPECT_EQ(attributes,
                  added ? UINT32(FileSystem::FILE_ATTRIBUTE_READONLY | FileSystem::FILE_ATTRIBUTE_DIRECTORY)
                        : UINT32(FileSystem::FILE_ATTRIBUTE_READONLY));
    }
}

namespace {

// A backup file of one group with two volumes of one segment each.
UINT32 Analysis(_ANALYSIS_CONFIG* request, _LV_STRUCT* descriptor)
{
    if (std::u16string(request->FileName) != u"/backup/vg0.backup")
        return 11;
    CReplyBufferWriter writer(descriptor->Buffer, descriptor->BufferSize >= 14 ? descriptor->BufferSize - 14 : 0);
    _VG_INFO group;
    RecordTextSet(group.Name, u"vg0");
    group.LogicalVolumeCount = 2;
    group.CountOfTagsString = 3;
    writer.Append(&group, sizeof(group));
    writer.AppendZero(6);
    for (int v = 0; v < 2; ++v) {
        _LV_INFO::_VOLUME volume;
        volume.SegmentCount = 1;
        writer.Append(&volume, sizeof(volume));
        _LV_INFO::_SEGMENT segment;
        segment.InstanceCount = UINT16(v + 1);
        writer.Append(&segment, sizeof(segment));
        for (int i = 0; i <= v; ++i) {
            _LV_INFO::_INSTANCE instance;
            instance.ExtentCount = 7;
            writer.Append(&instance, sizeof(instance));
        }
    }
    bool complete = descriptor->Buffer && writer.Complete();
    descriptor->BufferSize = UINT32(writer.Needed() + 14);
    return complete ? 0 : 122;
}

UINT32 Numbers(UINT32* capacity, UINT16* numbers)
{
    EXPECT_EQ(*capacity, 1024u);
    numbers[0] = 1;  // minor 0
    numbers[1] = 254;
    return 0;
}

}  // namespace

TEST(QueryMethods, AnalysisDeviceNumbersPathTestsAndDisks)
{
    _STORAGE_BACKEND backend = stub::Backend();
    backend.AnalysisConfig = Analysis;
    backend.DeviceNumbers = Numbers;
    stub::CScope scope(backend);

    std::string body = WithLength("_17", "{" + Units(u"/backup/vg0.backup", 256) + "}").Body;
    EXPECT_EQ(body.rfind("{0,{0,{", 0), 0u) << body.substr(0, 40);
    // Two volumes; the second segment carries its own two instances only.
    size_t instances = 0;
    for (size_t at = 0; (at = body.find("{0,0,7,0,0,{", at + 1)) != std::string::npos;)
        ++instances;
    EXPECT_EQ(instances, 3u);
    EXPECT_NE(body.find("]}],[]}"), std::string::npos);  // no physical volumes after the volumes
    EXPECT_EQ(WithLength("_17", "{" + Units(u"/etc/passwd", 256) + "}").Body.rfind("{11,{0,", 0), 0u);

    EXPECT_EQ(WithLength("_21", "").Body, "[0,253]");

    // Path tests on the real back end: a directory, a file, the empty path, backslashes.
    g_Backend = g_RealBackend;
    struct {
        std::u16string path;
        const char* reply;
    } paths[] = {{u"/tmp", "{0,2}"}, {u"/etc/hostname", "{0,1}"}, {u"\\tmp", "{0,2}"}, {u"/no/such", "{0,0}"}};
    for (const auto& p : paths)
        EXPECT_EQ(WithLength("_19", "[" + Units(p.path, 256) + "]").Body, p.reply);
    EXPECT_EQ(WithLength("_19", "[]").Body.rfind("{", 0), 0u);
    EXPECT_EQ(WithLength("_19", "[1,2").Body, "{87,0}");

    // No disk asked, no disk filled.
    EXPECT_EQ(WithLength("_22", "{0,0}").Body, "{30,0,0,0,[]}");
}

TEST(QueryMethods, AFolderOfTwoThousandFiveHundredTakesThreeBatches)
{
    char tmpl[] = "/tmp/orbk-list-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    for (int i = 0; i < 2500; ++i)
        std::ofstream(dir + "/f" + std::to_string(i));
    std::string handle = "\"0\"";
    std::vector<std::string> counts;
    for (int batch = 0; batch < 4; ++batch) {
        std::string body = WithLength("_11", EnumPath(dir + "/", handle)).Body;
        // {ErrorCode,0,Reserved2,"HANDLE",filled,asked,[...]}
        size_t open = body.find('"'), close = body.find('"', open + 1);
        ASSERT_NE(close, std::string::npos) << body.substr(0, 60);
        handle = body.substr(open, close - open + 1);
        size_t comma = body.find(',', close + 2);
        counts.push_back(body.substr(close + 2, comma - close - 2));
        if (counts.back() != "1000")
            break;
    }
    orbktest::RemoveTree(dir);
    EXPECT_EQ(counts, (std::vector<std::string>{"1000", "1000", "500"}));
}
