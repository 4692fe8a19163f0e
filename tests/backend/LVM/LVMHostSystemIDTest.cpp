// This host's system id as lvm2's configuration gives it, read without a tool: lvmlocal.conf over
// lvm.conf, each source lvm2 follows, and a file changed since the last reading read again. lvm2
// itself, run on the same files, says what the id is and which groups it changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LVM/LVMGroupMarks.h"
#include "LVM/LVMHostSystemID.h"
#include "LvmSandbox.h"
#include "../Launcher/LauncherTestSupport.h"

using namespace LVM_META;

namespace {

std::string Narrow(const CString16& text) { return text.Empty() ? std::string() : text.ToUTF8String(); }

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

class HostSystemID : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string skip = LvmSandbox::SkipReason();
        if (!skip.empty())
            GTEST_SKIP() << skip;
        m_Box = std::make_unique<LvmSandbox>();
        m_Dir = m_Box->SystemDir();
        m_Environment = std::make_unique<LauncherTest::ScopedEnvironment>("LVM_SYSTEM_DIR", m_Dir);
    }
    void TearDown() override
    {
        m_Environment.reset();
        m_Box.reset();
    }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(m_Dir + "/" + name, std::ios::trunc) << text;
    }
    // The id lvm2 gives this host from the same files ("" for none).
    std::string Lvm2Own() const
    {
        const LvmSandbox::Result r = m_Box->Lvm({"systemid"});
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t at = r.out.find("system ID:");
        EXPECT_NE(at, std::string::npos) << r.out;
        return at == std::string::npos ? std::string() : Trim(r.out.substr(at + 10));
    }
    // The reader and lvm2 give this host the same id, and it is `own`.
    void ExpectOwn(const std::string& own) const
    {
        EXPECT_EQ(Narrow(ReadHostSystemIDs().Own), own);
        EXPECT_EQ(Lvm2Own(), own);
    }
    std::unique_ptr<LvmSandbox> m_Box;
    std::string m_Dir;
    std::unique_ptr<LauncherTest::ScopedEnvironment> m_Environment;
};

std::string Source(const std::string& source, const std::string& more = std::string())
{
    return "global {\n system_id_source = \"" + source + "\"\n" + more + "}\n";
}

TEST_F(HostSystemID, EachSourceGivesTheIdLvm2Takes)
{
    // Ids that come from files of the test's own.
    Write("idfile", "# written by hand\n\n  localhost\n!!!\nhost-f # this one\nsecond\n");
    Write("machine-id", "0123abcd\n");
    const std::string local = Source("lvmlocal");
    const struct {
        const char* name;
        std::string lvm, local;
        // Whether lvm2 gives the host an id; the reader must give the same one.
        bool hasId;
        // False for a source the reader does not follow: it judges no group by it.
        bool known;
        std::vector<std::string> extra;
    } cases[] = {
        {"no files", "", "", false, true, {}},
        {"source none", Source("none"), "local {\n system_id = \"a\"\n}\n", false, true, {}},
        {"lvmlocal, with extra ids",
         "# comment\n" + local,
         "local {\n system_id = \"host-1\"\n extra_system_ids = [ \"old1\", \"old 2\", \"\" ]\n}\n",
         true,
         true,
         {"old1", "old 2"}},
        {"lvmlocal.conf's source over lvm.conf's",
         Source("none"),
         local + "local {\n system_id = \"h\"\n}\n",
         true,
         true,
         {}},
        {"characters lvm2 drops", local, "local {\n system_id = \"__my host!\"\n}\n", true, true, {}},
        {"an id of 140 characters",
         local,
         "local {\n system_id = \"" + std::string(140, 'x') + "\"\n}\n",
         true,
         true,
         {}},
        {"localhost", local, "local {\n system_id = \"localhost\"\n}\n", false, true, {}},
        {"an id beginning localhost", local, "local {\n system_id = \"localhost.x\"\n}\n", false, true, {}},
        {"uname", Source("uname"), "", true, true, {}},
        {"uname, in capitals", Source("UNAME"), "", true, true, {}},
        {"machineid", Source("machineid"), "", true, true, {}},
        {"machine-id under another etc", Source("machine-id", " etc = \"" + m_Dir + "\"\n"), "", true, true, {}},
        {"file: its first line of an id",
         Source("file", " system_id_file = \"" + m_Dir + "/idfile\"\n"),
         "",
         true,
         true,
         {}},
        {"file: none named", Source("file"), "", false, true, {}},
        {"a source not followed", Source("appmachineid"), "", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_Dir + "/lvm.conf");
        std::filesystem::remove(m_Dir + "/lvmlocal.conf");
        if (!c.lvm.empty())
            Write("lvm.conf", c.lvm);
        if (!c.local.empty())
            Write("lvmlocal.conf", c.local);
        const HostSystemIDs ids = ReadHostSystemIDs();
        const std::string lvm2 = Lvm2Own();
        EXPECT_EQ(!lvm2.empty(), c.hasId) << lvm2;
        EXPECT_EQ(ids.Known, c.known);
        if (c.known) {
            EXPECT_EQ(Narrow(ids.Own), lvm2);
        }
        std::vector<std::string> extra;
        for (const CString16& id : ids.Extra)
            extra.push_back(Narrow(id));
        EXPECT_EQ(extra, c.extra);
    }
}

