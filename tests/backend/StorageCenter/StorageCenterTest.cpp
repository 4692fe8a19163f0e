// The storage center with fake managers: slot order, claims, announcements, detach and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ObjectService.h"
#include "Service/ServiceFrame.h"
#include "ObjectStub.h"
#include "StorageCenter.h"
#include "SystemBlockDevice.h"

using namespace FileSystem;

namespace {

// Event log that the fake managers share with the test. `lock` guards `events`, since the center's
// attach thread writes while the test reads. `destroyed` counts the fake managers whose destructor
// has run.
struct Journal {
    std::mutex lock;
    std::vector<std::string> events;
    int destroyed = 0;
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    // Swaps the events out under the lock, so each call returns only what happened since the
    // previous Take and leaves the log empty. Tests use it both to read and to reset.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> copy;
        copy.swap(events);
        return copy;
    }
};

class FakeManager : public IStorageManager {
public:
    FakeManager(Journal& journal, const _GUID& id, const char16_t* name, const char* tag)
        : m_Journal(journal), m_Id(id), m_sName(name), m_Stub(name), m_sTag(tag)
    {
    }
    // Lets a test see how many managers the center actually released, for example four after
    // stopping a center with four registered.
    ~FakeManager() override
    {
        std::lock_guard<std::mutex> guard(m_Journal.lock);
        ++m_Journal.destroyed;
    }
    void GetTypeID(_GUID& id) override { id = m_Id; }
    void GetName(CString16& name) override { name = m_sName; }
    UINT32 Initialize() override
    {
        m_Journal.Add(m_sTag + ".init");
        return 0;
    }
    UINT32 GetDeviceCount() override { return 0; }
    // Entry for disk 3, partition 5, event 0 heard by the origin itself reads
    // "gpt.part3.5.0.self". The origin answers m_iOwnAnswer; any other manager answers
    // m_iTakePartition, and in the tests a nonzero answer from another manager takes the
    // partition.
    int PartitionChangeNotifyer(IAccessObject*, IStorageManager* origin, int disk, int part, UINT32 event, int) override
    {
        m_Journal.Add(m_sTag + ".part" + std::to_string(disk) + "." + std::to_string(part) + "." +
                      std::to_string(event) + (origin == this ? ".self" : ""));
        return origin == this ? m_iOwnAnswer : m_iTakePartition;
    }
    int VolumeChangeNotifyer(IAccessObject*, IStorageManager*, UINT32) override { return 0; }
    // Records e.g. "raid.attach0" for disk index 0. The default answer 17 refuses the device; a
    // test sets 0 to claim it.
    UINT32 AttachDevice(IBlockDevice* device) override
    {
        m_Journal.Add(m_sTag + ".attach" + std::to_string(device->GetDiskIndex()));
        return m_dwAttachAnswer;
    }
    UINT32 DetachDevice(IBlockDevice*, int) override
    {
        m_Journal.Add(m_sTag + ".detach");
        return m_dwDetachAnswer;
    }
    IAccessObject* GetNodeInstance() override { return &m_Stub; }
    UINT32 Stop() override
    {
        m_Journal.Add(m_sTag + ".stop");
        return 0;
    }

    // Defaults: attach 17 refuses and 0 claims; at detach, 0 lets the device go and ends the
    // center's offering, while 50 keeps it offered to the next slot.
    UINT32 m_dwAttachAnswer = 17;
    UINT32 m_dwDetachAnswer = 50;
    int m_iTakePartition = 0;
    int m_iOwnAnswer = 0;

private:
    Journal& m_Journal;
    _GUID m_Id;
    CString16 m_sName;
    CObjectStubFileDevice m_Stub;
    std::string m_sTag;
};

