// Attribute strings and column and layer look-up.

#include "foundation/textfold.h"
#include "geodata/geodata.h"

namespace {

// The column text separates values with "#", so a "#" inside a value is stored as this sequence
// and can never be read back as a separator.
const QString kEscHash = QStringLiteral("&035");
const QString kEscAmp = QStringLiteral("&038");
// "#" escaped when the value also holds "&": the "&" of "&035" is escaped in its turn.
const QString kEscHashAfterAmp = QStringLiteral("&038035");

// The element's isModified flag is set only while geoData_isMarking reports marking as on.
// Otherwise edits leave the flag untouched.
void markElement(TElement& element)
{
    if (geoData_isMarking()) element.isModified = true;
}

} // namespace

QString geoData_encodeValue(const QString& value)
{
    // Equivalent to replacing every "#" by "&035" (when the value holds "#") and then every "&" by
    // "&038" (when the value held "&" before the first replacement), in one pass.
    const bool hasHash = value.contains(u'#');
    const bool hasAmp = value.contains(u'&');
    // A value without either character needs no escaping and is returned as it stands.
    if (!hasHash && !hasAmp) return value;
    QString r;
    r.reserve(value.size() + 8);
    for (QChar c : value) {
        // For example, "a#&" becomes "a&038035&038". geoData_decodeValue first turns that into
        // "a&035&" and then into "a#&".
        if (c == u'#')
            r += hasAmp ? kEscHashAfterAmp : kEscHash;
        else if (c == u'&')
            r += kEscAmp;
        else
            r += c;
    }
    return r;
}

QString geoData_decodeValue(const QString& text)
{
    // Every escape sequence starts with "&", so text without one cannot hold any escape.
    if (!text.contains(u'&')) return text;
    QString r = text;
    // This undoes the two encoding steps in reverse order. The "&038" sequences must go first so
    // that "&038035" turns into "&035" before that becomes "#".
    r.replace(kEscAmp, QStringLiteral("&"));
    r.replace(kEscHash, QStringLiteral("#"));
    return r;
}

QString geoData_getValue(const TElement& element, int colIndex)
{
    const TColumnValues& cv = element.sColumnValues;
    const qsizetype start = cv.columnStart(colIndex);
    // A negative start means that the element has no such column, which reads as an empty value.
    if (start < 0) return QString();
    const QString& s = cv.text();
    qsizetype end = s.indexOf(u'#', start);
    if (end < 0) end = s.size() - 1;  // the last character is never taken
    // An empty column such as the middle of "a##" gives end == start. So does an unterminated
    // one-character last value. Both read as empty.
    if (end <= start) return QString();
    const QString v = s.mid(start, end - start);
    // Decoding is skipped unless an escape could be present.
    return v.contains(u'&') ? geoData_decodeValue(v) : v;
}

void geoData_setValue(TElement& element, int colIndex, const QString& value)
{
    // Negative column indices are ignored without any change.
    if (colIndex < 0) return;
    const QString e = geoData_encodeValue(value);
    TColumnValues& cv = element.sColumnValues;
    const qsizetype seps = cv.separatorCount();
    // Column colIndex has no closing separator when there are at most colIndex separators. For
    // example, "a#b#" has 2 separators, so columns 0 and 1 exist. Writing column 3 then passes 1
    // as the number of missing columns.
    if (seps <= colIndex) {
        if (cv.isEmpty() || cv.text().back() == u'#') {
            // The column does not exist yet and the string ends with a separator: its old text is
            // empty, so writing it appends the missing separators, the value and its separator.
            cv.appendColumn(colIndex - seps, e);
            // Appending an empty value leaves the column empty, as it read before, so the element
            // is not marked.
            if (!e.isEmpty()) markElement(element);
            return;
        }
        // An unterminated last value: close it and add the missing columns, then replace below.
        for (qsizetype i = seps; i <= colIndex; ++i) cv += QChar(u'#');
    }
    // Past this point the target column is closed by a separator. For example, "a#b" written at
    // column 2 is padded to "a#b##", and column 2 is the empty span before the final "#".
    const qsizetype start = cv.columnStart(colIndex);
    if (start < 0) return;
    const qsizetype close = cv.text().indexOf(u'#', start);
    if (close < 0) return;
    // The encoded texts are compared, so writing an unchanged value neither edits the string nor
    // marks the element.
    if (QStringView(cv.text()).mid(start, close - start) == e) return;
    cv.replace(start, close - start, e);
    markElement(element);
}

