#pragma once
// Qt's own texts (the file and folder choosers, the standard buttons of its dialogs) in the user's
// language, so that they are not English inside a German program.

#include <QLocale>
#include <QString>
#include <memory>

class QTranslator;

// A translator of Qt's texts (the "qtbase" catalogue of the Qt installation, or of folder when given)
// for the first of the locale's languages that has one, else for German. Null when no catalogue
// could be loaded; the caller installs it in the application and keeps it while the program runs.
std::unique_ptr<QTranslator> inspexWizard_qtTranslator(const QLocale& locale = QLocale::system(),
                                                      const QString& folder = QString());
