/*
 * Tests the lock-file guard, which lets only one holder have a path at a time and frees it on
 * Unlock or destruction. Also tests the per-user lock path, which is built from XDG_RUNTIME_DIR
 * or, when that is unset, from TMPDIR. The second test changes both environment variables for the
 * whole process and puts XDG_RUNTIME_DIR back at its end.
 */
#include "platform/base/LockFile.h"

#include "platform/base/Path.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zenolo;

TEST(LockFile, ASecondGuardIsRefusedUntilTheFirstEnds)
{
    test::TempDir dir;
    const std::wstring path = FromNativePath((dir.path() / "tovaline.lock").string());
    LockFile first;
    ASSERT_TRUE(first.TryLock(path));
    EXPECT_TRUE(first.isLocked());

    LockFile second;
    int looks = 0;
    // The callback runs while the refused lock keeps retrying for the given bound, so looks ends
    // above zero even though the lock is never taken.
    EXPECT_FALSE(second.TryLock(path, 120, [&] { ++looks; }));
    EXPECT_GT(looks, 0); // a waiting UI thread gets to pump
    EXPECT_FALSE(second.isLocked());
    EXPECT_FALSE(second.errorText().empty());

    first.Unlock();
    EXPECT_TRUE(second.TryLock(path));
    {
        LockFile third;
        // Another guard in the same process is refused too, so the lock is per path and not per
        // process.
        EXPECT_FALSE(third.TryLock(path));
    }
    second.Unlock();
    {
        LockFile scoped;
        EXPECT_TRUE(scoped.TryLock(path));
    } // the destructor releases it
    LockFile fourth;
    EXPECT_TRUE(fourth.TryLock(path));
}

TEST(LockFile, PerUserPath)
{
    test::TempDir dir;
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // The expected path is the runtime folder in FromNativePath form plus a backslash, "zenolo-",
    // the name and ".lock".
    EXPECT_EQ(LockFile::UserLockPath(L"tovaline"),
              FromNativePath(dir.path().string()) + L"\\zenolo-tovaline.lock");
    LockFile a, b;
    EXPECT_TRUE(a.TryLockUser(L"tovaline"));
    EXPECT_FALSE(b.TryLockUser(L"tovaline"));
    // A different name gives a different lock file, so b can hold it while a still holds the
    // first.
    EXPECT_TRUE(b.TryLockUser(L"ZenoloInstall"));

    // Without a runtime folder the lock lives in a folder of the user's own under temp.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.path().c_str(), 1);
    // a still holds the lock under XDG_RUNTIME_DIR, but with that variable unset the path now lies
    // under TMPDIR, so c is not refused.
    LockFile c;
    EXPECT_TRUE(c.TryLockUser(L"tovaline"))
        << std::string(c.errorText().begin(), c.errorText().end());
    EXPECT_NE(LockFile::UserLockPath(L"tovaline").find(L"zenolo-"), std::wstring::npos);
    unsetenv("TMPDIR");
    // Only XDG_RUNTIME_DIR is restored; TMPDIR was unset just above.
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
