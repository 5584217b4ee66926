// Process environment variables with names found regardless of letter case (A to Z), the
// "username" and "computername" names every Windows machine has, and scoped changes by levels.

#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <QByteArray>
#include "platform/system.h"
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct EnvironmentChange {
    int level;
    QString name;          // the variable as it is named in the process environment
    QString previousValue; // as strings_getEnvironmentVariable gave it before the change
};

int g_environmentLevel = 0;

// Names this program set itself, and the configured ones, whose values texts may show.
QStringList& ownEnvironmentNames()
{
    static QStringList names;
    return names;
}
QStringList& configuredEnvironmentNames()
{
    static QStringList names;
    return names;
}
const QString kSeriesName = QStringLiteral("seriename");

std::vector<EnvironmentChange>& environmentChanges()
{
    static std::vector<EnvironmentChange> changes;
    return changes;
}

bool isValidName(QStringView name)
{
    return !name.isEmpty() && !name.contains(u'=') && !name.contains(QChar(u'\0'));
}

// The name under which the process environment holds the variable: the name itself when it is set,
// else the first variable whose name equals it folding A to Z; empty when there is none.
QString findVariableName(QStringView name)
{
    if (qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) return name.toString();
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        const char* eq = entry;
        while (*eq && *eq != '=') ++eq;
        const QString candidate = QString::fromLocal8Bit(entry, eq - entry);
        if (text_sameText(candidate, name)) return candidate;
    }
    return QString();
}

} // namespace

QString strings_getEnvironmentVariable(QStringView name)
{
    if (!isValidName(name)) return QString();
    const QString actual = findVariableName(name);
    if (!actual.isEmpty()) return qEnvironmentVariable(actual.toLocal8Bit().constData());
    if (text_sameText(name, u"username")) {
        // The variable first, as on Windows; the account name when it is not set.
        const QString user = qEnvironmentVariable("USER");
        return user.isEmpty() ? platform_userName() : user;
    }
    if (text_sameText(name, u"computername")) return platform_hostName();
    return QString();
}

// Records the variable's present value once per level (a second change within the level keeps the
// first record, so that popping the level restores the value from before the level), then sets it.
// A variable that exists under another letter case is changed under that name.
void strings_setEnvironmentVariable(const QString& name, const QString& value)
{
    if (!isValidName(name)) return;
    QString actual = findVariableName(name);
    if (actual.isEmpty()) actual = name;
    auto& changes = environmentChanges();
    bool recorded = false;
    for (const EnvironmentChange& c : changes)
        if (c.level == g_environmentLevel && c.name == actual) recorded = true;
    if (!recorded) changes.push_back({g_environmentLevel, actual, strings_getEnvironmentVariable(name)});
    qputenv(actual.toLocal8Bit().constData(), value.toLocal8Bit());
    if (!strings_isEnvironmentNameAllowed(name)) ownEnvironmentNames().append(name);
}

void strings_setAllowedEnvironmentNames(const QStringList& names)
{
    QStringList cleaned;
    for (const QString& name : names)
        if (isValidName(name.trimmed())) cleaned.append(name.trimmed());
    configuredEnvironmentNames() = cleaned;
}

QStringList strings_allowedEnvironmentNames()
{
    return QStringList{kSeriesName} + ownEnvironmentNames() + configuredEnvironmentNames();
}

bool strings_isEnvironmentNameAllowed(QStringView name)
{
    const QStringView n = name.trimmed();
    if (n.isEmpty()) return false;
    if (text_sameText(n, kSeriesName)) return true;
    for (const QStringList* list : {&ownEnvironmentNames(), &configuredEnvironmentNames()})
        for (const QString& allowed : *list)
            if (text_sameText(allowed, n)) return true;
    return false;
}

QString strings_getAllowedEnvironmentVariable(QStringView name)
{
    return strings_isEnvironmentNameAllowed(name) ? strings_getEnvironmentVariable(name.trimmed()) : QString();
}

void strings_pushEnvironmentLevel() { ++g_environmentLevel; }

// Sets every variable changed at the current level back to its recorded value, in the order of the
// changes. A variable that did not exist before comes back as an empty variable.
void strings_popEnvironmentLevel()
{
    auto& changes = environmentChanges();
    std::vector<EnvironmentChange> kept;
    kept.reserve(changes.size());
    for (EnvironmentChange& c : changes) {
        if (c.level == g_environmentLevel)
            qputenv(c.name.toLocal8Bit().constData(), c.previousValue.toLocal8Bit());
        else
            kept.push_back(std::move(c));
    }
    changes.swap(kept);
    if (g_environmentLevel > 0) --g_environmentLevel;
}

int strings_environmentLevel() { return g_environmentLevel; }

void strings_resetEnvironmentLevels()
{
    g_environmentLevel = 0;
    environmentChanges().clear();
}