// Each test gets a fresh center over an emptied object tree, so nodes left by an earlier test
// cannot clash with the ones this center publishes.
class StorageCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceDeleteObjectTree();
        m_pCenter = new CStorageCenter();
        ASSERT_EQ(m_pCenter->Initialize(), 0u);
    }
    void TearDown() override
    {
        // A test that stops and deletes the center itself sets m_pCenter to null, so this second
        // stop is skipped. Otherwise a completed stop answers 1.
        if (m_pCenter) {
            EXPECT_EQ(m_pCenter->StopService(), 1u);
            delete m_pCenter;
        }
        ServiceDeleteObjectTree();
    }

    // Registers the managers of the given slots, each answering AttachDevice with 17.
    void Register(std::initializer_list<int> slots)
    {
        // Indexed by slot, in the order CStorageCenter::SlotOf gives: MBR is 1 and
        // FileSystemManager is 8. Slots 3 and 5 hold null entries, so Register must not be given
        // them.
        static const struct {
            const _GUID* id;
            const char16_t* name;
            const char* tag;
        } kinds[] = {{&g_GUID_RAIDManager, u"RAIDManager", "raid"},
                     {&g_GUID_MBRManager, u"MBRManager", "mbr"},
                     {&g_GUID_GPTManager, u"GPTManager", "gpt"},
                     {nullptr, nullptr, nullptr},
                     {&g_GUID_LVMManager, u"LVMManager", "lvm"},
                     {nullptr, nullptr, nullptr},
                     {&g_GUID_LUKSManager, u"LUKSManager", "luks"},
                     {&g_GUID_VolumeManager, u"VolumeManager", "vol"},
                     {&g_GUID_FileSystemManager, u"FileSystemManager", "fsm"}};
        for (int slot : slots) {
            // m_Managers keeps only a raw pointer. Once registered, the center releases the
            // manager when it stops, as the destroyed count in the stop test shows.
            FakeManager* manager = new FakeManager(m_Journal, *kinds[slot].id, kinds[slot].name, kinds[slot].tag);
            m_Managers[slot] = manager;
            ASSERT_EQ(m_pCenter->RegisterManager(manager), 1u);
        }
        // Drops the ".init" entries, so a test's first Take holds only the calls it caused.
        m_Journal.Take();
    }

    // Each call makes a new device; the center gives it its disk index when it is attached.
    CSystemBlockDevice* NewDisk() { return new CSystemBlockDevice(u"/dev/null", 0, 0x80000000u, 3, 0); }

    Journal m_Journal;
    CStorageCenter* m_pCenter = nullptr;
    // Indexed by slot; null where no manager was registered.
    FakeManager* m_Managers[9] = {};
};

// Every center runs its attach thread: the suite name marks these tests as racing threads.
using StorageCenterRace = StorageCenterTest;

// LVM lands in slot 4, is initialised once and is published under its own node. An identifier with
// no slot, here the center's own, is refused with 0, is not initialised and stays the test's to
// release.
TEST_F(StorageCenterRace, RegisterPublishesInitialisesAndRefusesUnknownIdentifiers)
{
    FakeManager* manager = new FakeManager(m_Journal, g_GUID_LVMManager, u"LVMManager", "lvm");
    ASSERT_EQ(m_pCenter->RegisterManager(manager), 1u);
    EXPECT_EQ(m_Journal.Take(), std::vector<std::string>{"lvm.init"});
    IFileHandle* handle = nullptr;
    ASSERT_EQ(ServiceOpenNode(&handle, CString16(u"/StorageCenter/LVMManager"), 3), 0u);
    handle->Release();

    _GUID unknown = g_GUID_StorageCenter;
    FakeManager* stranger = new FakeManager(m_Journal, unknown, u"Stranger", "x");
    EXPECT_EQ(m_pCenter->RegisterManager(stranger), 0u);
    EXPECT_TRUE(m_Journal.Take().empty());
    stranger->Release();

    IStorageManager* found = nullptr;
    EXPECT_EQ(m_pCenter->QueryManager(g_GUID_LVMManager, &found), 1u);
    EXPECT_EQ(found, manager);
    EXPECT_EQ(m_pCenter->QueryManager(g_GUID_StorageCenter, &found), 0u);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(m_pCenter->GetManager(4), manager);
    EXPECT_EQ(CStorageCenter::SlotOf(g_GUID_MBRManager), 1);
    EXPECT_EQ(CStorageCenter::SlotOf(g_GUID_FileSystemManager), 8);
}

