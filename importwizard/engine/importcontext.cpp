#include "importwizard/engine/importcontext.h"

#include <algorithm>

namespace {

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

QString importRun_tableName(ImportTable table)
{
    static const char* const names[kImportTableCount] = {
        "awz_auftrag",  "awz_inspektion_haltung", "awz_inspektion_knoten", "AWZ_ZUSTAND_HALTUNG",
        "AWZ_ZUSTAND_Knoten", "AWZ_FILM", "AWK_HALTUNG", "AWK_Abwasserknoten", "AWK_Abwasserbauwerk",
        "AWZR_INSPEKTION_HALTUNG"};
    return QLatin1String(names[int(table)]);
}

QString importRun_qualifierPrefix(const QString& qualifier)
{
    if (qualifier.isEmpty())
        return {};
    QString prefix = qualifier + u'.';
    prefix.replace(QStringLiteral(".."), QStringLiteral("."));
    return prefix;
}

QString importRun_codingSystemCode(const QString& choice)
{
    const int sep = choice.indexOf(QStringLiteral(" - "));
    const QString code = sep < 0 ? QString() : choice.left(sep).trimmed();
    return code.isEmpty() ? QStringLiteral("5") : code;
}

// ---- ImportContext ---------------------------------------------------------------------------------

QString ImportContext::tableName(ImportTable t) const
{
    return importRun_qualifierPrefix(qualifier) + importRun_tableName(t);
}

QString ImportContext::dateText(TDateTime date) const
{
    if (date == 0)
        return {};
    int y = 0, m = 0, d = 0;
    decodeDate(date, y, m, d);
    const QString year = QStringLiteral("%1").arg(y, 4, 10, QLatin1Char('0'));
    return currentModel ? twoDigits(d) + u'.' + twoDigits(m) + u'.' + year : year + twoDigits(m) + twoDigits(d);
}

QString ImportContext::createdUserColumn() const
{
    return currentModel ? QStringLiteral("KV_CREATED_USER") : QStringLiteral("USER_CREATED");
}

QString ImportContext::createdDateColumn() const
{
    return currentModel ? QStringLiteral("KV_CREATED_DATE") : QStringLiteral("DATE_CREATED");
}

QString ImportContext::orderCatalogueColumn() const
{
    return currentModel ? QStringLiteral("katalog") : QStringLiteral("katalog_ref");
}

QString ImportContext::referenceTo(qint64 oid, const QString& globalId) const
{
    if (currentModel)
        return globalId;
    return oid < 0 ? QString() : QString::number(oid);
}

int ImportContext::transferColumn(int layer, const QString& column) const
{
    if (!transfer || layer < 0 || layer >= int(transfer->aLayers.size()))
        return -1;
    if (transferColumns.size() < transfer->aLayers.size()) {
        transferColumns.resize(transfer->aLayers.size());
        transferColumnsByPlace.resize(transfer->aLayers.size());
    }
    QHash<const QChar*, TransferColumnByPlace>& places = transferColumnsByPlace[size_t(layer)];
    const auto atPlace = places.constFind(column.constData());
    if (atPlace != places.constEnd() && atPlace->name == column)
        return atPlace->index;
    QHash<QString, int>& columns = transferColumns[size_t(layer)];
    auto known = columns.constFind(column);
    if (known == columns.constEnd())
        known = columns.insert(column, geoData_getColIndex(*transfer, layer, column));
    // Names made on the fly come and go at changing places: the table of places stays small.
    if (places.size() >= 1024)
        places.clear();
    places.insert(column.constData(), {column, *known});
    return *known;
}

int ImportContext::transferColumn(int layer, const char* column) const
{
    if (!transfer || layer < 0 || layer >= int(transfer->aLayers.size()))
        return -1;
    if (transferColumnsByText.size() < transfer->aLayers.size())
        transferColumnsByText.resize(transfer->aLayers.size());
    QHash<const char*, TransferColumnByText>& columns = transferColumnsByText[size_t(layer)];
    const auto known = columns.constFind(column);
    if (known != columns.constEnd() && known->text == column)
        return known->index;
    const int index = transferColumn(layer, QString::fromLatin1(column));
    columns.insert(column, {QByteArray(column), index});
    return index;
}

QString ImportContext::transferValue(int layer, int element, int column) const
{
    const TElement* e = transfer ? geoData_element(*transfer, layer, element) : nullptr;
    if (!e || column < 0)
        return {};
    if (elementValues.size() < transfer->aLayers.size())
        elementValues.resize(transfer->aLayers.size());
    ElementValues& known = elementValues[size_t(layer)];
    const QString& text = e->sColumnValues.text();
    if (known.element != e || known.text != text.constData() || known.size != text.size()) {
        known.element = e;
        known.text = text.constData();
        known.size = text.size();
        known.starts.clear();
        known.starts.push_back(0);
        known.escaped = false;
        const QChar* chars = text.constData();
        for (qsizetype at = 0; at < text.size(); ++at) {
            if (chars[at] == u'#')
                known.starts.push_back(at + 1);
            else if (chars[at] == u'&')
                known.escaped = true;
        }
    }
    const qsizetype separators = qsizetype(known.starts.size()) - 1;
    if (column > separators)
        return {};
    const qsizetype start = known.starts[size_t(column)];
    // The last character is never taken: a value ends at its separator or before the text's end.
    const qsizetype end = column < separators ? known.starts[size_t(column) + 1] - 1 : text.size() - 1;
    if (end <= start)
        return {};
    const QString v = text.mid(start, end - start);
    return known.escaped && v.contains(u'&') ? geoData_decodeValue(v) : v;
}

QList<int> ImportContext::filmsOf(const QString& tid, const QString& objId) const
{
    QList<int> films = tid.isEmpty() ? QList<int>() : filmsByObject.value(tid);
    if (!objId.isEmpty() && objId != tid) {
        films += filmsByObject.value(objId);
        std::sort(films.begin(), films.end());
    }
    return films;
}

const QStringList& ImportContext::copyColumnsOf(int layer) const
{
    static const QStringList kNone;
    if (!transfer || layer < 0 || layer >= int(transfer->aLayers.size()))
        return kNone;
    if (copyColumnNames.size() < transfer->aLayers.size())
        copyColumnNames.resize(transfer->aLayers.size());
    QStringList& names = copyColumnNames[size_t(layer)];
    const std::vector<TColumn>& columns = transfer->aLayers[size_t(layer)].aColumns;
    if (names.size() != int(columns.size())) {
        names.clear();
        for (const TColumn& c : columns)
            names << QStringLiteral("U_") + c.name;
    }
    return names;
}

