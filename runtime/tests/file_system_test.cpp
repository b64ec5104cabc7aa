// The lower half of the file access stack: set-up and shut-down, the device file
// system's name resolution, the host driver on real files (its polled open, reads
// across sectors, the shared descriptor, errors, files past 4 GiB) and the memory
// file device.
#include "runtime/file_system.h"
#include "runtime/host_file_driver.h"
#include "runtime/host_name_map.h"
#include "runtime/hubs.h"
#include "runtime/memory_file_device.h"

#include "file_test_support.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// ---- Set-up ---------------------------------------------------------------------------

TEST(FileSystemSetup, SecondSetupAndEarlyShutdownAreRefused) {
    ErrorCapture errors;
    ShutdownFileSystem();
    EXPECT_EQ(errors.take(),
              Texts{"E2006041202 : ShutdownFileSystem function has been called before Setup function."});
    SetupFileSystem(nullptr);
    SetupFileSystem(nullptr);
    // The refused second set-up does not count as a level: one shutdown is enough, since the third
    // set-up below passes without a text.
    EXPECT_EQ(errors.take(), Texts{"E2006041201 : SetupFileSystem function has been called twice."});
    ShutdownFileSystem();
    SetupFileSystem(nullptr); // a shut-down stack can be set up again
    ShutdownFileSystem();
    EXPECT_TRUE(errors.take().empty());
}

// The driver lock is gone with the stack: an entry called afterwards says so, and still runs.
TEST(FileSystemSetup, DriverEntryAfterShutdownReportsItsLock) {
    ErrorCapture errors;
    // Both names are null, so the result is -1 in any case. The four texts show that the entry
    // goes through both its lock and its unlock although the lock does not exist.
    EXPECT_EQ(hostfs_ReqRename(nullptr, nullptr), -1);
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Enter : NULL pointer is passed.", BeforeInit("E2006022501"),
                                    "NUVCRS_Leave : NULL pointer is passed.", BeforeInit("E2006022502")}));
}

