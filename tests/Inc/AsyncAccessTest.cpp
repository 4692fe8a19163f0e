/*
 * Checks that the asynchronous read and write calls of CAsyncAccess reach the device's own
 * ReadAbsolute and WriteAbsolute and then report back through a callback. MemoryAsyncDevice
 * provides those two over a 4096-byte vector and stubs everything else. OnDone copies the
 * callback's arguments into the Completion passed as context and then signals its event. The test
 * waits on that event before it checks the fields, so each request needs its own Completion.
 */
#include "AsyncAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "Event.h"

namespace {

// A memory device: enough of IBlockDevice to carry requests.
class MemoryAsyncDevice : public CAsyncAccess {
public:
    std::vector<UINT8> bytes = std::vector<UINT8>(4096, 0);
    UINT32 Lock() override { return 0; }
    UINT32 Unlock() override { return 0; }
    UINT32 Flush() override { return 0; }
    UINT32 ReadAbsolute(UINT64 offset, void* buffer, UINT32 length) override
    {
        // The check uses the sum of offset and length. A 3-byte write at 4095 gives 4098, which is
        // more than 4096, so the call returns 38 and copies nothing.
        if (offset + length > bytes.size())
            return 38;
        std::memcpy(buffer, bytes.data() + offset, length);
        return 0;
    }
    UINT32 WriteAbsolute(UINT64 offset, void* buffer, UINT32 length) override
    {
        if (offset + length > bytes.size())
            return 38;
        std::memcpy(bytes.data() + offset, buffer, length);
        return 0;
    }
    UINT16 GetDiskIndex() override { return 0; }
    void SetDiskIndex(UINT32) override {}
    UINT16 GetAttributes() override { return 0; }
    UINT16 SetAttributes(UINT16, UINT16) override { return 0; }
    UINT8 GetSectorsPerTrack() override { return 0; }
    UINT8 GetHeaders() override { return 0; }
    UINT32 GetBytesPerSector() override { return 512; }
    int SetReadOnly(int) override { return 0; }
    UINT32 Restart() override { return 0; }
    int GetProfile(_DEVICE_PROFILE*) override { return 0; }
    int GetSections(std::vector<UINT8>&) override { return 0; }
    INT64 GetDeviceHandle() override { return 0; }
};

struct Completion {
    CEvent done{0, 1, nullptr};
    // It starts at 0xFFFF so that a callback which never stores a result can be told apart from
    // the success value 0.
    std::atomic<UINT32> result{0xFFFF};
    std::atomic<UINT32> length{0};
    void* buffer = nullptr;
    IBlockAccess* device = nullptr;
};

void OnDone(UINT32 result, IBlockAccess* device, void* context, void* buffer, UINT32 length)
{
    auto* c = static_cast<Completion*>(context);
    c->device = device;
    c->buffer = buffer;
    c->length = length;
    // Set comes last, so every field above has been written by the time the waiting test wakes.
    c->result = result;
    c->done.Set();
}

}  // namespace

TEST(AsyncAccessTest, RequestsRunOnTheDeviceThreadAndComplete)
{
    MemoryAsyncDevice device;
    std::memcpy(device.bytes.data() + 100, "orbisk", 6);
    char buffer[6] = {};
    Completion read;
    // THREAD_RUNNING only says the request was accepted. The data is checked after the event
    // fires, and Wait(5000) bounds the wait so that a lost completion fails the test instead of
    // hanging it.
    ASSERT_EQ(device.ReadAbsoluteAsync(100, buffer, 6, OnDone, &read), THREAD_RUNNING);
    ASSERT_EQ(read.done.Wait(5000), 1);
    EXPECT_EQ(read.result.load(), 0u);
    EXPECT_EQ(read.length.load(), 6u);
    EXPECT_EQ(read.buffer, buffer);
    EXPECT_EQ(read.device, static_cast<IBlockAccess*>(&device));
    EXPECT_EQ(std::memcmp(buffer, "orbisk", 6), 0);

    Completion write;
    char data[3] = {'a', 'b', 'c'};
    ASSERT_EQ(device.WriteAbsoluteAsync(4095, data, 3, OnDone, &write), THREAD_RUNNING);
    ASSERT_EQ(write.done.Wait(5000), 1);
    EXPECT_EQ(write.result.load(), 38u);  // past the end: the device's own answer comes through
}
