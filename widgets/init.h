#pragma once
// Start-up of the window layer: installs the real dialog service, the real desktop geometry and the
// message box for user messages. Call after foundation_initialize, once a QApplication exists (or
// before; nothing is shown until asked).
void widgets_initialize();
// Removes the log window and the installed services.
void widgets_finalize();