// A tool that never shuts the file system down still ends: its driver workers are
// stopped when the process exits.
TEST(FileSystemSetup, ProcessEndsWithoutShutdown) {
    // The exit has to happen in a process of its own, because the test runner must survive it and
    // needs a time limit on it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetupFileSystem(nullptr);
        // std::exit runs the exit handlers and static destructors, which _exit would skip;
        // stopping the workers at process exit depends on that path.
        std::exit(0);
    }
    int status = -1;
    // 500 polls of 10 ms give the child 5 s. WNOHANG makes waitpid return 0 while the child runs,
    // so the loop ends as soon as the child has been collected.
    for (int i = 0; i < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
        ::usleep(10000);
    // If the loop already collected the child, this call returns -1 and leaves status as it was,
    // so the branch is skipped. A result of 0 means the child is still running and has to be
    // killed and collected before the test fails.
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the process did not end within 5 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- Path mapping -----------------------------------------------------------------------

TEST(HostPathMapping, Rules) {
    struct Row {
        const char* what;
        HostfsPathRules rules;
        const char* root;
        const char* name;
        const char* mapped;
    };
    // Each row gives the rules, root and name that go in and the path that must come out. Under
    // the drive rules a leading backslash takes just the drive from the root, not its folder, and
    // the game: prefix is matched without regard to case. Under the posix rules neither has a
    // meaning, so such names pass through unchanged.
    const Row rows[] = {
        {"posix: no root, relative stays", HostfsPathRules::Posix, "", "a.voq", "a.voq"},
        {"posix: absolute stays", HostfsPathRules::Posix, "/r/", "/x/a.voq", "/x/a.voq"},
        {"posix: relative under the root", HostfsPathRules::Posix, "/r/", "sub/a.voq", "/r/sub/a.voq"},
        {"posix: empty name is the root", HostfsPathRules::Posix, "/r/", "", "/r/"},
        {"posix: colons and backslashes are name characters", HostfsPathRules::Posix, "", "game:\\AC\\DC.voq",
         "game:\\AC\\DC.voq"},
        {"drive: network path stays", HostfsPathRules::DriveLetters, "C:\\r\\", "\\\\srv\\a.voq",
         "\\\\srv\\a.voq"},
        {"drive: relative under the root", HostfsPathRules::DriveLetters, "C:\\r\\", "a.voq", "C:\\r\\a.voq"},
        {"drive: leading backslash gets the drive", HostfsPathRules::DriveLetters, "C:\\r\\", "\\a.voq",
         "C:\\a.voq"},
        {"drive: game: becomes D:", HostfsPathRules::DriveLetters, "C:\\r\\", "GAME:\\bgm.voq",
         "D:\\bgm.voq"},
        {"drive: full path stays", HostfsPathRules::DriveLetters, "C:\\r\\", "E:\\a.voq", "E:\\a.voq"},
        {"drive: null root leaves names", HostfsPathRules::DriveLetters, "", "a.voq", "a.voq"},
        {"drive: empty name is the root", HostfsPathRules::DriveLetters, "C:\\r\\", "", "C:\\r\\"},
    };
    for (const Row& r : rows) {
        char out[64];
        EXPECT_TRUE(hostfs_MapName(r.name, r.root, r.rules, out, sizeof out)) << r.what;
        EXPECT_STREQ(out, r.mapped) << r.what;
    }
    // The name has 8 characters and needs 9 bytes with its terminator, one more than the buffer
    // holds.
    char small[8];
    EXPECT_FALSE(hostfs_MapName("abcdefgh", "", HostfsPathRules::Posix, small, sizeof small))
        << "does not fit";
    // A failed mapping leaves an empty string, not a cut-off path that could name another file.
    EXPECT_STREQ(small, "");
}

// ---- Device file system -------------------------------------------------------------------

// A device that records what it was asked to open.
struct FakeDevice {
    // The device entries are plain function pointers without a context, so what they record is
    // static and shared by every device registered with this table. A test must reset it before
    // the open it wants to observe.
    static inline std::string opened;
    static inline int keep_name = -1; // answer to control code 100
    // Just the address is used, as a handle that is not null.
    static inline int handle = 0;
    static HubsDevHandle open(const char* name, const void*, std::int32_t) {
        opened = name;
        return &handle;
    }
    static void close(HubsDevHandle) {}
    static std::int32_t control(void*, std::int32_t code) {
        return code == HUBS_CTRL_KEEP_DEVICE_NAME ? keep_name : -1;
    }
    static const HubsDevOps* ops() {
        // Built on the first call and kept, so the pointer handed out stays valid. Entries that
        // are not assigned stay null from the value initialization.
        static const HubsDevOps table = [] {
            HubsDevOps t{};
            t.Open = open;
            t.Close = close;
            t.Control = control;
            return t;
        }();
        return &table;
    }
    // A table without any entry, for the checks that a device lacking a function is reported and
    // not called.
    static const HubsDevOps* empty_ops() {
        static const HubsDevOps table{};
        return &table;
    }
};

using DeviceFileSystem = FileStackTest;

TEST_F(DeviceFileSystem, NamesGoToTheirDevice) {
    hubsAddDev("fake", FakeDevice::ops);
    hubsAddDev("keep", FakeDevice::ops);
    struct Row {
        const char* path;
        // The device's answer when asked whether it wants its own prefix: 1 delivers KEEP:abc
        // whole, -1 delivers abc.
        int keep_name;
        const char* device_gets; // null: the host driver gets the path
    };
    const Row rows[] = {
        {"FAKE:abc", -1, "abc"},
        {"fake:abc", -1, "abc"},
        {"FA:abc", -1, "abc"}, // the first device whose name begins with it
        {"KEEP:abc", 1, "KEEP:abc"},
        {"x:abc", -1, nullptr},     // a drive letter: the default device, whole path
        {"nodev:abc", -1, nullptr}, // no such device: the default device, whole path
        {"TOOLONGDEVICE:abc", -1, nullptr},
    };
    for (const Row& r : rows) {
        // Cleared for each row, so an empty string afterwards proves that the fake device was not
        // asked at all.
        FakeDevice::opened.clear();
        FakeDevice::keep_name = r.keep_name;
        HubsFile* f = hubsOpen(r.path, nullptr, HUBS_MODE_READ);
        ASSERT_NE(f, nullptr) << r.path;
        if (r.device_gets != nullptr) {
            EXPECT_EQ(FakeDevice::opened, r.device_gets) << r.path;
        } else {
            EXPECT_EQ(FakeDevice::opened, "") << r.path;
            // No request step has run since the open, so a host open cannot have finished yet.
            // This tells a path that reached the host driver from one that was dropped.
            EXPECT_EQ(hubsIsFileOpened(f), 0) << r.path << ": a host open is pending";
        }
        hubsClose(f);
    }
    // The answer is static and would carry over into later tests.
    FakeDevice::keep_name = -1;
    EXPECT_EQ(errors.take(), Texts{}) << "pending host opens of missing files are never handed over";
}

// Apart from the registration of the bare device and the emptied default, each call here reports
// one text, so the expected list follows the order of the calls. Moving a call means moving its
// text.
TEST_F(DeviceFileSystem, Errors) {
    hubsAddDev(nullptr, FakeDevice::ops);
    // Twelve characters are already too long for a device name.
    hubsAddDev("TWELVECHARSX", FakeDevice::ops);
    hubsAddDev("fake", nullptr);
    hubsSetDefDev(nullptr);
    hubsSetDefDev("nodev");
    EXPECT_EQ(hubsOpen(nullptr, nullptr, 0), nullptr);
    // A device prefix with nothing behind it counts as an illegal file name, the same as null.
    EXPECT_EQ(hubsOpen("HOSTFS:", nullptr, 0), nullptr);
    hubsAddDev("bare", FakeDevice::empty_ops);
    EXPECT_EQ(hubsOpen("BARE:x", nullptr, 0), nullptr);
    EXPECT_EQ(hubsGetFileSize(nullptr), 0);
    EXPECT_EQ(hubsGetFileSize("BARE:x"), 0);
    hubsClose(nullptr);
    EXPECT_EQ(hubsTell(nullptr), 0);
    EXPECT_EQ(hubsSeek(nullptr, 0, 0), 0);
    EXPECT_EQ(hubsReqRd(nullptr, 1, nullptr), 0);
    EXPECT_EQ(hubsGetStat(nullptr), HUBS_STAT_ERROR);
    // By handle a failure is -1, while by name it is 0, so a caller cannot treat the two size
    // queries alike.
    EXPECT_EQ(hubsGetFileSizeByHndl(nullptr), -1);
    EXPECT_EQ(hubsIsFileOpened(nullptr), 0);
    // From here on a name without a prefix has no device to go to, which the next two calls
    // report. The call itself gives no text.
    hubsSetDefDev("");
    EXPECT_EQ(hubsOpen("a.voq", nullptr, 0), nullptr);
    EXPECT_EQ(hubsGetFileSize("a.voq"), 0);
    // Every text passes the player error function, which hands it on unchanged.
    EXPECT_EQ(
        errors.take(),
        (Texts{"hubsAddDev #1:illegal device name", "hubsAddDev #1:illegal device name",
               "hubsAddDev #2:illegal I/F func name", "hubsSetDefDev #1:illegal device name",
               "hubsSetDefDev #2:unknown device name", "hubsOpen #1:illegal file name",
               "hubsOpen #1:illegal file name", "hubsOpen #5:vtbl error",
               "hubsGetFileSize #1:illegal file name", "hubsGetFileSize #4:vtbl error",
               "hubsClose #1:handle error", "hubsTell #1:handle error", "hubsSeek #1:handle error",
               "hubsReqRd #1:handle error", "hubsGetStat #1:handle error",
               "hubsGetFileSizeByHndl #1:illegal file handle", "hubsIsFileOpened #1:illegal file handle",
               "hubsOpen #4:device not found", "hubsGetFileSize #3:device not found"}));
}

TEST_F(DeviceFileSystem, DeviceTableHoldsThirtyTwo) {
    // MFS and HOSTFS are registered; 30 more fit.
    for (int i = 0; i < 30; ++i)
        hubsAddDev(("DEV" + std::to_string(i)).c_str(), FakeDevice::ops);
    // The table now holds 2 + 30 = 32 devices and nothing has been reported; the next new name is
    // the first that must fail.
    EXPECT_TRUE(errors.take().empty());
    hubsAddDev("ONEMORE", FakeDevice::ops);
    // The table is full at this point, so the missing text shows that an existing name is
    // recognized before room for a new one is needed.
    hubsAddDev("DEV0", FakeDevice::ops); // already there: kept, no error
    EXPECT_EQ(errors.take(), Texts{"hubsAddDev #3:can not add device"});
}

// ---- Host file driver ------------------------------------------------------------------------

using HostDriver = FileStackTest;

// Ticks until the handle's open has finished on the worker.
bool WaitOpened(HubsFile* f) {
    // An error ends the wait as well, or a failed open would tick until the time limit. A true
    // result therefore says that the open is over, not that it succeeded.
    return FileStackTest::TickUntil(
        [&] { return hubsIsFileOpened(f) == 1 || hubsGetStat(f) == HUBS_STAT_ERROR; });
}

// Ends on completion and on error alike, so callers check the status themselves afterwards.
bool WaitNotTransferring(HubsFile* f) {
    return FileStackTest::TickUntil([&] { return hubsGetStat(f) != HUBS_STAT_TRANSFER; });
}

TEST_F(HostDriver, OpenIsPolledAndReadsArriveZeroPadded) {
    // 5000 bytes fill two sectors of 2048 and 904 bytes of a third, so the file counts as 3
    // sectors or 6144 bytes.
    const auto bytes = Pattern(5000);
    WriteFile(dir.file("a.voq"), bytes);
    HubsFile* f = hubsOpen(("HOSTFS:" + dir.file("a.voq")).c_str(), nullptr, HUBS_MODE_READ);
    ASSERT_NE(f, nullptr);
    // One sector more than the file has, filled with a mark, so that both the zero padding and a
    // write past the last sector become visible.
    std::vector<std::uint8_t> buffer(4 * HUBS_SECTOR_SIZE, 0xEE);
    EXPECT_EQ(hubsReqRd(f, 3, buffer.data()), 0) << "nothing starts before the open has finished";
    hubsExecRequest(); // hands the open to the worker
    ASSERT_TRUE(WaitOpened(f));
    EXPECT_EQ(hubsGetFileSizeByHndl(f), 5000);
    EXPECT_EQ(hubsGetFileSize(dir.file("a.voq").c_str()), 5000);
    EXPECT_EQ(hubsSeek(f, -1, 2), 2) << "one before the end";
    // The end is sector 3, and 3 + 10 is cut back to 3. The next seek starts from there: 3 - 5
    // gives -2, which becomes 0.
    EXPECT_EQ(hubsSeek(f, 10, 2), 3) << "clamped to the size";
    EXPECT_EQ(hubsSeek(f, -5, 1), 0) << "clamped to the start";
    EXPECT_EQ(hubsSeek(f, 1, 9), 0) << "unknown origin";
    EXPECT_EQ(hubsTell(f), 0);
    // The position is 0 and 3 sectors are left, so 10 shrinks to 3. The return value is the number
    // of sectors accepted; the data arrives later, while the caller ticks.
    EXPECT_EQ(hubsReqRd(f, 10, buffer.data()), 3) << "capped at the file's sectors";
    EXPECT_EQ(hubsGetStat(f), HUBS_STAT_TRANSFER);
    ASSERT_TRUE(WaitNotTransferring(f));
    EXPECT_EQ(hubsGetStat(f), HUBS_STAT_COMPLETE);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
    // Bytes 5000 to 6143 belong to the last sector but not to the file, and the driver has to
    // clear them.
    EXPECT_TRUE(
        std::all_of(buffer.begin() + 5000, buffer.begin() + 6144, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(buffer[6144], 0xEE) << "nothing past the sectors read";
    // The read moved the position to sector 3. A request there accepts nothing and leaves the
    // status of the finished transfer in place.
    EXPECT_EQ(hubsReqRd(f, 1, buffer.data()), 0) << "at the end";
    EXPECT_EQ(hubsGetStat(f), HUBS_STAT_COMPLETE);
    hubsClose(f);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(HostDriver, SameNameSharesTheDescriptorAndCaseMatters) {
    WriteFile(dir.file("a.voq"), Pattern(4096));
    // Different contents under names that differ just in case. The temporary folder must be on a
    // file system that tells them apart, or this write would replace the first file.
    WriteFile(dir.file("A.voq"), std::vector<std::uint8_t>(4096, 0x11));
    HubsFile* first = hubsOpen(dir.file("a.voq").c_str(), nullptr, HUBS_MODE_READ);
    ASSERT_NE(first, nullptr);
    // The first open must be finished before the second handle is made; otherwise there is no open
    // descriptor to share yet and the check for an immediate open would fail.
    ASSERT_TRUE(WaitOpened(first));
    HubsFile* second = hubsOpen(dir.file("a.voq").c_str(), nullptr, HUBS_MODE_READ);
    HubsFile* other_case = hubsOpen(dir.file("A.voq").c_str(), nullptr, HUBS_MODE_READ);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(other_case, nullptr);
    EXPECT_EQ(hubsIsFileOpened(second), 1) << "shares the open descriptor at once";
    // Checked before any further tick, so an open of its own is still pending here.
    EXPECT_EQ(hubsIsFileOpened(other_case), 0) << "another name: an open of its own";
    ASSERT_TRUE(WaitOpened(other_case));

    hubsClose(first); // the shared descriptor stays open for the second handle
    std::vector<std::uint8_t> buffer(4096);
    ASSERT_EQ(hubsReqRd(second, 2, buffer.data()), 2);
    ASSERT_TRUE(WaitNotTransferring(second));
    EXPECT_EQ(hubsGetStat(second), HUBS_STAT_COMPLETE);
    EXPECT_EQ(buffer, Pattern(4096));
    ASSERT_EQ(hubsReqRd(other_case, 2, buffer.data()), 2);
    ASSERT_TRUE(WaitNotTransferring(other_case));
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, 0x11)) << "a name that differs in case is another file";
    hubsClose(second);
    hubsClose(other_case);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(HostDriver, OpenFailures) {
    const std::string missing = dir.file("missing.voq");
    HubsFile* f = hubsOpen(missing.c_str(), nullptr, HUBS_MODE_READ);
    ASSERT_NE(f, nullptr) << "the open itself runs on the worker";
    // Here the wait ends through the error status, since the worker finds no file.
    ASSERT_TRUE(WaitOpened(f));
    EXPECT_EQ(hubsGetStat(f), HUBS_STAT_ERROR);
    EXPECT_EQ(hubsIsFileOpened(f), 0);
    hubsClose(f);
    EXPECT_EQ(errors.take(), Texts{"E2005060810 : Can not open file (" + missing + ")."});

    // A folder and a FIFO are no files to read: refused without holding the worker.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& name : {dir.path().string(), dir.file("fifo")}) {
        HubsFile* g = hubsOpen(name.c_str(), nullptr, HUBS_MODE_READ);
        ASSERT_NE(g, nullptr);
        ASSERT_TRUE(WaitOpened(g));
        EXPECT_EQ(hubsGetStat(g), HUBS_STAT_ERROR) << name;
        hubsClose(g);
        EXPECT_EQ(errors.take(), Texts{"E2005060810 : Can not open file (" + name + ")."});
    }

    // A name longer than the platform's path limit fails the open cleanly.
    const std::string long_name = dir.file(std::string(3072, 'n')) + std::string(2000, 'm');
    // More than 5000 characters exceed the 4096-byte path limit of Linux. This failure is found in
    // the call itself, so null comes back at once, unlike a missing file, which yields a handle
    // first.
    EXPECT_EQ(hubsOpen(long_name.c_str(), nullptr, HUBS_MODE_READ), nullptr);
    const Texts texts = errors.take();
    // The driver reports first and the device file system adds its own text. The count is asserted
    // because the lines below index into the list.
    ASSERT_EQ(texts.size(), 2u);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // how the long name appears in the text is left open.
    EXPECT_EQ(texts[0].rfind("E2005060810 : Can not open file (", 0), 0u);
    EXPECT_EQ(texts[1], "hubsOpen #6:can not open file");
}

TEST_F(HostDriver, EntriesCheckTheirHandles) {
    // The calls go straight to the driver's table, because the layer above rejects a null handle
    // itself and the driver's own checks would not be reached.
    const HubsDevOps* d = hostfs_GetOps();
    // An address that is not null but does not belong to a driver handle, to reach the second
    // check of each entry.
    int not_a_handle = 0;
    std::uint8_t buffer[2048];
    struct Row {
        const char* null_code;
        const char* invalid_code;
        // The lambdas capture nothing and so convert to plain function pointers; buffer and table
        // come in as arguments.
        void (*call)(const HubsDevOps*, HubsDevHandle, std::uint8_t*);
    };
    const Row rows[] = {
        {"E2004113010", "E2004113011",
         [](const HubsDevOps* o, HubsDevHandle h, std::uint8_t*) { o->Close(h); }},
        {"E2004113012", "E2004113013",
         [](const HubsDevOps* o, HubsDevHandle h, std::uint8_t*) { EXPECT_EQ(o->Seek(h, 0, 0), 0); }},
        {"E2004113014", "E2004113015",
         [](const HubsDevOps* o, HubsDevHandle h, std::uint8_t*) { EXPECT_EQ(o->Tell(h), 0); }},
        {"E2004113016", "E2004113017",
         [](const HubsDevOps* o, HubsDevHandle h, std::uint8_t* b) { EXPECT_EQ(o->ReqRd(h, 1, b), 0); }},
        {"E2005101301", "E2005101302",
         [](const HubsDevOps* o, HubsDevHandle h, std::uint8_t* b) { EXPECT_EQ(o->ReqWr(h, 1, b), 0); }},
        {"E2004113018", "E2004113019",
         [](const HubsDevOps* o, HubsDevHandle h, std::uint8_t*) { o->StopTr(h); }},
        {"E2000092912", "E2004112911",
         [](const HubsDevOps* o, HubsDevHandle h, std::uint8_t*) { EXPECT_EQ(o->GetStat(h), 0); }},
        {"E2004113020", "E2004113021",
         [](const HubsDevOps* o, HubsDevHandle h, std::uint8_t*) { EXPECT_EQ(o->GetNumTr(h), 0); }},
    };
    for (const Row& r : rows) {
        // Null first, then the foreign address: the two codes of a row are compared in this order.
        r.call(d, nullptr, buffer);
        r.call(d, &not_a_handle, buffer);
        EXPECT_EQ(errors.take(), (Texts{std::string(r.null_code) + " : NULL pointer is passed.",
                                        std::string(r.invalid_code) + " : Invalid handle is passed."}));
    }
    // Six calls but five texts, since asking for the sector length answers 2048 even for null and
    // reports nothing. The attempt to set it to 512 is refused.
    EXPECT_EQ(d->Open(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(d->Open("x", nullptr, 2), nullptr);
    EXPECT_EQ(d->GetFileSizeByName(nullptr), -1);
    EXPECT_EQ(d->IsExist(nullptr), 0);
    d->SetSctLen(nullptr, 512);
    EXPECT_EQ(d->GetSctLen(nullptr), 2048);
    EXPECT_EQ(errors.take(),
              (Texts{"E2000092908 : NULL pointer is passed.", "E2000092909 : File open mode is illegal.",
                     "E2000092901 : NULL pointer is passed.", "E2005072910 : NULL pointer is passed.",
                     "E2004112910 : Can not change sector size."}));

    WriteFile(dir.file("a.voq"), Pattern(2048));
    EXPECT_EQ(d->IsExist(dir.file("a.voq").c_str()), 1);
    EXPECT_EQ(d->IsExist(dir.path().c_str()), 0) << "a folder is no file";
    // A missing file gives -1 without a text; the next comparison would show one.
    EXPECT_EQ(d->GetFileSizeByName(dir.file("none").c_str()), -1);
    std::vector<HubsDevHandle> handles;
    // Takes the complete supply of handles, which works just while no other handle is open. The
    // next open must then fail in the call itself.
    for (int i = 0; i < HOSTFS_HANDLES; ++i)
        handles.push_back(d->Open(dir.file("a.voq").c_str(), nullptr, 0));
    EXPECT_EQ(std::count(handles.begin(), handles.end(), nullptr), 0);
    EXPECT_EQ(d->Open(dir.file("a.voq").c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(errors.take(), Texts{"E2000092910 : Not enough handle resource."});
    HubsDevHandle read_handle = handles[0];
    // The opens are still pending; a request step has to hand them to the worker before the mode
    // and size checks below can be reached.
    hubsExecRequest();
    ASSERT_TRUE(TickUntil([&] { return d->Control(read_handle, HUBS_CTRL_IS_OPENED) == 1; }));
    EXPECT_EQ(d->ReqWr(read_handle, 1, buffer), 0);
    EXPECT_EQ(d->ReqRd(read_handle, -1, buffer), 0);
    EXPECT_EQ(errors.take(), (Texts{"E2005101951 : Can not write data using read only handle.",
                                    "E2000092913 : Illegal request size."}));
    // Each handle has to go back, or later tests would find the supply used up.
    for (HubsDevHandle h : handles)
        d->Close(h);
    EXPECT_TRUE(errors.take().empty());
}

// An open handed to a worker that is busy with another handle's read is refused;
// it stays pending and is handed over at a later request step.
TEST_F(HostDriver, OpenRefusedByABusyWorkerIsHandedOverLater) {
    WriteFile(dir.file("a.voq"), Pattern(8192));
    WriteFile(dir.file("b.voq"), Pattern(2048));
    ReadHook hook;
    HubsFile* a = hubsOpen(dir.file("a.voq").c_str(), nullptr, HUBS_MODE_READ);
    // The open must be complete before the hook holds the worker, because a read request on a
    // pending open accepts nothing.
    ASSERT_TRUE(WaitOpened(a));
    std::vector<std::uint8_t> buffer(8192);
    hook.hold();
    ASSERT_EQ(hubsReqRd(a, 4, buffer.data()), 4);
    // Without this wait the second open could reach the worker before the read does, and the
    // refusal would not be tested.
    ASSERT_TRUE(TickUntil([&] { return hook.waiting(); })) << "the worker is inside the read";

    HubsFile* b = hubsOpen(dir.file("b.voq").c_str(), nullptr, HUBS_MODE_READ);
    ASSERT_NE(b, nullptr);
    // Each tick gives the pending open another chance to be handed over while the worker is held,
    // and none of them may produce an error text.
    for (int i = 0; i < 50; ++i)
        Tick();
    EXPECT_EQ(hubsIsFileOpened(b), 0) << "the worker is still busy";
    EXPECT_EQ(hubsGetStat(a), HUBS_STAT_TRANSFER) << "the caller was never blocked";
    // Both waits below need the worker, so the hook has to let go first.
    hook.release();
    ASSERT_TRUE(WaitNotTransferring(a));
    ASSERT_TRUE(WaitOpened(b));
    EXPECT_EQ(hubsIsFileOpened(b), 1);
    EXPECT_EQ(hubsGetFileSizeByHndl(b), 2048);
    hubsClose(a);
    hubsClose(b);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(HostDriver, ReadErrorsAreErrors) {
    struct Row {
        const char* what;
        bool shrink;          // truncate the file after the open
        // With 2 * 2048 = 4096, the first two sectors of the six lie before the failing offset, so
        // a partly successful read must still end as an error.
        std::int64_t fail_at; // injected I/O error from this offset (-1: none)
    };
    const Row rows[] = {
        {"injected I/O error", false, 2 * HUBS_SECTOR_SIZE},
        {"file shrank after the open", true, -1},
    };
    for (const Row& r : rows) {
        // A name of its own for each row keeps one row's file and expected text apart from the
        // other's.
        const std::string name = dir.file(std::string("e-") + (r.shrink ? "s" : "io") + ".voq");
        WriteFile(name, Pattern(6 * HUBS_SECTOR_SIZE));
        ReadHook hook;
        hook.fail_from(r.fail_at);
        HubsFile* f = hubsOpen(name.c_str(), nullptr, HUBS_MODE_READ);
        ASSERT_TRUE(WaitOpened(f)) << r.what;
        // The file is cut after the open has taken its size of 12288 bytes. All 6 sectors are
        // therefore still accepted below, and the shortage shows up during the read. It must not
        // pass as zero padding, which is meant for the end of the size known at the open.
        if (r.shrink) {
            ASSERT_EQ(::truncate(name.c_str(), 3000), 0);
        }
        std::vector<std::uint8_t> buffer(6 * HUBS_SECTOR_SIZE);
        ASSERT_EQ(hubsReqRd(f, 6, buffer.data()), 6) << r.what;
        ASSERT_TRUE(WaitNotTransferring(f)) << r.what;
        EXPECT_EQ(hubsGetStat(f), HUBS_STAT_ERROR) << r.what;
        hubsClose(f);
        EXPECT_EQ(errors.take(), Texts{"E2005072810 : Reading error occurred (" + name + ")."}) << r.what;
    }
}

// A cancel (control code 402) stops a transfer between its 128 KiB pieces; what was
// not read is not reported as read.
TEST_F(HostDriver, CancelStopsBetweenPiecesAndIsNoSuccess) {
    const std::string name = dir.file("c.voq");
    // Three pieces of 128 KiB are 393216 bytes, or 192 sectors, so two pieces are still to come
    // when the first is held.
    const std::int32_t sectors = 3 * HOSTFS_PIECE_BYTES / HUBS_SECTOR_SIZE;
    WriteFile(name, Pattern(static_cast<std::size_t>(sectors) * HUBS_SECTOR_SIZE));
    const HubsDevOps* d = hostfs_GetOps();
    HubsDevHandle h = d->Open(name.c_str(), nullptr, HUBS_MODE_READ);
    ASSERT_TRUE(TickUntil([&] { return d->Control(h, HUBS_CTRL_IS_OPENED) == 1; }));
    ReadHook hook;
    hook.hold();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sectors) * HUBS_SECTOR_SIZE);
    ASSERT_EQ(d->ReqRd(h, sectors, buffer.data()), sectors);
    ASSERT_TRUE(TickUntil([&] { return hook.waiting(); })) << "the first piece is being read";
    // Sent while the first piece is held, so the cancel is known to arrive before the second piece
    // starts. It returns at once and does not wait for the worker.
    EXPECT_EQ(d->Control(h, HUBS_CTRL_CANCEL), 0);
    hook.release();
    ASSERT_TRUE(TickUntil([&] { return d->GetStat(h) != HUBS_STAT_TRANSFER; }));
    EXPECT_EQ(d->GetStat(h), HUBS_STAT_ERROR);
    // The count is 0 even though the first piece was let through: a cancelled transfer credits
    // none of its bytes. It also ends in the error status without reporting a text.
    EXPECT_EQ(d->GetNumTr(h), 0);
    d->Close(h);
    EXPECT_TRUE(errors.take().empty());
}

// Sizes and offsets past 4 GiB: a sparse file with marks beyond the 32-bit range.
TEST_F(HostDriver, ReadsPastFourGibibytes) {
    const std::string name = dir.file("big.voq");
    // The 100 bytes past 5 GiB start one more sector: 2621440 + 1 = 2621441, which the seek to the
    // end must return.
    const std::int64_t size = (std::int64_t{5} << 30) + 100;
    // The mark is at 4 GiB + 6144, sector 2097155. An offset cut to 32 bits would be 6144, where
    // the file reads as zeros, so the comparison with the pattern would catch it.
    const std::int64_t mark = (std::int64_t{4} << 30) + 3 * HUBS_SECTOR_SIZE;
    {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Setting the length leaves a hole that reads as zeros, so on a file system with sparse
        // files the 5 GiB take almost no disk space.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        const auto bytes = Pattern(HUBS_SECTOR_SIZE);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), mark), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    HubsFile* f = hubsOpen(name.c_str(), nullptr, HUBS_MODE_READ);
    ASSERT_TRUE(WaitOpened(f));
    EXPECT_EQ(hubsGetFileSizeByHndl(f), size);
    EXPECT_EQ(hubsSeek(f, 0, 2), static_cast<std::int32_t>((size + 2047) / 2048));
    EXPECT_EQ(hubsSeek(f, static_cast<std::int32_t>(mark / HUBS_SECTOR_SIZE), 0), mark / HUBS_SECTOR_SIZE);
    std::vector<std::uint8_t> buffer(2 * HUBS_SECTOR_SIZE, 0xEE);
    ASSERT_EQ(hubsReqRd(f, 2, buffer.data()), 2);
    ASSERT_TRUE(WaitNotTransferring(f));
    EXPECT_EQ(hubsGetStat(f), HUBS_STAT_COMPLETE);
    EXPECT_TRUE(
        std::equal(buffer.begin(), buffer.begin() + HUBS_SECTOR_SIZE, Pattern(HUBS_SECTOR_SIZE).begin()));
    // The sector behind the mark lies in the hole. Its zeros must have replaced the 0xEE fill,
    // which proves that it was really read.
    EXPECT_TRUE(
        std::all_of(buffer.begin() + HUBS_SECTOR_SIZE, buffer.end(), [](std::uint8_t b) { return b == 0; }));
    hubsClose(f);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(HostDriver, CreateWriteResizeRename) {
    const std::string name = dir.file("out.bin");
    // Opening for writing creates the file. It stays open until the end of the test and serves as
    // the existing target of the second rename.
    HubsFile* f = hubsOpen(name.c_str(), nullptr, HUBS_MODE_WRITE);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitOpened(f));
    EXPECT_EQ(hubsGetStat(f), HUBS_STAT_STOPPED);
    const auto bytes = Pattern(3 * HUBS_SECTOR_SIZE);
    const HubsDevOps* d = hostfs_GetOps();
    // The device handle is the one the device file system keeps; reach it through a second open.
    HubsDevHandle h = d->Open(dir.file("out2.bin").c_str(), nullptr, HUBS_MODE_WRITE);
    ASSERT_TRUE(TickUntil([&] { return d->Control(h, HUBS_CTRL_IS_OPENED) == 1; }));
    ASSERT_EQ(d->ReqWr(h, 3, bytes.data()), 3);
    // Asked before any wait for the transfer, so the size is already counted up when the request
    // is accepted, not when the data has been written.
    EXPECT_EQ(d->Seek(h, 0, 2), 3) << "the size grew with the write";
    ASSERT_TRUE(TickUntil([&] { return d->GetStat(h) != HUBS_STAT_TRANSFER; }));
    EXPECT_EQ(d->GetStat(h), HUBS_STAT_COMPLETE);
    EXPECT_EQ(d->GetNumTr(h), 3 * HUBS_SECTOR_SIZE);
    // Cuts the 6144 bytes written to 5000. The 0 means that the request was accepted; the new size
    // is polled below because the work is done later.
    ASSERT_EQ(hostfs_ReqResize(h, 5000), 0);
    ASSERT_TRUE(TickUntil([&] { return d->Control(h, HUBS_CTRL_SIZE_LOW) == 5000; }));
    d->Close(h);
    EXPECT_EQ(ReadFile(dir.file("out2.bin")), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5000));

    // The entry returns before the file has moved, so the pending flag has to clear before the
    // result can be looked at.
    ASSERT_EQ(hostfs_ReqRename(dir.file("out2.bin").c_str(), dir.file("moved.bin").c_str()), 0);
    ASSERT_TRUE(TickUntil([] { return hostfs_IsRenamePending() == 0; }));
    EXPECT_TRUE(fs::exists(dir.file("moved.bin")));
    // The request is accepted with 0 all the same. The failure appears later, as a text, so the
    // return value alone does not tell whether a rename worked.
    ASSERT_EQ(hostfs_ReqRename(dir.file("moved.bin").c_str(), name.c_str()), 0); // the target exists
    ASSERT_TRUE(TickUntil([] { return hostfs_IsRenamePending() == 0; }));
    EXPECT_EQ(errors.take(), Texts{"E2005111102 : Can not rename file ('" + dir.file("moved.bin") + "' -> '" +
                                   name + "')."});
    EXPECT_TRUE(fs::exists(dir.file("moved.bin"))) << "nothing was replaced";
    hubsClose(f);
}

// ---- Memory file device -----------------------------------------------------------------------

using MemoryFileDevice = FileStackTest;

std::string MfsName(const void* p, std::size_t size) {
    // The name carries the region itself: its address, a dot and its size, both in hexadecimal.
    // 5000 bytes give a name that ends in .1388.
    char name[64];
    std::snprintf(name, sizeof name, "MFS:%" PRIxPTR ".%zx", reinterpret_cast<std::uintptr_t>(p), size);
    return name;
}

TEST_F(MemoryFileDevice, ReadsARegionAcrossSectors) {
    // The name holds no more than an address and a size, so the vector must stay alive and
    // unchanged in size for as long as the name or the handle is in use.
    const auto region = Pattern(5000);
    const std::string name = MfsName(region.data(), region.size());
    // The 4 stands for the MFS: prefix, which does not count towards the device's limit. A longer
    // address would fail the open for a reason this test is not about.
    ASSERT_LE(name.size(), 4 + MFS_NAME_MAX) << "the test region's address is too long for the device";
    HubsFile* f = hubsOpen(name.c_str(), nullptr, HUBS_MODE_READ);
    ASSERT_NE(f, nullptr);
    // No tick is needed: there is no worker behind this device, and the open is finished when the
    // call returns.
    EXPECT_EQ(hubsIsFileOpened(f), 1);
    EXPECT_EQ(hubsGetFileSize(name.c_str()), 5000);
    EXPECT_EQ(hubsSeek(f, 0, 2), 3);
    EXPECT_EQ(hubsSeek(f, 1, 0), 1);
    std::vector<std::uint8_t> buffer(3 * HUBS_SECTOR_SIZE, 0xEE);
    // From sector 1 of 3 two sectors are left, so 5 shrinks to 2.
    EXPECT_EQ(hubsReqRd(f, 5, buffer.data()), 2) << "capped at the region's sectors";
    EXPECT_EQ(hubsGetStat(f), HUBS_STAT_COMPLETE) << "complete at once";
    // The region holds 5000 - 2048 = 2952 bytes from sector 1 on. Bytes 2952 to 4095 of the buffer
    // complete the second sector and must be zero.
    EXPECT_TRUE(std::equal(region.begin() + 2048, region.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + (5000 - 2048), buffer.begin() + 4096,
                            [](std::uint8_t b) { return b == 0; }));
    hubsClose(f);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(MemoryFileDevice, Errors) {
    EXPECT_EQ(hubsOpen("MFS:1234.10", nullptr, HUBS_MODE_WRITE), nullptr);
    // This name and the next two fail while the address is read: too many digits, a character that
    // is not hexadecimal, and address zero. Each gives the device's short text followed by that of
    // the layer above.
    EXPECT_EQ(hubsOpen("MFS:123456789abcdef.10", nullptr, HUBS_MODE_READ), nullptr);
    EXPECT_EQ(hubsOpen("MFS:12x4.10", nullptr, HUBS_MODE_READ), nullptr);
    EXPECT_EQ(hubsOpen("MFS:0.10", nullptr, HUBS_MODE_READ), nullptr);
    const HubsDevOps* d = mfs_GetOps();
    EXPECT_EQ(d->Open(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(d->Seek(nullptr, 0, 0), 0);
    EXPECT_EQ(d->Tell(nullptr), 0);
    EXPECT_EQ(d->ReqRd(nullptr, 1, nullptr), 0);
    EXPECT_EQ(d->GetStat(nullptr), HUBS_STAT_ERROR);
    const auto region = Pattern(16);
    // The device expects the name without its prefix, so the 4 characters of MFS: are skipped. The
    // temporary string lives until the end of this statement, long enough for the call.
    HubsDevHandle h = d->Open(MfsName(region.data(), region.size()).c_str() + 4, nullptr, 0);
    ASSERT_NE(h, nullptr);
    // The count is checked before the buffer: with both wrong, the text is about the negative
    // count.
    EXPECT_EQ(d->ReqRd(h, -1, nullptr), 0);
    EXPECT_EQ(d->ReqRd(h, 1, nullptr), 0);
    // This device accepts a new sector length, unlike the host driver. The 16 bytes are then 16 /
    // 4 = 4 sectors, where 2048-byte sectors would give 1.
    d->SetSctLen(h, 4);
    EXPECT_EQ(d->Seek(h, 0, 2), 4) << "sizes in sectors follow the sector size";
    d->Close(h);
    EXPECT_EQ(errors.take(),
              (Texts{"E01100302:rw is illigal.(tyLoOpen)", "hubsOpen #6:can not open file", "Error",
                     "hubsOpen #6:can not open file", "Error", "hubsOpen #6:can not open file", "Error",
                     "hubsOpen #6:can not open file", "E01100301:fname is null.(tyLoOpen)",
                     "E01100305:handl is null.", "E01100306:handl is null.", "E01100307:handl is null.",
                     "E0092912:handl is null.", "E01100308:nsct < 0.(tyLoReqRd)",
                     "E01100309:buf is null.(tyLoReqRd)"}));
}

} // namespace