TEST_F(StorageCenterRace, DevicesAreOfferedInSlotOrderAndTheFirstClaimerWins)
{
    // Registered out of order, to show that offers follow the slot, not the registration order.
    // GPT in slot 2 claims each disk, so LVM in slot 4 never hears of it. For each disk the
    // journal holds raid, mbr, gpt and nothing more.
    Register({8, 4, 2, 1, 0, 6, 7});
    m_Managers[2]->m_dwAttachAnswer = 0;  // claims
    m_Managers[4]->m_dwAttachAnswer = 0;  // would claim too, but comes later

    CSystemBlockDevice* disks[3] = {NewDisk(), NewDisk(), NewDisk()};
    for (CSystemBlockDevice* disk : disks)
        ASSERT_EQ(m_pCenter->AttachDevice(disk), 0u);
    for (int i = 0; i < 3; ++i) {
        // Disk indexes follow the attach order: 0, 1, 2. WaitInitialized returns 1 once the attach
        // thread has finished with the disk.
        EXPECT_EQ(disks[i]->GetDiskIndex(), i);
        ASSERT_EQ(disks[i]->WaitInitialized(10000), 1);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        for (const char* tag : {"raid", "mbr", "gpt"})
            expected.push_back(std::string(tag) + ".attach" + std::to_string(i));
    }
    EXPECT_EQ(m_Journal.Take(), expected);

    // Every manager answers detach with the default 50, and the center passes 50 on.
    for (CSystemBlockDevice* disk : disks)
        EXPECT_EQ(m_pCenter->DetachDevice(disk, 1), 50u);
}

// All seven managers keep the default 17, so the disk is offered to each (seven journal entries),
// and still its wait ends with nothing pending.
TEST_F(StorageCenterRace, ADeviceEveryManagerRefusesStillEndsTheWait)
{
    Register({0, 1, 2, 4, 6, 7, 8});
    CSystemBlockDevice* disk = NewDisk();
    // The extra reference keeps the disk alive after the center drops its own on detach; the count
    // of 1 afterwards shows that drop.
    disk->Reference();  // the test keeps its own
    ASSERT_EQ(m_pCenter->AttachDevice(disk), 0u);
    ASSERT_EQ(disk->WaitInitialized(10000), 1);
    EXPECT_EQ(m_Journal.Take().size(), 7u);
    EXPECT_EQ(disk->GetPendingCount(), 0u);

    // Detach is offered in slot order until one lets go, answers 50, and drops the center's reference.
    m_Managers[1]->m_dwDetachAnswer = 0;
    EXPECT_EQ(m_pCenter->DetachDevice(disk, 1), 50u);
    EXPECT_EQ(m_Journal.Take(), (std::vector<std::string>{"raid.detach", "mbr.detach"}));
    EXPECT_EQ(disk->GetReference(), 1u);
    disk->Release();
}

