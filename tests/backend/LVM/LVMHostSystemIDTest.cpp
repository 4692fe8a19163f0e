// This host's system id as lvm2's configuration gives it, read without a tool: lvmlocal.conf over
// lvm.conf, each source lvm2 follows, and a file changed since the last reading read again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LVM/LVMHostSystemID.h"
#include "../Launcher/LauncherTestSupport.h"

using namespace LVM_META;

namespace {

std::string Narrow(const CString16& text) { return text.Empty() ? std::string() : text.ToUTF8String(); }

class HostSystemID : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/orbk-sysid-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_Dir = folder;
        m_Environment = std::make_unique<LauncherTest::ScopedEnvironment>("LVM_SYSTEM_DIR", m_Dir);
    }
    void TearDown() override
    {
        m_Environment.reset();
        std::filesystem::remove_all(m_Dir);
    }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(m_Dir + "/" + name, std::ios::trunc) << text;
    }
    std::string m_Dir;
    std::unique_ptr<LauncherTest::ScopedEnvironment> m_Environment;
};

TEST_F(HostSystemID, EachSourceGivesTheIdLvm2Takes)
{
    const struct {
        const char* name;
        std::string lvm, local;
        bool known;
        std::string own;
        std::vector<std::string> extra;
    } cases[] = {
        {"no files", "", "", true, "", {}},
        {"source none",
         "global {\n system_id_source = \"none\"\n}\n",
         "local {\n system_id = \"a\"\n}\n",
         true,
         "",
         {}},
        {"lvmlocal, with extra ids",
         "# comment\nglobal {\n system_id_source = \"lvmlocal\"\n}\n",
         "local {\n system_id = \"host-1\"\n extra_system_ids = [ \"old1\", \"old2\" ]\n}\n",
         true,
         "host-1",
         {"old1", "old2"}},
        {"lvmlocal.conf's source over lvm.conf's",
         "global {\n system_id_source = \"none\"\n}\n",
         "global {\n system_id_source = \"lvmlocal\"\n}\nlocal {\n system_id = \"h\"\n}\n",
         true,
         "h",
         {}},
        {"characters lvm2 drops",
         "global {\n system_id_source = \"lvmlocal\"\n}\n",
         "local {\n system_id = \"__my host!\"\n}\n",
         true,
         "myhost",
         {}},
        {"an id beginning localhost",
         "global {\n system_id_source = \"lvmlocal\"\n}\n",
         "local {\n system_id = \"localhost.x\"\n}\n",
         true,
         "",
         {}},
        {"a source not followed", "global {\n system_id_source = \"appmachineid\"\n}\n", "", false, "", {}},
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
        EXPECT_EQ(ids.Known, c.known);
        EXPECT_EQ(Narrow(ids.Own), c.own);
        std::vector<std::string> extra;
        for (const CString16& id : ids.Extra)
            extra.push_back(Narrow(id));
        EXPECT_EQ(extra, c.extra);
    }
}

// The page data's round asks for every group; a file written since is read again, whatever its size.
TEST_F(HostSystemID, AFileWrittenSinceIsReadAgain)
{
    Write("lvm.conf", "global {\n system_id_source = \"lvmlocal\"\n}\n");
    Write("lvmlocal.conf", "local {\n system_id = \"one\"\n}\n");
    EXPECT_EQ(Narrow(ReadHostSystemIDs().Own), "one");
    EXPECT_EQ(Narrow(ReadHostSystemIDs().Own), "one");
    Write("lvmlocal.conf", "local {\n system_id = \"two\"\n}\n");
    EXPECT_EQ(Narrow(ReadHostSystemIDs().Own), "two");
    std::filesystem::remove(m_Dir + "/lvmlocal.conf");
    EXPECT_EQ(Narrow(ReadHostSystemIDs().Own), "");
}

}  // namespace
