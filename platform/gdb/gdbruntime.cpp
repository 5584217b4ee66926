// The geodatabase runtime check: GDAL's drivers registered once, the needed ones checked, and the
// tried/bound state of a run kept.

#include "platform/gdb/gdbruntime.h"
#include "platform/gdb/gdbprivate.h"

namespace gdb {

namespace {

// Set by the first bind attempt of a run and cleared only by runtime_initialize, so a failed bind
// is not tried again until then.
bool g_tried = false;
bool g_bound = false;
// When set, runtime_hasDriver asks this function instead of GDAL's driver manager.
std::function<bool(const QString&)> g_probe;

bool realProbe(const QString& name)
{
    // GDAL is set up before the lookup so that the driver manager holds its registered drivers
    // when the name is looked up.
    ensureGdal();
    return GetGDALDriverManager()->GetDriverByName(name.toUtf8().constData()) != nullptr;
}

} // namespace

bool runtime_hasDriver(const QString& driverName)
{
    return g_probe ? g_probe(driverName) : realProbe(driverName);
}

void runtime_setDriverProbe(std::function<bool(const QString&)> probe)
{
    g_probe = std::move(probe);
}

void runtime_initialize()
{
    g_tried = false;
    g_bound = false;
}

bool runtime_isBound()
{
    return g_bound;
}

bool runtime_wasTried()
{
    return g_tried;
}

bool runtime_bind(Status* status)
{
    if (g_bound) {
        setStatus(status, Status::success());
        return true;
    }
    // A repeat call after a failure checks nothing again: it reports Failed with an empty message,
    // because only the attempting call carried the reason.
    if (g_tried) {
        setStatus(status, Status::error(StatusCode::Failed, QString()));
        return false;
    }
    // Marked as tried before the checks, so a failure below is remembered.
    g_tried = true;
    ensureGdal();
    QStringList missing;
    // Every missing driver is collected, so the message can name both, e.g. "OpenFileGDB, ESRI
    // Shapefile".
    for (const char* d : {"OpenFileGDB", "ESRI Shapefile"})
        if (!runtime_hasDriver(QString::fromLatin1(d)))
            missing << QString::fromLatin1(d);
    if (!missing.isEmpty()) {
        const QString msg = QStringLiteral("No geodatabase driver found (GDAL %1 without %2).")
                                .arg(runtime_versionText(), missing.join(QStringLiteral(", ")));
        trace(3, msg);
        setStatus(status, Status::error(StatusCode::DriverMissing, msg));
        return false;
    }
    g_bound = true;
    trace(3, QStringLiteral("Geodatabase runtime bound: GDAL %1").arg(runtime_versionText()));
    setStatus(status, Status::success());
    return true;
}

QString runtime_versionText()
{
    return QString::fromLatin1(GDALVersionInfo("RELEASE_NAME"));
}

double runtime_version()
{
    // This goes through the probe, so a test probe without OpenFileGDB makes the version 0.
    if (!runtime_hasDriver(QStringLiteral("OpenFileGDB")))
        return 0;
    const QStringList parts = runtime_versionText().split(u'.');
    if (parts.size() < 2)
        return 0;
    bool ok1 = false, ok2 = false;
    const int major = parts[0].toInt(&ok1);
    const int minor = parts[1].toInt(&ok2);
    if (!ok1 || !ok2)
        return 0;
    // A two-digit minor becomes hundredths: "3.6.2" gives 3 + 6/10 = 3.6, and "3.11.0" gives 3 +
    // 11/100 = 3.11.
    return major + minor / (minor >= 10 ? 100.0 : 10.0);
}

} // namespace gdb