// GPT, in slot 2, announces partition 5 of disk 3. The six others hear it in slot order, slot 2
// skipped, and the origin hears it last, marked ".self".
TEST_F(StorageCenterRace, PartitionAnnouncementsGoToTheOthersInSlotOrderThenBackToTheOrigin)
{
    Register({0, 1, 2, 4, 6, 7, 8});
    FakeManager* gpt = m_Managers[2];
    // Answers 1 here, where no manager took the partition and the origin answered 0.
    EXPECT_EQ(m_pCenter->InsertPartitionNode(gpt, 3, 5, nullptr), 1u);
    EXPECT_EQ(m_Journal.Take(),
              (std::vector<std::string>{"raid.part3.5.0", "mbr.part3.5.0", "lvm.part3.5.0", "luks.part3.5.0",
                                        "vol.part3.5.0", "fsm.part3.5.0", "gpt.part3.5.0.self"}));

    // The first nonzero answer takes it; the later managers and the origin hear nothing.
    m_Managers[4]->m_iTakePartition = 1;
    // LVM in slot 4 answers 1, so the announcement stops there and the call answers 0.
    EXPECT_EQ(m_pCenter->InsertPartitionNode(gpt, 3, 6, nullptr), 0u);
    EXPECT_EQ(m_Journal.Take(), (std::vector<std::string>{"raid.part3.6.0", "mbr.part3.6.0", "lvm.part3.6.0"}));

    m_Managers[4]->m_iTakePartition = 0;
    m_Managers[1]->m_iOwnAnswer = 1;
    // Event 1 marks the removal; MBR, the origin, answers 1. Only the last entry, its own, is
    // checked.
    EXPECT_EQ(m_pCenter->RemovePartitionNode(m_Managers[1], 0, 1, nullptr, 1), 0u);
    EXPECT_EQ(m_Journal.Take().back(), "mbr.part0.1.1.self");
}

TEST_F(StorageCenterRace, StopEndsTheThreadPromptlyAndReleasesTheManagersFromTheTop)
{
    Register({0, 1, 4, 8});
    auto start = std::chrono::steady_clock::now();
    // Must return within 3 s, stopping managers from the highest slot down (fsm, lvm, mbr, raid),
    // destroying all four and removing the center's node.
    EXPECT_EQ(m_pCenter->StopService(), 1u);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 3000);
    EXPECT_EQ(m_Journal.Take(), (std::vector<std::string>{"fsm.stop", "lvm.stop", "mbr.stop", "raid.stop"}));
    EXPECT_EQ(m_Journal.destroyed, 4);
    EXPECT_TRUE(m_pCenter->IsStopped());
    IFileHandle* handle = nullptr;
    EXPECT_EQ(ServiceOpenNode(&handle, CString16(u"/StorageCenter"), 3), ORBK_ERR_NOT_FOUND);
    // Deleted here and nulled, so TearDown does not stop it a second time.
    delete m_pCenter;
    m_pCenter = nullptr;
}

TEST(StorageCenterInstanceRace, SingletonIsBuiltOnceAndGoneAfterStop)
{
    ServiceDeleteObjectTree();
    // Argument 0 builds the shared center or returns the one that exists. Argument 1 stops it and
    // gives null, which removes /StorageCenter; a later 0 builds a new one.
    CStorageCenter* center = GetStorageCenterInstance(0);
    ASSERT_NE(center, nullptr);
    EXPECT_EQ(GetStorageCenterInstance(0), center);
    IFileHandle* handle = nullptr;
    ASSERT_EQ(ServiceOpenNode(&handle, CString16(u"/StorageCenter"), 3), 0u);
    handle->Release();
    EXPECT_EQ(GetStorageCenterInstance(1), nullptr);
    EXPECT_EQ(ServiceOpenNode(&handle, CString16(u"/StorageCenter"), 3), ORBK_ERR_NOT_FOUND);
    CStorageCenter* again = GetStorageCenterInstance(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetStorageCenterInstance(1), nullptr);
    ServiceDeleteObjectTree();
}

// Concurrent first calls build one center, and each caller gets it initialised (its node published).
TEST(StorageCenterInstanceRace, ConcurrentFirstCallsShareOneInitialisedCenter)
{
    ServiceDeleteObjectTree();
    // Eight threads race on the first call. Each must get the same center and be able to open its
    // node at once, so the node exists before any caller returns.
    constexpr int kThreads = 8;
    CStorageCenter* seen[kThreads] = {};
    UINT32 opened[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            seen[i] = GetStorageCenterInstance(0);
            IFileHandle* handle = nullptr;
            opened[i] = ServiceOpenNode(&handle, CString16(u"/StorageCenter"), 3);
            if (handle)
                handle->Release();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(seen[i], nullptr);
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(opened[i], 0u);
    }
    EXPECT_EQ(GetStorageCenterInstance(1), nullptr);
    ServiceDeleteObjectTree();
}

