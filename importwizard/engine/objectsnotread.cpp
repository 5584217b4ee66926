/*
 * Builds the German texts about transfer objects that the load left out because they are not
 * well-formed: the validation lines of a run, the selection page's status line and its message
 * when no inspection could be read. objectsNotRead_lines writes the warning line first and then
 * one line per object, with its class, TID, designation and start line. For objects other than
 * inspections, it also names the inspection the object belongs to, as found by Owners. An Owners
 * is built once per call from the damage layers, the objects not read and the inspection layer,
 * and is only read after that.
 */
#include "importwizard/engine/objectsnotread.h"
#include "importwizard/engine/filereferences.h"
#include "importwizard/engine/importsteps.h"
#include "importwizard/engine/transferselection.h"

#include "foundation/textfold.h"

#include <QHash>

using namespace importsteps;

namespace {

// The class of a table name ("KEK.Kanalschaden" -> "Kanalschaden").
QString className(const QString& table)
{
    // Takes the text after the last dot, so a name without a dot is returned whole.
    const qsizetype dot = table.lastIndexOf(u'.');
    return dot >= 0 ? table.mid(dot + 1) : table;
}

// Finds what the objects left out belong to: the inspections by TID and by OBJ_ID, the damages (read
// or left out) by TID with the inspection their reference names.
class Owners {
public:
    explicit Owners(const ImportContext& c) : m_ctx(c)
    {
        // Without a transfer the maps stay empty, and of() can then name an inspection only by the
        // TID its reference gives.
        if (!c.transfer)
            return;
        // Pipe damages are read before node damages, and the first damage with a given TID keeps
        // its reference. A TID that occurs in both layers therefore maps to the pipe damage's
        // inspection. A layer below 0 is skipped by the loop condition.
        for (const int layer : {c.pipeDamageLayer, c.nodeDamageLayer})
            for (int e = 0; layer >= 0 && e < c.transfer->aLayers[size_t(layer)].elementCount; ++e) {
                const QString tid = value(c, layer, e, "tid");
                if (!tid.isEmpty() && !m_inspectionOfDamage.contains(tid))
                    m_inspectionOfDamage.insert(tid, value(c, layer, e, "UntersuchungRefRef"));
            }
        // A damage that was left out names its inspection too. A TID already taken from a read
        // damage keeps the read damage's reference, and objects without a TID or a reference add
        // nothing.
        for (const TInterlis2ObjectNotRead& o : c.order.objectsNotRead) {
            const QString ref = o.value(u"UntersuchungRefREF");
            if (!o.tid.isEmpty() && !ref.isEmpty() && !m_inspectionOfDamage.contains(o.tid))
                m_inspectionOfDamage.insert(o.tid, ref);
        }
        // The first inspection element with a given OBJ_ID is the one found.
        for (int e = 0; c.inspectionLayer >= 0 && e < c.transfer->aLayers[size_t(c.inspectionLayer)].elementCount; ++e) {
            const QString objId = value(c, c.inspectionLayer, e, "obj_id");
            if (!objId.isEmpty() && !m_inspectionByObjId.contains(objId))
                m_inspectionByObjId.insert(objId, e);
        }
    }

    // How the line names the inspection the object belongs to: ' zur Untersuchung "<name>" (von ...)',
    // by its TID when the transfer holds no such inspection; '' when the object's lines do not tell.
    QString of(const TInterlis2ObjectNotRead& o) const
    {
        // A damage names its inspection through its reference. A file without a reference names
        // its object in "Objekt", which is either an inspection (by TID or OBJ_ID) or a damage
        // whose reference then gives the TID. Example: file Objekt "d7", damage d7 with
        // UntersuchungRefRef "u3", so the inspection TID "u3" is looked up.
        const QString cls = className(o.table);
        QString tid = o.value(u"UntersuchungRefREF");
        if (tid.isEmpty() && text_sameText(cls, u"Datei")) {
            const QString object = o.value(u"Objekt");
            if (const int e = inspection(object); e >= 0)
                return QStringLiteral(" zur ") + fileReferences_inspectionSubject(m_ctx, e);
            tid = m_inspectionOfDamage.value(object);
        }
        if (tid.isEmpty())
            return QString();
        if (const int e = inspection(tid); e >= 0)
            return QStringLiteral(" zur ") + fileReferences_inspectionSubject(m_ctx, e);
        // A TID with no inspection element in the transfer is named as it stands.
        return QStringLiteral(" zur Untersuchung TID \"%1\"").arg(tid);
    }

private:
    // The inspection element of a TID (the one that takes its damages) or of an OBJ_ID; -1 when none.
    int inspection(const QString& key) const
    {
        if (key.isEmpty() || !m_ctx.transfer || m_ctx.inspectionLayer < 0)
            return -1;
        // The TID map is tried before the OBJ_ID map, so a key that matches both finds the
        // inspection with that TID.
        const int e = m_ctx.firstInspectionByTid.value(key, -1);
        return e >= 0 ? e : m_inspectionByObjId.value(key, -1);
    }

    const ImportContext& m_ctx;
    QHash<QString, QString> m_inspectionOfDamage;
    QHash<QString, int> m_inspectionByObjId;
};

} // namespace

