/*
 * Builds the environment that runs a test's child process under the preloaded fault shim, lets
 * that child switch the shim on and off, and reads back the log the shim writes. environment()
 * asks libraryPath() for the built shim and returns nothing without it. Where this process carries
 * AddressSanitizer, it puts the runtime, found by sanitizerRuntime() in the process's memory map,
 * ahead of the shim in LD_PRELOAD. arm() finds the shim's entry point at run time, and readLog()
 * turns each log line back into an Operation.
 */
#include "tests/support/fileshim.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fstream>
#include <string>

namespace fileshim {

namespace {

// The sanitizer runtime this process loaded ('' for none). AddressSanitizer refuses to start when a
// preloaded library comes before its runtime, so a child under the shim preloads the runtime first.
QString sanitizerRuntime()
{
    // Each line of the map ends in the mapped file's path, which starts at its first slash; the
    // first line whose path holds /libasan.so gives the runtime.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::string::size_type slash = line.find('/');
        if (slash == std::string::npos || line.find("/libasan.so", slash) == std::string::npos)
            continue;
        return QFile::decodeName(QByteArray::fromStdString(line.substr(slash)));
    }
    return QString();
}

} // namespace

QString libraryPath()
{
#ifdef INSPEX_FILESHIM_PATH
    // The path comes from the build; a path that names no file is treated as a shim that was not
    // built, so environment() then returns an empty list.
    const QString path = QFile::decodeName(INSPEX_FILESHIM_PATH);
    return QFileInfo::exists(path) ? path : QString();
#else
    return QString();
#endif
}

QList<QPair<QString, QString>> environment(const Plan& plan)
{
    const QString library = libraryPath();
    if (library.isEmpty())
        return {};
    // The child's own preloads come after the shim; the processes that the child starts get them
    // back, without the runtime and the shim.
    const QString before = qEnvironmentVariable("LD_PRELOAD");
    QStringList preload;
    // Static, so the memory map is read only once per process, on the first call.
    static const QString runtime = sanitizerRuntime();
    if (!runtime.isEmpty())
        preload << runtime;
    preload << library;
    // E.g. with a runtime and LD_PRELOAD "a.so" this gives "<runtime>:<shim>:a.so", and "a.so"
    // alone is also handed over as INSPEX_SHIM_PRELOAD.
    if (!before.isEmpty())
        preload << before;
    return {
        {QStringLiteral("LD_PRELOAD"), preload.join(u':')},
        {QStringLiteral("INSPEX_SHIM_PRELOAD"), before},
        {QStringLiteral("INSPEX_SHIM_ROOTS"), plan.roots.join(u':')},
        {QStringLiteral("INSPEX_SHIM_KINDS"), plan.kinds.join(u',')},
        {QStringLiteral("INSPEX_SHIM_MATCH"), plan.match.join(u',')},
        {QStringLiteral("INSPEX_SHIM_AT"), QString::number(plan.at)},
        {QStringLiteral("INSPEX_SHIM_ACTION"), plan.action},
        {QStringLiteral("INSPEX_SHIM_LOG"), plan.log},
        {QStringLiteral("INSPEX_SHIM_ARMED"), plan.armed ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("INSPEX_SHIM_CHANGES"), plan.changesOnly ? QStringLiteral("1") : QStringLiteral("0")},
    };
}

bool arm(bool on)
{
    using ArmFunction = void (*)(int);
    // RTLD_DEFAULT searches every loaded object, so the symbol is found only when the shim is
    // loaded in this process; otherwise the result is null and arm() returns false.
    const auto function = reinterpret_cast<ArmFunction>(::dlsym(RTLD_DEFAULT, "inspex_fileshim_arm"));
    if (!function)
        return false;
    function(on ? 1 : 0);
    return true;
}

QList<Operation> readLog(const QString& logFile)
{
    QList<Operation> operations;
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return operations;
    // A line "12 write /tmp/x/a b" gives number 12, kind "write" and path "/tmp/x/a b": the path
    // is all after the second space, so it may hold spaces. Lines with fewer than two spaces, such
    // as the empty one after the last newline, are skipped, and a non-numeric number reads as 0.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int kindAt = line.indexOf(' ');
        const int pathAt = kindAt < 0 ? -1 : line.indexOf(' ', kindAt + 1);
        if (pathAt < 0)
            continue;
        operations.append({line.left(kindAt).toInt(), QString::fromLatin1(line.mid(kindAt + 1, pathAt - kindAt - 1)),
                           QFile::decodeName(line.mid(pathAt + 1))});
    }
    return operations;
}

} // namespace fileshim