// A manager whose attach hangs (a disk read that never returns, under the manager's lock) until
// the test lets it go.
class HangingManager : public FakeManager {
public:
    using FakeManager::FakeManager;
    // Marks entry, then blocks until Let. The wait releases m_Lock while blocked, which lets
    // WaitEntered and Let take it.
    UINT32 AttachDevice(IBlockDevice* device) override
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        m_bEntered = true;
        m_Changed.notify_all();
        m_Changed.wait(guard, [this] { return m_bReleased; });
        return FakeManager::AttachDevice(device);
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        // False if the attach thread has not entered within 10 s.
        return m_Changed.wait_for(guard, std::chrono::seconds(10), [this] { return m_bEntered; });
    }
    void Let()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bReleased = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bEntered = false;
    bool m_bReleased = false;
};

// A stop that hits its bound keeps the center and its managers together: nothing is cleared while
// the thread is inside a manager, no new center shares them, and a later stop finishes the job.
TEST(StorageCenterInstanceRace, AStopThatHitsItsBoundKeepsTheCenterUntilALaterStop)
{
    ServiceDeleteObjectTree();
    // A 300 ms bound makes the stop give up quickly; it is set back to STOP_TIMEOUT_MS at the end
    // so later tests keep the default.
    CStorageCenter::SetStopTimeout(300);
    Journal journal;
    CStorageCenter* center = GetStorageCenterInstance(0);
    ASSERT_NE(center, nullptr);
    HangingManager* manager = new HangingManager(journal, g_GUID_MBRManager, u"MBRManager", "mbr");
    ASSERT_EQ(center->RegisterManager(manager), 1u);
    CSystemBlockDevice* disk = new CSystemBlockDevice(u"/dev/null", 0, 0x80000000u, 3, 0);
    ASSERT_EQ(center->AttachDevice(disk), 0u);
    ASSERT_TRUE(manager->WaitEntered());

    // The back-end's stop answers within the bound instead of waiting on the manager.
    auto started = std::chrono::steady_clock::now();
    // Answers 0 when the bound is hit. The center is then pending but not stopped, and the manager
    // is neither destroyed nor removed from slot 1.
    EXPECT_EQ(ServiceStop(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(center->IsStopPending());
    EXPECT_FALSE(center->IsStopped());
    EXPECT_EQ(journal.destroyed, 0);
    EXPECT_EQ(center->GetManager(1), manager);
    // A start meanwhile gets no center rather than a second one over the same manager.
    EXPECT_EQ(GetStorageCenterInstance(0), nullptr);
    EXPECT_EQ(GetStorageCenterInstance(1), nullptr);
    EXPECT_EQ(journal.destroyed, 0);

    // After Let, the attach finishes with the default 17 and detach answers 50. The second
    // ServiceStop completes with 1, destroys the one manager, and a new center starts with slot 1
    // empty.
    manager->Let();
    ASSERT_EQ(disk->WaitInitialized(10000), 1);
    EXPECT_EQ(center->DetachDevice(disk, 1), 50u);
    EXPECT_EQ(ServiceStop(), 1u);
    EXPECT_EQ(journal.destroyed, 1);
    CStorageCenter* fresh = GetStorageCenterInstance(0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetManager(1), nullptr);
    EXPECT_EQ(GetStorageCenterInstance(1), nullptr);
    CStorageCenter::SetStopTimeout(CStorageCenter::STOP_TIMEOUT_MS);
    ServiceDeleteObjectTree();
}

}  // namespace