QString objectsNotRead_noInspectionMessage(const std::vector<TInterlis2ObjectNotRead>& objects)
{
    // Only objects of class "Untersuchung" are named. An empty list, or one without inspections,
    // gives ''.
    QStringList named;
    for (const TInterlis2ObjectNotRead& o : objects) {
        if (!text_sameText(className(o.table), u"Untersuchung"))
            continue;
        QString subject = o.tid.isEmpty() ? QStringLiteral("Untersuchung ohne TID") : QStringLiteral("Untersuchung TID \"%1\"").arg(o.tid);
        if (const QString name = o.value(u"Bezeichnung"); !name.isEmpty())
            subject += QStringLiteral(" (Bezeichnung \"%1\")").arg(name);
        if (o.line > 0)
            subject += QStringLiteral(" ab Zeile %1").arg(o.line);
        named << subject;
    }
    if (named.isEmpty())
        return QString();
    const QString none = QStringLiteral(" Es können keine Daten importiert werden.");
    // A single inspection uses singular wording; several are joined with ", " in the plural
    // sentence.
    if (named.size() == 1)
        return QStringLiteral("Die Untersuchung der Interlis-Datei konnte nicht gelesen werden: %1 ist nicht "
                              "wohlgeformt.")
                   .arg(named.front())
            + none;
    return QStringLiteral("Keine Untersuchung der Interlis-Datei konnte gelesen werden: %1 sind nicht wohlgeformt.")
               .arg(named.join(QStringLiteral(", ")))
        + none;
}

QString objectsNotRead_warningLine(const QString& transferFile, int count)
{
    // The count decides between the singular text and the plural text with its number.
    return count == 1 ? QStringLiteral("WARNUNG: Die Interlis-Datei \"%1\" wurde nur zum Teil gelesen: 1 Objekt ist nicht "
                                       "wohlgeformt und fehlt im Import.")
                            .arg(transferFile)
                      : QStringLiteral("WARNUNG: Die Interlis-Datei \"%1\" wurde nur zum Teil gelesen: %2 Objekte sind "
                                       "nicht wohlgeformt und fehlen im Import.")
                            .arg(transferFile, QString::number(count));
}

QStringList objectsNotRead_lines(const ImportContext& c)
{
    QStringList lines;
    const std::vector<TInterlis2ObjectNotRead>& objects = c.order.objectsNotRead;
    if (objects.empty())
        return lines;
    // The warning counts every object left out, inspections included.
    lines << objectsNotRead_warningLine(c.order.transferFilePath, int(objects.size()));
    const Owners owners(c);
    for (const TInterlis2ObjectNotRead& o : objects) {
        const QString cls = className(o.table);
        QString subject = o.tid.isEmpty() ? cls + QStringLiteral(" ohne TID") : QStringLiteral("%1 TID \"%2\"").arg(cls, o.tid);
        const bool file = text_sameText(cls, u"Datei");
        // An inspection and a file are named by their designation (a file's is its file name).
        if (text_sameText(cls, u"Untersuchung") || file)
            if (const QString name = o.value(u"Bezeichnung"); !name.isEmpty())
                subject += QStringLiteral(" (Bezeichnung \"%1\")").arg(name);
        // An inspection is itself the owner, so only objects of other classes get an owner part.
        if (!text_sameText(cls, u"Untersuchung")) {
            QString owner = owners.of(o);
            // A file of an object the transfer does not tell as an inspection's: that object, as read.
            if (owner.isEmpty() && file && !o.value(u"Objekt").isEmpty()) {
                owner = QStringLiteral(" zum Objekt \"%1\"").arg(o.value(u"Objekt"));
                if (const QString klasse = o.value(u"Klasse"); !klasse.isEmpty())
                    owner += QStringLiteral(" der Klasse \"%1\"").arg(klasse);
            }
            subject += owner;
        }
        // A line of 0 or less means the start line is unknown, and the object is then named
        // without it.
        const QString where = o.line > 0 ? QStringLiteral("das Objekt ab Zeile %1 der Interlis-Datei").arg(o.line)
                                         : QStringLiteral("das Objekt");
        lines << QStringLiteral("%1: nicht gelesen und nicht importiert, %2 ist nicht wohlgeformt.").arg(subject, where);
    }
    return lines;
}

QString objectsNotRead_loadStatus(qint64 endsEarlyAtLine, int count)
{
    // Example: count 2 with a whole transfer gives "Datei nur zum Teil gelesen: 2 Objekte sind
    // nicht lesbar und fehlen."
    const QString objects = count == 1 ? QStringLiteral("1 Objekt ist nicht lesbar")
                                       : QStringLiteral("%1 Objekte sind nicht lesbar").arg(count);
    if (endsEarlyAtLine > 0) {
        const QString cut = transferSelection_incompleteStatus(endsEarlyAtLine);
        // The incomplete-status text loses its last character, then the objects part and a closing
        // '.' are appended. Without objects it is used unchanged.
        return count > 0 ? cut.chopped(1) + QStringLiteral("; ") + objects + u'.' : cut;
    }
    // A whole transfer with nothing left out gives ''.
    if (count <= 0)
        return QString();
    return QStringLiteral("Datei nur zum Teil gelesen: ") + objects + (count == 1 ? QStringLiteral(" und fehlt.")
                                                                                  : QStringLiteral(" und fehlen."));
}
