// Host file devices: opening and creating, reads and writes at the access pointer, sizes, modes,
// UTF-8 paths and a write that runs out of room.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FileDevice.h"
#include "LogCapture.h"

namespace {

// Each test gets a fresh directory from mkdtemp, which TearDown removes with rm -rf, so files from
// one test never meet another.
class FileDeviceFixture : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/orbk-filedev-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so dir holds the real name afterwards.
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_Dir = dir;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + m_Dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    std::string Narrow(const std::string& name) const { return m_Dir + "/" + name; }
    std::u16string Wide(const std::string& name) const
    {
        std::string path = Narrow(name);
        // This widens char by char, which keeps the text intact only for ASCII. The mkdtemp
        // template keeps the directory ASCII, and callers append any non-ASCII names already in
        // UTF-16.
        return std::u16string(path.begin(), path.end());
    }

    std::string m_Dir;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // It reads the whole file in binary mode into one string, so it can be compared byte for byte
    // with what was written.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs in a child process: the limit and the ignored signal stay there.
void WriteUnderSizeLimit(const std::string& target)
{
    // With SIGXFSZ ignored, going past the size limit makes the write fail instead of killing the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    // Under a 1000-byte limit, a 4096-byte write gets 1000 bytes through, and the next write,
    // which continues it, is refused.
    limit.rlim_cur = limit.rlim_max = 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::u16string path(target.begin(), target.end());
    IFileDevice* device = CreateFileDevice(path.c_str(), 0xC0000000u, 3, 1);
    if (!device)
        _exit(2);
    char buffer[4096] = {0};
    unsigned int done = 0;
    unsigned int result = device->Write(buffer, sizeof(buffer), &done);
    // The exit code tells the parent what happened: 0 when Write reports 0xFFFFFFFF with done at
    // 1000, 2 when no device was created, and 3 for any other outcome.
    _exit(result == 0xFFFFFFFFu && done == 1000 ? 0 : 3);
}

}  // namespace

using FileDeviceTest = FileDeviceFixture;

TEST_F(FileDeviceTest, CreateFlagDecidesForMissingFiles)
{
    std::u16string path = Wide("new.bin");
    // With the last argument 0, a missing file is neither created nor opened, and the call returns
    // null.
    EXPECT_EQ(CreateFileDevice(path.c_str(), FILE_ACCESS_READ, 3, 0), nullptr);
    struct stat info;
    EXPECT_NE(stat(Narrow("new.bin").c_str(), &info), 0);

    std::unique_ptr<IFileDevice> device(CreateFileDevice(path.c_str(), 0xC0000000u, 3, 1));
    ASSERT_NE(device, nullptr);
    EXPECT_GT(device->GetDeviceHandle(), 0);
    ASSERT_EQ(stat(Narrow("new.bin").c_str(), &info), 0);
    // The test expects a newly created file to have permission bits 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A null path yields null even when the last argument is 1.
    EXPECT_EQ(CreateFileDevice(nullptr, 0, 0, 1), nullptr);
}

