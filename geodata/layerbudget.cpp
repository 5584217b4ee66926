#include "geodata/layerbudget.h"

#include "foundation/debugmessages.h"
#include "foundation/textfold.h"

#include <utility>

namespace {

// Names of left-out tables kept to count them; beyond this many the count stops growing.
constexpr qsizetype kNamesKept = 100000;

} // namespace

GeoLayerBudget::GeoLayerBudget(QString fileName, int limit) : m_fileName(std::move(fileName)), m_limit(limit) {}

GeoLayerBudget::~GeoLayerBudget()
{
    try {
        report();
    } catch (...) {
        // A destructor passes nothing on; the load has ended anyway.
    }
}

bool GeoLayerBudget::take(const QString& tableName)
{
    if (m_made < m_limit) {
        ++m_made;
        return true;
    }
    if (m_leftOut.size() < kNamesKept) {
        const QString key = text_lowerAZ(tableName);
        if (!m_leftOut.contains(key)) {
            m_leftOut.insert(key);
            ++m_tablesLeftOut;
            if (m_firstLeftOut.isEmpty()) m_firstLeftOut = tableName;
        }
    }
    return false;
}

QString GeoLayerBudget::message() const
{
    if (m_tablesLeftOut == 0 && m_objectsLeftOut == 0) return QString();
    // A reader that does not count the objects of a table it passes over names only the tables.
    if (m_objectsLeftOut == 0)
        return QStringLiteral("Die Datei '%1' ergibt mehr als %2 Ebenen: %3 weitere Tabellen wurden nicht gelesen "
                              "(die erste: %4).")
            .arg(m_fileName)
            .arg(m_limit)
            .arg(m_tablesLeftOut)
            .arg(m_firstLeftOut);
    return QStringLiteral("Die Datei '%1' ergibt mehr als %2 Ebenen: %3 Objekte von %4 weiteren Tabellen wurden "
                          "nicht gelesen (die erste: %5).")
        .arg(m_fileName)
        .arg(m_limit)
        .arg(m_objectsLeftOut)
        .arg(m_tablesLeftOut)
        .arg(m_firstLeftOut);
}

void GeoLayerBudget::report()
{
    if (m_reported) return;
    m_reported = true;
    const QString text = message();
    if (!text.isEmpty()) debugMessage_showUserMessage(text);
}

void GeoLayerBudget::report(const QString& module)
{
    if (!m_reported && !message().isEmpty()) debugMessage_write(module, 0, message());
    report();
}
