// Binding of the geodatabase runtime: the tried/bound state of a run over the runtime check of the
// geodatabase layer.

#include "database/arcgisinitialize.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "platform/gdb/gdb.h"
#include "platform/system.h"

namespace {

const QString kModule = QStringLiteral("ArcGisInitialize");

// Together the two flags hold the run state. Neither flag set means "not tried", wasTried alone
// means "failed", and both set means "bound". Only bindRuntime sets them, and only initialize
// clears them.
bool g_isBound = false;
bool g_wasTried = false;

} // namespace

void arcGisInitialize_initialize()
{
    g_isBound = false;
    g_wasTried = false;
    // Both flags are cleared before the runtime is initialised, so the next bindRuntime makes a
    // fresh attempt.
    gdb::runtime_initialize();
}

bool arcGisInitialize_isBound()
{
    return g_isBound;
}

bool arcGisInitialize_wasTried()
{
    return g_wasTried;
}

double arcGisInitialize_versionFromText(const QString& text)
{
    QString t = text;
    const qsizetype firstDot = t.indexOf(u'.');
    if (firstDot >= 0) {
        // Cutting at the second dot keeps major.minor. "3.6.2" becomes "3.6" and reads as 3.6. A
        // text with one dot or none is read whole, and a blank text gives 0 without parsing.
        const qsizetype secondDot = t.indexOf(u'.', firstDot + 1);
        if (secondDot >= 0)
            t.truncate(secondDot);
    }
    t = t.trimmed();
    if (t.isEmpty())
        return 0;
    return strings_strToFloatDef(t, 0);
}

QString arcGisInitialize_getInstalledVersionText()
{
    debugMessage_write(kModule, 3, QStringLiteral("Read ArcGIS Versions"));
    // The runtime counts as installed only when the drivers the layer needs are there.
    if (gdb::runtime_version() <= 0)
        return QString();
    const QString text = gdb::runtime_versionText();
    debugMessage_write(kModule, 3, QStringLiteral("GDAL Version=%1").arg(text));
    return text;
}

double arcGisInitialize_getInstalledVersion()
{
    return arcGisInitialize_versionFromText(arcGisInitialize_getInstalledVersionText());
}

bool arcGisInitialize_bindRuntime()
{
    // A bound runtime returns at once, and a failed attempt is never repeated, so the failure
    // message below is shown at most once per run.
    if (g_isBound)
        return true;
    if (g_wasTried)
        return false;
    PlatformBusyCursor busy;
    bool bound = false;
    try {
        // The version only picks the wording of the failure message: a positive version names its
        // text, while 0 reports a missing driver.
        const double version = arcGisInitialize_getInstalledVersion();
        const QString versionText = arcGisInitialize_getInstalledVersionText();
        debugMessage_write(kModule, 3, QStringLiteral("Load ArcGIS version: \"%1\"").arg(versionText));
        gdb::Status status;
        bound = gdb::runtime_bind(&status);
        if (!bound) {
            if (version > 0)
                debugMessage_showUserMessage(QStringLiteral("No geodatabase runtime found (GDAL Version %1).")
                                                 .arg(versionText));
            else
                debugMessage_showUserMessage(
                    QStringLiteral("No geodatabase runtime found (no geodatabase driver installed)."));
        }
    } catch (...) {
        // Any exception counts as a failed attempt and is still recorded as tried below.
        bound = false;
    }
    g_isBound = bound;
    // Set whatever the outcome, which ends every later attempt in this run.
    g_wasTried = true;
    return bound;
}
