/*
 * Checks how mountinfo lines are parsed into mount entries with a drive kind, how two readings are
 * compared into shell change events, the display name of each kind, and how QORApp keeps its drive
 * list. A MountProbe carries the user id and, when set, a removable-device check, so the tests
 * classify mounts without looking at real devices. EnumerateDrives fills the list and registers
 * one mount watcher, and ClearDriveList removes both.
 */
#include "framework/app/Drives.h"
#include "framework/app/QORApp.h"
#include "framework/net/QORMediaServer.h"

#include <gtest/gtest.h>

#include <map>

using namespace zenolo;

namespace {

// A mount table as a desktop with a container's pseudo mounts, a USB stick, a CD, network shares
// and tmpfs mounts would show it.
const char kMountInfo[] = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                          "22 21 0:20 / /proc rw,nosuid - proc proc rw\n"
                          "23 21 0:21 / /sys rw - sysfs sysfs rw\n"
                          "24 23 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                          "25 21 0:5 / /dev rw - devtmpfs udev rw\n"
                          "26 25 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
                          "27 21 0:24 / /run rw - tmpfs tmpfs rw\n"
                          "28 27 0:25 / /run/user/1000 rw shared:5 - tmpfs tmpfs rw,uid=1000\n"
                          "29 21 8:17 / /media/ann/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
                          "30 21 8:33 / /mnt/backup rw - ext4 /dev/sdc1 rw\n"
                          "31 21 11:0 / /mnt/cdrom ro - iso9660 /dev/sr0 ro\n"
                          "32 21 0:40 / /mnt/nas rw - nfs4 nas:/export rw\n"
                          "33 21 0:41 / /mnt/share rw - cifs //server/share rw\n"
                          "34 21 0:42 / /home/ann/remote rw - fuse.sshfs ann@host: rw\n"
                          "35 21 0:43 / /mnt/dvd ro - udf /dev/sr1 ro\n"
                          "36 21 8:49 / /mnt/data rw master:3 propagate_from:2 - xfs /dev/sdd1 rw\n"
                          "broken line without the separator\n"
                          "37 21 0:44 / /mnt/data rw - overlay overlay rw\n";

// Only the mounts in the expected map survive parsing. proc, sysfs, cgroup2, devtmpfs and the
// tmpfs mounts at /dev/shm and /run are dropped, while the tmpfs under /run/user/1000 becomes a
// RAM disk. The line without the " - " separator is skipped.
TEST(DrivesTest, MountKindsFromAFakeMountInfo)
{
    MountProbe probe;
    probe.userId = 1000;
    // Stands in for the device check: only /dev/sdc1 counts as removable, which makes /mnt/backup
    // removable even though it is not under /media.
    probe.isRemovableDevice = [](const std::string &source) { return source == "/dev/sdc1"; };
    const std::vector<MountEntry> mounts = ParseMountInfo(kMountInfo, probe);

    std::map<std::string, int> kinds;
    for (const MountEntry &m : mounts)
        kinds[m.mountPoint] = m.driveType;
    const std::map<std::string, int> expected = {
        {"/", DRIVE_FIXED},
        {"/run/user/1000", DRIVE_RAMDISK},
        {"/media/ann/USB STICK", DRIVE_REMOVABLE}, // under /media, escape decoded
        {"/mnt/backup", DRIVE_REMOVABLE},          // sysfs says removable
        {"/mnt/cdrom", DRIVE_CDROM},
        {"/mnt/dvd", DRIVE_CDROM},
        {"/mnt/nas", DRIVE_REMOTE},
        {"/mnt/share", DRIVE_REMOTE},
        {"/home/ann/remote", DRIVE_REMOTE},
        {"/mnt/data", DRIVE_FIXED}, // mounted twice: the visible (last) mount counts
    };
    EXPECT_EQ(kinds, expected);
    // The second /mnt/data line is kept as the last entry. The map counts it as fixed even though
    // its type is overlay.
    EXPECT_EQ(mounts.back().fsType, "overlay");
}

// Paths are given in backslash form with a trailing separator. A lost CD mount gives MEDIAREMOVED
// and a lost share gives DRIVEREMOVED. A new mount under /media gives MEDIAINSERTED and a new
// fixed disk gives DRIVEADD. The unchanged root gives nothing, and for this input the removals
// come before the additions.
TEST(DrivesTest, ChangesBetweenTwoReadings)
{
    MountProbe probe;
    probe.userId = 1000;
    const auto before = ParseMountInfo("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                       "31 21 11:0 / /mnt/cdrom ro - iso9660 /dev/sr0 ro\n"
                                       "32 21 0:40 / /mnt/nas rw - nfs4 nas:/export rw\n",
                                       probe);
    const auto after = ParseMountInfo("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                      "29 21 8:17 / /media/ann/USB rw - vfat /dev/sdb1 rw\n"
                                      "33 21 8:33 / /srv/disk rw - ext4 /dev/sdc1 rw\n",
                                      probe);
    const std::vector<std::pair<std::wstring, long>> expected = {
        {L"\\mnt\\cdrom\\", SHCNE_MEDIAREMOVED},
        {L"\\mnt\\nas\\", SHCNE_DRIVEREMOVED},
        {L"\\media\\ann\\USB\\", SHCNE_MEDIAINSERTED},
        {L"\\srv\\disk\\", SHCNE_DRIVEADD},
    };
    EXPECT_EQ(DiffMounts(before, after), expected);
}

TEST(DrivesTest, KindNames)
{
    EXPECT_STREQ(DriveKindName(DRIVE_REMOVABLE), L"Removable-Disk");
    EXPECT_STREQ(DriveKindName(DRIVE_FIXED), L"Local Disk");
    EXPECT_STREQ(DriveKindName(DRIVE_REMOTE), L"Remote Drive");
    EXPECT_STREQ(DriveKindName(DRIVE_CDROM), L"CD-ROM Drive");
    EXPECT_STREQ(DriveKindName(DRIVE_RAMDISK), L"RAM-Disk");
    // An unknown kind has an empty name, not a placeholder.
    EXPECT_STREQ(DriveKindName(DRIVE_UNKNOWN), L"");
}

TEST(DrivesTest, TheDriveListOfTheApplication)
{
    QORApp app;
    // The root file system is always mounted.
    EXPECT_EQ(app.AddDrive(L"\\"), 0);
    ASSERT_EQ(app.driveList.size(), 1u);
    const DriveRecord &root = *app.driveList.front();
    EXPECT_EQ(root.rootPath, L"\\");
    EXPECT_FALSE(root.label.empty());
    // Where a drive letter would be shown, the mount point is.
    EXPECT_EQ(root.displayName, root.label + L" (/)");
    // A folder that is no mount point is not a drive.
    EXPECT_EQ(app.AddDrive(L"\\nonexistent-mount-point\\"), 0);
    EXPECT_EQ(app.driveList.size(), 1u);

    // Removal matches the root path text exactly, so a doubled separator fails with E_FAIL.
    EXPECT_EQ(app.RemoveDrive(L"\\\\"), E_FAIL); // exact text only
    EXPECT_EQ(app.RemoveDrive(L"\\"), 0);
    EXPECT_TRUE(app.driveList.empty());
    // Clearing a list that is already empty still returns 0.
    EXPECT_EQ(app.ClearDriveList(), 0);
}

TEST(DrivesTest, EnumerationWatchesMountsUntilTheListIsCleared)
{
    QORApp app;
    // Enumeration lists the mounts and registers one shell notification, which stays until
    // ClearDriveList.
    EXPECT_EQ(app.EnumerateDrives(0), 0);
    EXPECT_EQ(app.shellNotifications.size(), 1u);
    bool root = false;
    for (const auto &drive : app.driveList)
        root |= drive->rootPath == L"\\";
    EXPECT_TRUE(root);
    // The watcher's thread ends with the list.
    EXPECT_EQ(app.ClearDriveList(), 0);
    EXPECT_TRUE(app.shellNotifications.empty());
    EXPECT_TRUE(app.driveList.empty());
}

} // namespace
