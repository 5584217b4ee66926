#pragma once
// The wizard driven with real windows offscreen: an environment of the test's own (program path in a
// private folder, settings file named on the command line, no splash wait, an exit hook that records
// the code) and a scripted dialog service.

#include "foundation/frmlog.h"
#include "foundation/windowsdialogs.h"
#include "importwizard/ui/appenv.h"
#include "importwizard/ui/frminspexpages.h"
#include "importwizard/ui/inspexwizard.h"
#include "tests/support/testsupport.h"
#include "widgets/frmlogwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frmLog_setDebugMode(false);
        frmLog_setLogFileName(QString());
        frmLog_setMaxLevel(4);
    }

    void TearDown() override
    {
        wizard.reset();
        frmLog_setDebugMode(false);
        frmLog_setLogFileName(QString());
        frmLog_setMaxLevel(4);
        if (frmLog) {
            frmLog->hide();
            frmLog->Memo1->clear();
        }
    }

    QString settingsPath() const { return dir.file(QStringLiteral("settings.ini")); }

    AppEnv makeEnv(bool extended = false, const QString& programName = QStringLiteral("Inspex"))
    {
        AppEnv env;
        env.programPath = dir.file(programName);
        env.arguments = {env.programPath, settingsPath()};
        env.configFolder = dir.file(QStringLiteral("config"));
        env.splashMs = 0;
        env.userName = QStringLiteral("tester");
        env.computerName = QStringLiteral("host1");
        env.extendedEdition = extended;
        std::vector<int>* exitCodes = &exits;
        env.exitHook = [exitCodes](int code) { exitCodes->push_back(code); };
        env.today = QDate(2024, 5, 6);
        return env;
    }

    // Creates the wizard and shows page 1 (its start-up sequence waits for the timer).
    InspexWizard& create(const AppEnv& env, InspexWizardWindows windows = {})
    {
        wizard = std::make_unique<InspexWizard>(env, std::move(windows));
        wizard->start();
        return *wizard;
    }

    // Creates the wizard, shows page 1 and runs its start-up sequence to the end.
    InspexWizard& started(const AppEnv& env, InspexWizardWindows windows = {})
    {
        InspexWizard& w = create(env, std::move(windows));
        EXPECT_TRUE(waitFor([&] { return w.page1()->startupDone() || w.isExiting(); }));
        return w;
    }

    // Lets events run until the condition holds (false after 5 s).
    template <typename Pred>
    static bool waitFor(Pred pred)
    {
        QElapsedTimer timer;
        timer.start();
        while (!pred()) {
            if (timer.elapsed() > 5000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // The only visible page ("" when none or several).
    QString visiblePage() const
    {
        QStringList names;
        for (TfrmInspexPage* page : wizard->pages())
            if (page->isVisible())
                names << page->pageName();
        return names.size() == 1 ? names.front() : names.join(u',');
    }

    // Saves a picture of the window in the artefacts folder as <name>.png (for looking at, not
    // compared); false when it cannot be written.
    static bool saveScreenshot(QWidget* window, const QString& name)
    {
        const QString folder = QStringLiteral(INSPEX_WIZARD_ARTEFACTS);
        return QDir().mkpath(folder) && window->grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }

    TestDir dir;
    ScriptedDialogService dialogs;
    ScopedDialogService scopedDialogs{&dialogs};
    std::vector<int> exits;
    std::unique_ptr<InspexWizard> wizard;
};
