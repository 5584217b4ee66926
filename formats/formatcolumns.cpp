/*
 * Enforces the per-layer column limit of one load. take lets a name through while the layer has
 * fewer columns than the limit. Past the limit it records the name once, A-Z folded, and counts
 * it. message builds the user text from that count and the first name left out, and report shows
 * it at most once per limit object.
 */
#include "formats/formatcolumns.h"

#include "foundation/debugmessages.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"

#include <utility>

namespace {

// Names left out that are kept to count them; beyond this many the count stops growing.
constexpr qsizetype kNamesKept = 100000;

} // namespace

TColumnLimit::TColumnLimit(QString fileName, int limit) : m_fileName(std::move(fileName)), m_limit(limit) {}

bool TColumnLimit::take(const TLayer& layer, const QString& name) { return take(qsizetype(layer.aColumns.size()), name); }

bool TColumnLimit::take(qsizetype columns, const QString& name)
{
    // With the default limit of 1000, a layer of 999 columns still takes one more name, and at
    // 1000 every further name is refused.
    if (columns < m_limit) return true;
    if (m_leftOut.size() < kNamesKept) {
        const QString key = text_upperAZ(name);
        // Folding makes "Road" and "ROAD" one name left out; once kNamesKept names are held,
        // further names are refused without being counted.
        if (!m_leftOut.contains(key)) {
            m_leftOut.insert(key);
            ++m_namesLeftOut;
            if (m_firstLeftOut.isEmpty()) m_firstLeftOut = name;
        }
    }
    return false;
}

QString TColumnLimit::message() const
{
    if (m_namesLeftOut == 0) return QString();
    return QStringLiteral("Die Datei '%1' ergibt Ebenen mit mehr als %2 Spalten: die Werte von %3 weiteren Spalten "
                          "wurden nicht gelesen (die erste: %4).")
        .arg(m_fileName)
        .arg(m_limit)
        .arg(m_namesLeftOut)
        .arg(m_firstLeftOut);
}

void TColumnLimit::report(const QString& module)
{
    if (m_reported) return;
    m_reported = true;
    const QString text = message();
    if (text.isEmpty()) return;
    debugMessage_write(module, 0, text);
    debugMessage_showUserMessage(text);
}