// The page data's round asks for every group; either file written since is read again, whatever
// its size.
TEST_F(HostSystemID, AFileWrittenSinceIsReadAgain)
{
    Write("lvm.conf", Source("lvmlocal"));
    Write("lvmlocal.conf", "local {\n system_id = \"one\"\n}\n");
    ExpectOwn("one");
    ExpectOwn("one");
    Write("lvmlocal.conf", "local {\n system_id = \"two\"\n}\n");
    ExpectOwn("two");
    Write("lvm.conf", Source("none"));
    ExpectOwn("");
    Write("lvm.conf", Source("lvmlocal"));
    ExpectOwn("two");
    std::filesystem::remove(m_Dir + "/lvmlocal.conf");
    ExpectOwn("");
}

// A group is marked as another host's where lvm2 here refuses to change it, and only there; a
// source the reader does not follow marks none, so this host's own group is never marked.
TEST_F(HostSystemID, AGroupIsMarkedAnotherHostsWhereLvm2RefusesIt)
{
    const std::string disk = m_Box->NewLoop(16ull << 20);
    const std::string host = "local {\n system_id = \"new\"\n";
    const struct {
        const char* name;
        std::string local;
        // The group's id given at its making; none: the one lvm2 gives this host.
        const char* group;
        bool foreign;
    } cases[] = {
        {"made here, id by uname", Source("uname"), nullptr, false},
        {"made here, id by a source not followed", Source("appmachineid"), nullptr, false},
        {"an extra id of this host", Source("lvmlocal") + host + " extra_system_ids = [ \"old\" ]\n}\n", "old", false},
        {"another host's", Source("lvmlocal") + host + "}\n", "old", true},
        {"an extra id lvm2 takes only as written", Source("lvmlocal") + host + " extra_system_ids = [ \"o ld\" ]\n}\n",
         "old", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("lvmlocal.conf", c.local);
        ASSERT_EQ(LvmSandbox::RunTool({"wipefs", "-a", disk}).status, 0);
        std::vector<std::string> create = {"vgcreate", "-y", "-s", "1m", "gsys", disk};
        if (c.group) {
            create.push_back("--systemid");
            create.push_back(c.group);
        }
        const LvmSandbox::Result made = m_Box->Lvm(create);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string id = Trim(m_Box->Lvm({"vgs", "--foreign", "--noheadings", "-o", "vg_systemid", "gsys"}).out);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(m_Box->Lvm({"vgchange", "--addtag", "t", "gsys"}).status != 0, c.foreign) << "lvm2, group " << id;
        _LVM_CONFIGURATION configuration;
        configuration.VolumeGroup.SystemID = CString16(id.c_str());
        EXPECT_EQ((GroupMarks(configuration) & VG_HEALTH_FOREIGN) != 0, c.foreign) << "group " << id;
    }
}

}  // namespace