// Returns the first column whose name matches under text_sameText. An empty name or an unknown
// layer gives -1.
int geoData_getColIndex(const TGeoSet& geoSet, int layerIndex, const QString& colName)
{
    if (colName.isEmpty()) return -1;
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return -1;
    for (size_t i = 0; i < layer->aColumns.size(); ++i)
        if (text_sameText(layer->aColumns[i].name, colName)) return int(i);
    return -1;
}

// Table names are searched across all layers before any layer name is tried. A table-name match
// therefore wins over an earlier layer whose layer name matches. Query layers are never matched.
int geoData_getLayerIndex(const TGeoSet& geoSet, const QString& name, bool alsoLayerName)
{
    if (name.isEmpty()) return -1;
    for (size_t i = 0; i < geoSet.aLayers.size(); ++i) {
        const TLayer& l = geoSet.aLayers[i];
        if (!l.isQueryLayer && text_sameText(l.tableName, name)) return int(i);
    }
    if (alsoLayerName) {
        for (size_t i = 0; i < geoSet.aLayers.size(); ++i) {
            const TLayer& l = geoSet.aLayers[i];
            if (!l.isQueryLayer && text_sameText(l.layerName, name)) return int(i);
        }
    }
    return -1;
}

QString geoData_getJoinedValue(const TGeoSet& geoSet, int layerIndex, int elemIndex, const QString& colName)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    // A negative joinedElemIndex means the element has no joined row.
    if (!layer || !element || element->joinedElemIndex < 0) return QString();
    // The join table is found by table name first and then by layer name.
    const int j = geoData_getLayerIndex(geoSet, layer->joinTablename, true);
    const TLayer* joined = geoData_layer(geoSet, j);
    // The joined index is checked against the joined layer's elementCount as well as by
    // geoData_element.
    if (!joined || element->joinedElemIndex >= joined->elementCount) return QString();
    const TElement* je = geoData_element(geoSet, j, element->joinedElemIndex);
    if (!je) return QString();
    const qsizetype dot = colName.indexOf(u'.');
    // Any qualifier up to the first dot is dropped, so "parcels.owner" looks up "owner".
    const QString name = dot < 0 ? colName : colName.mid(dot + 1);
    return geoData_getValue(*je, geoData_getColIndex(geoSet, j, name));
}

QString geoData_getValueByName(const TGeoSet& geoSet, int layerIndex, int elemIndex, const QString& colName)
{
    if (colName.isEmpty()) return QString();
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!layer || !element) return QString();
    const int c = geoData_getColIndex(geoSet, layerIndex, colName);
    // A column of the layer itself takes precedence over a column of the same name in the joined
    // table.
    if (c >= 0) return geoData_getValue(*element, c);
    if (!layer->joinTablename.isEmpty()) return geoData_getJoinedValue(geoSet, layerIndex, elemIndex, colName);
    return QString();
}

void geoData_setValueByName(TGeoSet& geoSet, int layerIndex, int elemIndex, const QString& colName,
                            const QString& value)
{
    const int c = geoData_getColIndex(geoSet, layerIndex, colName);
    if (c < 0) return;
    TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!element) return;
    geoData_setValue(*element, c, value);
    // The layer is flagged unsaved and for redraw whenever marking is on, even if the value was
    // unchanged.
    if (geoData_isMarking()) {
        TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        layer.isDataUnsaved = true;
        layer.isLayerDrawRequest = true;
    }
}

void geoData_addColumn(TLayer& layer, const QString& name, const QString& colType)
{
    // A name already present under text_sameText is not added again. Empty names skip this check
    // and are always appended.
    if (!name.isEmpty()) {
        for (const TColumn& c : layer.aColumns)
            if (text_sameText(c.name, name)) return;
    }
    TColumn column;
    column.name = name;
    column.colType = colType;
    layer.aColumns.push_back(std::move(column));
    layer.isDataUnsaved = true;
    layer.isLayerDrawRequest = true;
}

void geoData_addDomainValue(TColumn& column, const QString& value, const QString& descr)
{
    // Values are appended as given, with no check for duplicates.
    column.aDomainValues.push_back(TDomainValue{value, descr});
}
