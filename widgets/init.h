#pragma once
// Start-up of the window layer: installs the real dialog service, the real desktop geometry and the
// message box for user messages. Run by a start-up object (foundation/startup.h) after the foundation
// services, once a QApplication exists (or before; nothing is shown until asked); a program that
// makes its application object after the engine's start-up starts this module with a second object.

#include "foundation/init.h"

void widgets_initialize();
// Removes the log window and the installed services.
void widgets_finalize();

inline constexpr EngineModule widgets_module{
    "widgets", 80, &widgets_initialize, &widgets_finalize, {&foundation_module}};
