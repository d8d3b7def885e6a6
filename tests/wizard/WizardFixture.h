#pragma once
// Set-up of the wizard's tests: the toolkit's set-up (the demo installation's skin in a fresh
// database, imaging started) plus the page table and, on request, a main window made the way
// the program makes it, with a product matrix of one or of several product options.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/UiGlobals.h"
#include "wizard/PageTable.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

#include <memory>
#include <vector>

namespace zenolo::test {

class WizardFixture : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        UiMetrics().designWidth = 1000;
        UiMetrics().designHeight = 698;
        FitDesignToScreen();
        savedTable = PageTable();
        CurrentProductFolder.clear();
    }
    void TearDown() override
    {
        app.reset();
        PumpPendingMessages();
        ClearQuit();
        PageTable() = savedTable;
        if (QORDatabase *db = QORDatabase::Instance(); db && matrix)
            db->ProductMatrix = savedMatrix;
        matrix.reset();
        CurrentProductFolder.clear();
        ToolkitFixture::TearDown();
    }

    // Replaces the product matrix by one with these option labels (each with a style sku).
    void UseOptions(const std::vector<std::wstring> &labels)
    {
        QORDatabase *db = QORDatabase::Instance();
        ASSERT_NE(db, nullptr);
        if (!matrix)
            savedMatrix = db->ProductMatrix;
        matrix = std::make_unique<XmlElement>(L"ProductMatrix");
        int n = 1;
        for (const std::wstring &label : labels) {
            XmlElement *option = matrix->AddChild(L"ProductOption");
            option->AddAttribute(int(tok::refSku), L"QOR-50-000" + std::to_wstring(n++));
            option->AddAttribute(int(tok::label), label);
        }
        db->ProductMatrix = matrix.get();
    }

    // Makes the main window as the program does (without running its start-up messages).
    QORAppControl &MakeMainWindow()
    {
        app = std::make_unique<QORAppControl>();
        EXPECT_TRUE(app->Create());
        // The saved project is never offered by a popup here: the offer is counted.
        if (app->session())
            app->session()->SetProjectOffer([this](WindowHandle) {
                ++projectOffers;
                return std::unique_ptr<QORBuildRequest>();
            });
        app->ShowWindow(SW_SHOW);
        return *app;
    }

    std::unique_ptr<QORAppControl> app;
    int projectOffers = 0;
    std::vector<PageRecord> savedTable;
    std::unique_ptr<XmlElement> matrix;
    XmlElement *savedMatrix = nullptr;
};

} // namespace zenolo::test
