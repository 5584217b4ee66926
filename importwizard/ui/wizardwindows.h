#pragma once
// The program's own splash screen and run-time built dialog for the wizard.

#include "importwizard/ui/inspexwizard.h"

InspexWizardWindows inspexWizard_programWindows();
