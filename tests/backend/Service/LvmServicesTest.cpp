// The LVM relays: what they refuse before any node is asked, and what a missing node answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "QuillmoorService.h"
#include "../HostFS/HostTempTree.h"

namespace {

class LvmServices : public ::testing::Test {
protected:
    // Checked after every test in this fixture, including one whose assertions stopped it early.
    void TearDown() override { EXPECT_EQ(_0(), 1u); }
};

TEST_F(LvmServices, GroupNamesThatWouldReachAnotherNodeAreRefused)
{
    // The empty name, names with a slash, and dot components must each get 87 from all three calls
    // below.
    for (const char* name : {"a/b", "/", "..", ".", "", "../StorageCenter/LVMManager"}) {
        CString16 text = Wide(name);
        _VG_INFO info;
        // The 0xA5 fill marks the reply record so the check after the call can see whether a
        // refusal wrote into it.
        std::memset(static_cast<void*>(&info), 0xA5, sizeof(info));
        // Zeroing the buffer keeps a terminating zero after the copied text in all 124 units.
        CHAR16 buffer[124] = {};
        RecordTextSet(buffer, 124, text);
        EXPECT_EQ(_4(buffer, &info), 87u) << name;
        EXPECT_EQ(reinterpret_cast<UINT8*>(&info)[0], 0xA5);

        _ENUM_VG_VOLUME request;
        RecordTextSet(request.Name, text);
        _ENUM_VG_VOLUME::_PV_RETURN volumes;
        PrepareReply(request, volumes, 4);
        EXPECT_EQ(_5(&request, &volumes), 87u) << name;
        _LV_STRUCT buffer7;
        // A preset count of 7 shows that the refusal leaves the reply's count as it was.
        buffer7.CountOfEntry = 7;
        EXPECT_EQ(_7(&request, &buffer7), 87u) << name;
        EXPECT_EQ(buffer7.CountOfEntry, 7);
    }
    // A name filling its whole record has no end: refused too.
    _ENUM_VG_VOLUME request;
    // With every unit of Name set to 'a', the record holds no terminating zero.
    for (CHAR16& unit : request.Name.Chars)
        unit = u'a';
    _LV_STRUCT reply;
    EXPECT_EQ(_7(&request, &reply), 87u);
}

TEST_F(LvmServices, UnknownGroupsAnswerNotFoundAndLeaveTheReplyAlone)
{
    CHAR16 name[124] = {};
    RecordTextSet(name, 124, u"orbk-no-such-group");
    _VG_INFO info;
    std::memset(static_cast<void*>(&info), 0xA5, sizeof(info));
    EXPECT_EQ(_4(name, &info), 2u);
    // Offset 100 is a byte well inside the record, so the check covers more than the reply's
    // start.
    EXPECT_EQ(reinterpret_cast<UINT8*>(&info)[100], 0xA5);

    _ENUM_VG_VOLUME request;
    RecordTextSet(request.Name, u"orbk-no-such-group");
    _LV_STRUCT reply;
    reply.CountOfEntry = 3;
    EXPECT_EQ(_7(&request, &reply), 2u);
    EXPECT_EQ(reply.CountOfEntry, 3) << "cleared only when the node opened";
}

TEST_F(LvmServices, MissingRecordsAndTheUnsupportedServiceAnswerAtOnce)
{
    // Both a null request and a request without a reply get 50 here, while the other services
    // below answer 87 for a missing record.
    EXPECT_EQ(_10(nullptr, nullptr), 50u);
    _QUERY_LDM_VOL_NAME ldm;
    EXPECT_EQ(_10(&ldm, nullptr), 50u);
    _CREATE_PV pv;
    EXPECT_EQ(_100(&pv, nullptr), 87u);
    _CREATE_VG vg;
    EXPECT_EQ(_102(&vg, nullptr), 87u);
    _CREATE_LV lv;
    EXPECT_EQ(_106(&lv, nullptr), 87u);
    EXPECT_EQ(_3(nullptr, nullptr), 87u);
    EXPECT_EQ(_101(nullptr), 87u);
    EXPECT_EQ(_17(nullptr, nullptr), 87u);
}

TEST_F(LvmServices, BackupFilesThatCannotBeReadOrAreTooLargeAreRefusedBeforeTheManager)
{
    HostTempTree tree;
    _ANALYSIS_CONFIG request;
    // This path names a file the tree never created, so the answer is 2.
    RecordTextSet(request.FileName, 256, Wide(tree / "missing.backup"));
    _LV_STRUCT reply;
    EXPECT_EQ(_17(&request, &reply), 2u);

    // LVM metadata is far smaller than 64 MiB.
    std::string large = tree.File("large.backup");
    // The new size is one byte past 64 MiB: (64 << 20) + 1 = 67108865 bytes.
    ASSERT_EQ(truncate(large.c_str(), (64ll << 20) + 1), 0);
    RecordTextSet(request.FileName, 256, Wide(large));
    EXPECT_EQ(_17(&request, &reply), 8u);

    // A path filling the whole record ends at its last unit.
    for (CHAR16& unit : request.FileName)
        unit = u'a';
    // The all-'a' path names no existing file, so it gets the same 2 as the missing backup.
    EXPECT_EQ(_17(&request, &reply), 2u);
}

}  // namespace
