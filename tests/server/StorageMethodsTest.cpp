// The sixteen storage methods against a recording back end: what each decodes and hands on, the
// backup settings put in by the server, the reply shapes, bodies in either framing, and bodies that
// are empty, cut or too long (refused before the back end sees them).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../Inc/LogCapture.h"
#include "FrontEndBodies.h"
#include "MethodCall.h"
#include "ServiceList.h"
#include "StorageBackendStub.h"
#include "StorageMethods.h"
#include "ToolMessage.h"

using namespace frontend;
using namespace methodcall;

namespace {

const std::u16string kPv = u"aB3dEf-1234-5678-9abc-DEFG-hijk-LMNopq";
const std::u16string kVg = u"Qq1wEr-tyui-opas-dfgh-jklz-xcvb-nmQWER";

struct Case {
    const char* Method;
    std::string Body;
    int Number;
    const char* ReplyStart;  // how a successful reply begins
};

std::vector<Case> Cases()
{
    return {
        {"_100", CreatePV(1, 2, false), 100, "{0,{115,116,117,98,45,105,100,0,"},
        {"_101", DestroyPV(1, 2, kPv), 101, "0"},
        {"_102", CreateVG(u"vg0", kPv), 102, "{0,{115,116,117,98,"},
        {"_103", DeleteVG(kVg), 103, "0"},
        {"_104", ChangePV(kVg, kPv), 104, "0"},
        {"_105", ChangePV(kVg, kPv), 105, "0"},
        {"_106", CreateLV(u"vg0", u"lv0", 8388608), 106, "{0,{115,116,117,98,"},
        {"_107", DeleteLV(u"vg0", u"lv0"), 107, "0"},
        {"_108", ModifyPV(1, 2), 108, "{0,{9,"},
        {"_109", ModifyLV(u"vg0", u"lv0"), 109, "0"},
        {"_110", ModifyVG(kVg), 110, "0"},
        {"_111", BackupVG(0, u"vg0", u"/srv/vg0.backup"), 111, "0"},
        {"_112", RenameVG(u"vg0", u"data"), 112, "0"},
        {"_113", RenameLV(u"vg0", u"lv0", u"lv1"), 113, "0"},
        {"_114", Format(u"echo y|mkfs.ext4", u"/dev/vg0/lv0"), 114, "{0,7,0,1,0}"},
        {"_116", TaskProgress(7), 116, "{0,7,0,1,100}"},
    };
}

bool IsCodeReply(const char* method)
{
    std::string m = method;
    return m != "_100" && m != "_102" && m != "_106" && m != "_108" && m != "_114" && m != "_116";
}

// The text units of the configured backup folder with its zero, as the record writes them.
std::string BackupFolderText()
{
    std::string text = "[";
    const CString16& folder = g_Config.BackupPath;
    for (int i = 0; i < folder.Count(); ++i)
        text += std::to_string(unsigned(folder[i])) + ",";
    return text + "0]";
}

class StorageMethods : public ::testing::Test {
protected:
    stub::CScope m_Stub;
    CString16 m_OldPath;
    BOOL m_bOldBackup = 0;
    void SetUp() override
    {
        m_OldPath = g_Config.BackupPath;
        m_bOldBackup = g_Config.Backup.load();
        g_Config.BackupPath = u"/var/lib/orbk/backup";
    }
    void TearDown() override
    {
        g_Config.BackupPath = m_OldPath;
        g_Config.Backup = m_bOldBackup;
    }
};

}  // namespace

TEST_F(StorageMethods, EachMethodHandsItsRecordToItsServiceInEitherFraming)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.Method);
        stub::s_Calls.clear();
        Reply sized = WithLength(c.Method, c.Body);
        Reply chunked = Chunked(c.Method, c.Body);
        EXPECT_EQ(sized.Status, "HTTP/1.1 200 OK");
        EXPECT_TRUE(sized.Json);
        EXPECT_EQ(sized.Body.rfind(c.ReplyStart, 0), 0u) << sized.Body;
        EXPECT_EQ(chunked.Body, sized.Body);
        ASSERT_EQ(stub::s_Calls.size(), 2u);
        EXPECT_EQ(stub::s_Calls[0].Number, c.Number);
        EXPECT_EQ(stub::s_Calls[1].Request, stub::s_Calls[0].Request);
    }
}