TEST_F(FileDeviceTest, ExistingFileIsOpenedWithoutShortening)
{
    {
        std::ofstream out(Narrow("keep.txt"), std::ios::binary);
        out << "0123456789";
    }
    chmod(Narrow("keep.txt").c_str(), 0644);
    std::u16string path = Wide("keep.txt");
    // Opening an existing file with the last argument 1 must not truncate it, so the size stays
    // 10.
    std::unique_ptr<IFileDevice> device(CreateFileDevice(path.c_str(), FILE_ACCESS_WRITE, 3, 1));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetSize(), 10u);
    struct stat info;
    ASSERT_EQ(stat(Narrow("keep.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // an existing file keeps its mode
}

TEST_F(FileDeviceTest, WriteReadSizeAndAccessPointer)
{
    LogCapture log;
    log.Open();
    std::u16string path = Wide("data.bin");
    std::unique_ptr<IFileDevice> device(CreateFileDevice(path.c_str(), 0xC0000000u, 3, 1));
    ASSERT_NE(device, nullptr);

    // The bytes are i*7 cut to char, so a misplaced or repeated chunk shows up in the full
    // comparison.
    std::string payload(100000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    unsigned int done = 0;
    EXPECT_EQ(device->Write(payload.data(), static_cast<unsigned int>(payload.size()), &done), 0u);
    EXPECT_EQ(done, payload.size());
    unsigned long long pointer = 0;
    // GetAccessPointer returns 1 on success, and after the write the pointer sits at the end.
    EXPECT_EQ(device->GetAccessPointer(&pointer), 1);
    EXPECT_EQ(pointer, payload.size());
    EXPECT_EQ(device->GetSize(), payload.size());
    EXPECT_EQ(ReadAll(Narrow("data.bin")), payload);

    // Seeks: from the end, from the current position, from the start; an unknown mode changes nothing.
    EXPECT_EQ(device->SetAccessPointer(0, FILE_END), 1);
    device->GetAccessPointer(&pointer);
    EXPECT_EQ(pointer, payload.size());
    // The negative offset is passed in its two's-complement unsigned form; moving -100 from the
    // current position at 100000 lands at 99900.
    EXPECT_EQ(device->SetAccessPointer(static_cast<unsigned long long>(-100LL), FILE_CURRENT), 1);
    device->GetAccessPointer(&pointer);
    EXPECT_EQ(pointer, payload.size() - 100);
    // Mode 3 matches none of the three seek modes, so the call returns 0 and the pointer stays at
    // 99900.
    EXPECT_EQ(device->SetAccessPointer(5, 3), 0);
    device->GetAccessPointer(&pointer);
    EXPECT_EQ(pointer, payload.size() - 100);

    EXPECT_EQ(device->SetAccessPointer(10, FILE_BEGIN), 1);
    char buffer[64];
    EXPECT_EQ(device->Read(buffer, sizeof(buffer), &done), 0u);
    EXPECT_EQ(done, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), payload.substr(10, sizeof(buffer)));
    device->GetAccessPointer(&pointer);
    EXPECT_EQ(pointer, 10u + sizeof(buffer));
    // Nothing has been logged so far, because successful reads, writes and seeks add no record.
    EXPECT_TRUE(log.RecordsAfterOpening().empty());

    // At the end: success with nothing, and one record in the log.
    device->SetAccessPointer(0, FILE_END);
    // done is preset to 99 to show that a read at the end overwrites it with 0.
    done = 99;
    EXPECT_EQ(device->Read(buffer, sizeof(buffer), &done), 0u);
    EXPECT_EQ(done, 0u);
    auto records = log.RecordsAfterOpening();
    ASSERT_EQ(records.size(), 1u);
    // The zero-length read still returns success but adds one INFO record naming the path and
    // error code 0.
    EXPECT_EQ(records[0], u"INFO    Read device " + path + u" fail with error code 0H.\r\n");

    // Sizes both ways.
    EXPECT_EQ(device->SetFileSize(20), 1);
    EXPECT_EQ(device->GetSize(), 20u);
    // Growing the file past its size works as well; 1 << 20 is 1048576 bytes.
    EXPECT_EQ(device->SetFileSize(1 << 20), 1);
    EXPECT_EQ(device->GetSize(), 1u << 20);
}

TEST_F(FileDeviceTest, UnsupportedOperations)
{
    LogCapture log;
    log.Open();
    std::u16string path = Wide("ops.bin");
    std::unique_ptr<IFileDevice> owner(CreateFileDevice(path.c_str(), 0xC0000000u, 3, 1));
    ASSERT_NE(owner, nullptr);
    auto* device = static_cast<CFileDevice*>(owner.get());
    char buffer[4] = {0};
    // Each of these calls is expected to answer 50. Lock and Unlock answer 1 and add one ERROR
    // record each.
    EXPECT_EQ(device->Open(), 50u);
    EXPECT_EQ(device->Delete(), 50u);
    EXPECT_EQ(device->ReadAsync(buffer, 4, nullptr, nullptr), 50u);
    EXPECT_EQ(device->WriteAsync(buffer, 4, nullptr, nullptr), 50u);
    // ReadAbsoluteAsync moves the pointer to 1234 before it answers 50, which the pointer check
    // below relies on.
    EXPECT_EQ(device->ReadAbsoluteAsync(1234, buffer, 4, nullptr, nullptr), 50u);
    unsigned long long pointer = 0;
    device->GetAccessPointer(&pointer);
    EXPECT_EQ(pointer, 1234u);  // the seek happened
    EXPECT_EQ(device->Lock(), 1);
    EXPECT_EQ(device->Unlock(), 1);
    auto records = log.RecordsAfterOpening();
    ASSERT_EQ(records.size(), 2u);
    // The records carry the source name and line of the reporting code, so moving those lines
    // changes these expected strings.
    EXPECT_EQ(records[0], u"ERROR   Arrived to unhandled section @ FileDevice:53!\r\n");
    EXPECT_EQ(records[1], u"ERROR   Arrived to unhandled section @ FileDevice:63!\r\n");
}

TEST_F(FileDeviceTest, PathsReachTheFileSystemAsUtf8)
{
    // These code points need two, three and four UTF-8 bytes; the narrow name checked below is
    // their UTF-8 form.
    std::u16string path = Wide("") + u"caf\u00e9-\u6587\U0001F600.txt";
    std::unique_ptr<IFileDevice> device(CreateFileDevice(path.c_str(), 0xC0000000u, 3, 1));
    ASSERT_NE(device, nullptr);
    struct stat info;
    EXPECT_EQ(stat(Narrow("caf\xC3\xA9-\xE6\x96\x87\xF0\x9F\x98\x80.txt").c_str(), &info), 0);

    // A path that cannot be converted whole is refused, and nothing is created.
    std::u16string broken = Wide("") + u"bad\xD800name";
    // \xD800 is a high surrogate with no low half, so the path cannot be turned into UTF-8.
    EXPECT_EQ(CreateFileDevice(broken.c_str(), 0xC0000000u, 3, 1), nullptr);
    std::string listing;
    // grep -c prints a count even when nothing matches, so fgets always has a line to read.
    std::string command = "ls '" + m_Dir + "' | grep -c bad";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char count[16] = {0};
    ASSERT_NE(fgets(count, sizeof(count), pipe), nullptr);
    pclose(pipe);
    EXPECT_STREQ(count, "0\n");
}

TEST_F(FileDeviceTest, FullDiskIsReported)
{
    // The device node already exists, so the last argument is 0; it opens, and every write to it
    // fails for lack of space.
    std::unique_ptr<IFileDevice> device(CreateFileDevice(u"/dev/full", 0xC0000000u, 3, 0));
    ASSERT_NE(device, nullptr);
    char buffer[512] = {0};
    unsigned int done = 99;
    // The failure comes back as 0xFFFFFFFF with done set to 0.
    EXPECT_EQ(device->Write(buffer, sizeof(buffer), &done), 0xFFFFFFFFu);
    EXPECT_EQ(done, 0u);
}

TEST_F(FileDeviceTest, ShortWriteIsContinuedThenTheErrorReported)
{
    // A file size limit lets the first write through in part and refuses the rest.
    std::string target = Narrow("limited.bin");
    // EXPECT_EXIT runs the writer in a child process and passes only on exit code 0.
    EXPECT_EXIT(WriteUnderSizeLimit(target), testing::ExitedWithCode(0), "");

    // Under the limit every byte arrives, in as many writes as it takes.
    std::u16string path = Wide("whole.bin");
    std::unique_ptr<IFileDevice> device(CreateFileDevice(path.c_str(), 0xC0000000u, 3, 1));
    ASSERT_NE(device, nullptr);
    // This writes 3 MiB in one call; the test expects Write to keep going until every byte is
    // written, even when a single write comes back short.
    std::string big(3 << 20, 'z');
    unsigned int done = 0;
    EXPECT_EQ(device->Write(big.data(), static_cast<unsigned int>(big.size()), &done), 0u);
    EXPECT_EQ(done, big.size());
    EXPECT_EQ(device->GetSize(), big.size());
}

TEST_F(FileDeviceTest, SizeIsTheOpenFilesEvenAfterThePathIsReplaced)
{
    std::u16string path = Wide("config.ini");
    std::unique_ptr<IFileDevice> device(CreateFileDevice(path.c_str(), 0xC0000000u, 3, 1));
    ASSERT_NE(device, nullptr);
    unsigned int done = 0;
    char text[] = "old";
    device->Write(text, 3, &done);
    {
        std::ofstream out(Narrow("config.tmp"), std::ios::binary);
        out << "a much longer replacement";
    }
    // rename puts a different 25-byte file under the same name. The device still has the old file
    // open, so GetSize must report the open file's 3 bytes.
    ASSERT_EQ(rename(Narrow("config.tmp").c_str(), Narrow("config.ini").c_str()), 0);
    EXPECT_EQ(device->GetSize(), 3u);
}
