// What the Auto Config GUI tests share: the OEM configurator started on a
// fresh database and ended, and what they do to a dialog: click its
// buttons as the user does and take its picture.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/utils.h>

#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CXvfbDisplay.h"

namespace configautoui {

// Writes a database from the template at path and opens it in the OEM
// configurator, its options under the OEM's company and empty; the
// document, or nullptr with a failure recorded.
inline configauto::CCorvelloConfiguratorDoc* StartOemConfigurator(const std::string& path)
{
    configapp::test::App();
    configdb::SetRegistryCompanyKey("Tesca Corvello");
    configdb::SetServerProfileName(configdb::kServerProfileName);
    configdb::GetServerConfiguration().Empty();
    configdbtest::WriteTemplate(path);
    configapp::test::App().SetOemEdition(true);
    if (!configapp::test::App().InitInstance({path})) {
        ADD_FAILURE() << "the configurator did not open " << path;
        return nullptr;
    }
    configapp::test::Settle();
    auto* doc = dynamic_cast<configauto::CCorvelloConfiguratorDoc*>(configapp::test::App().GetDocument());
    EXPECT_NE(doc, nullptr) << "the OEM edition opened no OEM document";
    return doc;
}

// Closes the main window and ends the configurator, back in the plain edition.
inline void StopOemConfigurator()
{
    if (configapp::CMainFrame* frame = configapp::test::App().GetMainFrame()) frame->Close();
    configapp::test::App().ShutDown();
    configapp::test::App().SetOemEdition(false);
}

// Clicks the dialog's button as the user does; the dialog's own loop runs it.
inline void Click(wxDialog& dialog, int id)
{
    wxWindow* button = dialog.FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->AddPendingEvent(click);
}

// The dialog's picture once it has drawn itself.
inline bool Picture(wxDialog& dialog, const char* name)
{
    dialog.Raise();
    for (int round = 0; round < 10; ++round) {
        configapp::test::Settle();
        wxMilliSleep(30);
    }
    return configapp::test::SaveScreenshot(dialog, ::test::TestArtifactPath(name));
}

} // namespace configautoui