TEST_F(StorageMethods, BackupSettingsComeFromTheServerNotTheBrowser)
{
    // The browser asks for a backup into a folder of its choice; the switch is off.
    g_Config.Backup = 0;
    std::string chosen = "{" + Id(kVg) + ",[" + Id(kPv) + ",],[],1," + List(u"/etc") + "}";
    WithLength("_105", chosen);
    ASSERT_EQ(stub::s_Calls.size(), 1u);
    std::string expected = "{" + Id(kVg) + ",[" + Id(kPv) + "],0," + BackupFolderText() + ",0}";
    EXPECT_EQ(stub::s_Calls[0].Request, expected);

    // Switch on: every starred method gets 1 and exactly the folder.
    g_Config.Backup = 1;
    for (const Case& c : Cases()) {
        stub::s_Calls.clear();
        WithLength(c.Method, c.Body);
        ASSERT_EQ(stub::s_Calls.size(), 1u) << c.Method;
        const std::string& sent = stub::s_Calls[0].Request;
        bool starred = c.Number >= 102 && c.Number <= 113 && c.Number != 103 && c.Number != 111;
        // The group's sequence number the page showed follows the folder (after a resize's shown size),
        // except where no group is there yet; then the ids of the volume and the group the page
        // showed, where the request names them.
        const std::string noId = ",{" + Units(u"", 39) + "}";
        const int ids = c.Number == 106 || c.Number == 108                                         ? 2
                        : c.Number == 107 || c.Number == 109 || c.Number == 112 || c.Number == 113 ? 1
                                                                                                   : 0;
        std::string tail = ",1," + BackupFolderText() + (c.Number == 109 ? ",0,0" : c.Number == 102 ? "" : ",0");
        for (int i = 0; i < ids; ++i)
            tail += noId;
        tail += "}";
        bool filled = sent.size() >= tail.size() && sent.compare(sent.size() - tail.size(), tail.size(), tail) == 0;
        EXPECT_EQ(filled, starred) << c.Method << " " << sent;
    }
    // A restore stays a restore whatever the switch says.
    stub::s_Calls.clear();
    WithLength("_111", BackupVG(0, u"vg0", u"/srv/vg0.backup"));
    EXPECT_EQ(stub::s_Calls.at(0).Request.rfind("{0,", 0), 0u);
}

// Each refusal logs a plain line saying what was wrong with the body.
TEST_F(StorageMethods, BodiesThatAreEmptyCutOrTooLongNeverReachTheBackEndAndAreLogged)
{
    const std::string huge = "{" + std::string(kStorageBodyLimit, ' ') + "}";
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.Method);
        std::string cut = c.Body.substr(0, c.Body.size() / 2);
        const std::string refused = std::string("Request ") + c.Method + " refused: ";
        const std::string form = refused + "its body does not read as the method's record; nothing is run.";
        const std::string whole = refused + "its body did not arrive whole";
        const std::string longer = refused + "its body is longer than the 1048576 bytes the method takes";
        const struct {
            std::function<Reply()> Send;
            std::string Line;
        } sent[] = {
            {[&] { return WithLength(c.Method, ""); }, form},
            // The peer closes before the announced length has come.
            {[&] { return Call(c.Method, "Content-Length: " + std::to_string(c.Body.size()) + "\r\n", {cut}); }, whole},
            {[&] { return Chunked(c.Method, cut); }, form},
            {[&] { return Call(c.Method, "Transfer-Encoding: chunked\r\n", {"40\r\n" + c.Body.substr(0, 10)}); },
             whole},
            {[&] { return WithLength(c.Method, huge); }, longer},
            {[&] { return Chunked(c.Method, huge); }, longer},
        };
        for (const auto& s : sent) {
            SCOPED_TRACE(s.Line);
            LogCapture log;
            log.Open();
            const Reply r = s.Send();
            EXPECT_EQ(r.Status, "HTTP/1.1 200 OK");
            if (IsCodeReply(c.Method))
                EXPECT_EQ(r.Body, "87");
            else
                EXPECT_EQ(r.Body.rfind("{87,", 0), 0u) << r.Body;
            const std::u16string logged = log.Text();
            EXPECT_NE(logged.find(LogCapture::Wide(s.Line)), std::u16string::npos)
                << std::string(logged.begin(), logged.end());
        }
        EXPECT_TRUE(stub::s_Calls.empty());
    }

    // A restore whose list of volumes does not read says so.
    LogCapture log;
    log.Open();
    std::string body = Shown(BackupVG(0, u"vg0", u"/srv/vg0.backup"), 3);
    body.insert(body.size() - 1, ",[{" + Id(kPv) + ",4x}]");
    EXPECT_EQ(WithLength("_111", body).Body, "87");
    EXPECT_TRUE(stub::s_Calls.empty());
    const std::u16string logged = log.Text();
    EXPECT_NE(logged.find(u"Request _111 refused: the restore's list of the volumes the page showed is not a list of "
                          u"{id,bytes} entries as the page writes them; nothing is run."),
              std::u16string::npos)
        << std::string(logged.begin(), logged.end());
}

TEST_F(StorageMethods, FailuresOfTheBackEndTravelInTheReply)
{
    stub::s_uAnswer = 5;
    EXPECT_EQ(WithLength("_101", DestroyPV(0, 0, kPv)).Body, "5");
    EXPECT_EQ(WithLength("_100", CreatePV(0, 0, true)).Body.rfind("{5,{", 0), 0u);
    EXPECT_EQ(WithLength("_108", ModifyPV(0, 0)).Body.rfind("{5,{", 0), 0u);
    EXPECT_EQ(WithLength("_116", TaskProgress(3)).Body, "{5,3,0,1,100}");
}

