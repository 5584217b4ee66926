/*
 * Gives the wizard factories for the program's own splash screen and run-time dialog. Each call of
 * a factory makes a new window.
 */
#include "importwizard/ui/wizardwindows.h"

#include "importwizard/ui/frmcustomdlg.h"
#include "importwizard/ui/frmsplashscreen.h"

namespace {

// Adapts TfrmSplashScreen to SplashWindow by forwarding each call to the window it owns.
class SplashScreen : public SplashWindow {
public:
    void setProductTitle(const QString& title) override { m_window.setProductTitle(title); }
    void show() override { m_window.show(); }
    void close() override { m_window.close(); }

private:
    TfrmSplashScreen m_window;
};

} // namespace

InspexWizardWindows inspexWizard_programWindows()
{
    InspexWizardWindows windows;
    windows.splash = [] { return std::make_unique<SplashScreen>(); };
    windows.customDialog = [] { return std::make_unique<TfrmCustomDlg>(); };
    return windows;
}
