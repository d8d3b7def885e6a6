#pragma once
// Set-up of the tests that work on the demo installation (demo/): the server and host roots at
// demo/, its application configuration read into the resource database, and the real render
// node and effect classes started, so that every "Render" and effect attribute of the demo
// styles is read by the class it is written for and presentations can be played and captured.

#include "tests/model/ElementFixture.h"
#include "tests/model/ModelFixture.h"

#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "model/QORDatabase.h"
#include "render/RenderClasses.h"

#include <string>

namespace zenolo::test {

class DemoFixture : public ElementFixture
{
protected:
    void SetUp() override
    {
        ElementFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenDemoInstallation(demo, config));
        ASSERT_NE(InitializeRenderClasses(), nullptr);
    }
    void TearDown() override
    {
        TerminateRenderClasses();
        ElementFixture::TearDown();
    }

    std::wstring demo; // the demo installation's folder
    XmlDocument config;
};

} // namespace zenolo::test