// The last line of the tool that refused travels as a header of that failed reply alone; the reply's
// text keeps its shape.
TEST_F(StorageMethods, ARefusingToolsLastLineTravelsAsAHeaderOfThatReplyOnly)
{
    _STORAGE_BACKEND backend = stub::Backend();
    backend.DestroyPV = [](_DESTROY_PV*) -> UINT32 {
        KeepToolMessage(u"  WARNING: first line\n  Device /dev/sd\u00e9: \"vg\" 50% full, 2 extents needed.\n\n");
        return stub::s_uAnswer;
    };
    stub::CScope scope(backend);
    auto carried = [](const Reply& reply) {
        std::string out;
        for (const std::string& h : reply.Headers)
            if (h.rfind("Tool-Message:", 0) == 0)
                out += h;
        return out;
    };
    stub::s_uAnswer = 87;
    Reply failed = WithLength("_101", DestroyPV(0, 0, kPv));
    EXPECT_EQ(failed.Body, "87");
    EXPECT_EQ(carried(failed), "Tool-Message:Device%20%2Fdev%2Fsd%C3%A9%3A%20%22vg%22%2050%25%20full%2C%202%20extents%20needed.\r\n");
    // A call that succeeds, and one whose body never reaches the back end, carry nothing, though
    // the thread still holds the earlier line.
    stub::s_uAnswer = 0;
    EXPECT_EQ(carried(WithLength("_101", DestroyPV(0, 0, kPv))), "");
    EXPECT_EQ(carried(WithLength("_107", "{")), "");
}

TEST_F(StorageMethods, FormatRunsOnlyTheFrontEndsOwnCommand)
{
    struct {
        std::u16string command, volume;
        bool allowed;
    } cases[] = {
        {u"echo y|mkfs.ext4", u"/dev/vg0/lv0", true},
        {u"echo y|mkfs.ntfs -f", u"/dev/vg_1/lv.data-2", true},
        {u"echo y|mkfs.ntfs", u"/dev/vg0/lv0", false},
        {u"echo y|mkfs.ext4 -f", u"/dev/vg0/lv0", false},
        {u"echo y|mkfs.btrfs", u"/dev/vg0/lv0", false},  // not on this host
        {u"echo y|mkfs.ext4;touch /tmp/x", u"/dev/vg0/lv0", false},
        {u"echo y|mkfs.ext4", u"/dev/vg0/lv0;touch /tmp/x", false},
        {u"echo y|mkfs.ext4", u"/dev/vg0/$(reboot)", false},
        {u"echo y|mkfs.ext4", u"/dev/vg0/../sda", false},
        {u"echo y|mkfs.ext4", u"/dev/vg0/-lv", false},
        {u"echo y|mkfs.ext4", u"/dev/sda", false},
        {u"echo y|mkfs.ext4", u"/dev/vg0/lv0 /dev/sda", false},
        {u"rm -rf /", u"/dev/vg0/lv0", false},
        {u"", u"", false},
    };
    for (const auto& c : cases) {
        stub::s_Calls.clear();
        Reply r = WithLength("_114", Format(c.command, c.volume));
        EXPECT_EQ(stub::s_Calls.size(), c.allowed ? 1u : 0u) << std::string(c.command.begin(), c.command.end());
        if (!c.allowed) {
            EXPECT_EQ(r.Body, "{87,0,0,0,0}");
        }
    }
    // A unit after the terminating zero is no front-end text either.
    std::string trailing =
        "{[101,99,104,111,32,121,124,109,107,102,115,46,101,120,116,52,0,59]," + List(u"/dev/vg0/lv0") + ",[]}";
    stub::s_Calls.clear();
    EXPECT_EQ(WithLength("_114", trailing).Body, "{87,0,0,0,0}");
    EXPECT_TRUE(stub::s_Calls.empty());
}

TEST_F(StorageMethods, ListsLongerThanAThousandElementsAreRefused)
{
    std::string ids, units;
    for (int i = 0; i < 1001; ++i) {
        ids += Id(kPv) + ",";
        units += "116,";
    }
    WithLength("_105", "{" + Id(kVg) + ",[" + ids + "],[],1,[]}");
    WithLength("_107", "{" + Name(u"vg0") + "," + Name(u"lv0") + ",[],1,[" + units + "0]}");
    EXPECT_TRUE(stub::s_Calls.empty());
    // A thousand is still a list.
    ids.clear();
    for (int i = 0; i < 1000; ++i)
        ids += Id(kPv) + ",";
    EXPECT_EQ(WithLength("_105", "{" + Id(kVg) + ",[" + ids + "],[],1,[]}").Body, "0");
}
