// The framework's start and end.

#include "framework/xml/ElementTypes.h"
#include "framework/app/Framework.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/Settings.h"
#include "platform/xml/XmlPlatform.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace zenolo;

// The roots must be set before InitializeFramework, because the session log is placed under the
// server root in a QORReportServer folder. TerminateFramework undoes the start: the log is gone,
// element type lookups return 0 and the server root is cleared.
TEST(Framework, StartAndEnd)
{
    test::TempDir dir;
    ASSERT_TRUE(SetSetting(Setting::ServerRoot, dir.systemPath()));
    ASSERT_TRUE(SetSetting(Setting::ClientRoot, dir.systemPath()));
    ASSERT_TRUE(SetSetting(Setting::HostRoot, dir.systemPath()));

    InitializeFramework();
    EXPECT_TRUE(xml::XercesStarted());
    EXPECT_EQ(GetElementTypeId(L"SystemInfo"), 80);
    ASSERT_NE(CurrentSessionLog(), nullptr);
    EXPECT_EQ(CurrentSessionLog()->GetPath().find(dir.systemPath()), 0u);
    EXPECT_NE(CurrentSessionLog()->GetPath().find(L"\\QORReportServer\\"), std::wstring::npos);

    TerminateFramework();
    EXPECT_EQ(CurrentSessionLog(), nullptr);
    EXPECT_EQ(GetElementTypeId(L"SystemInfo"), 0);
    EXPECT_TRUE(GetServerRoot().empty());
}
