#include "importwizard/ui/qttranslations.h"

#include "foundation/debugmessages.h"

#include <QLibraryInfo>
#include <QTranslator>

std::unique_ptr<QTranslator> inspexWizard_qtTranslator(const QLocale& locale, const QString& folder)
{
    const QString path = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto translator = std::make_unique<QTranslator>();
    // The locale's languages in order (de-CH, de, ...); the program's texts are German, so German is
    // the language for users whose language Qt has no catalogue for.
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), path)
        || translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"), path)) {
        debugMessage_write(QStringLiteral("Inspex"), 3,
                           QStringLiteral("Qt texts: %1").arg(translator->filePath()));
        return translator;
    }
    debugMessage_write(QStringLiteral("Inspex"), 1, QStringLiteral("Qt texts: no catalogue in %1").arg(path));
    return nullptr;
}
