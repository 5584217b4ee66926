// The two INTERLIS 1 transfer readers (the one that holds the file's lines and the one for large files)
// read the same .itf file with the model of the fuzz targets; where their documented rules agree they
// must give the same geo set: the same layers, columns, elements, values and points. The read-only
// flags are left out (only the first reader looks at the file's attribute).

#include <QString>
#include <cmath>

#include "foundation/ansi.h"
#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/interlis1fixture.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/interlis1_shared.h"

namespace {

constexpr size_t kMaxInput = 128 * 1024;

// The readers join continuation lines by different rules: the lines reader appends every line whose
// keyword is CONT to the line before it (taking a '\' off its end); the large-file reader appends the
// next line, whatever it holds, to every line whose trimmed text ends with '\'. Both pair the same
// lines when each line ends with '\' exactly when the next one is a CONT line, and no such CONT line is
// empty after its keyword (joining it would leave a '\' of the line before at the end, which the
// large-file reader takes for one more continuation). Lines end, for both, with CR LF, LF, CR or
// CR CR LF. Besides, the lines reader honours a byte-order mark, while the large-file reader reads
// every file as Windows-1252.
bool readersAgreeOn(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) return false;
    const QStringList lines = text_splitLines(ansi_decode(QByteArray(bytes).replace("\r\r\n", "\r\n")));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const bool continued = lines[i].trimmed().endsWith(u'\\');
        const bool nextIsCont = itfread::keyword(lines[i + 1]) == u"CONT";
        if (continued != nextIsCont) return false;
        if (nextIsCont && lines[i + 1].mid(4).trimmed().isEmpty()) return false;
    }
    return true;
}

bool sameCoordinate(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void compare(const TGeoSet& lines, const TGeoSet& big)
{
    FUZZ_CHECK(lines.aLayers.size() == big.aLayers.size(),
               QStringLiteral("%1 layers against %2").arg(lines.aLayers.size()).arg(big.aLayers.size()));
    for (int l = 0; l < int(lines.aLayers.size()); ++l) {
        const TLayer& a = lines.aLayers[size_t(l)];
        const TLayer& b = big.aLayers[size_t(l)];
        const QString where = QStringLiteral("layer %1 '%2': ").arg(l).arg(a.tableName);
        FUZZ_CHECK(a.tableName == b.tableName && a.layerName == b.layerName, where + b.tableName);
        FUZZ_CHECK(a.graphicType == b.graphicType,
                   where + QStringLiteral("graphic type %1 against %2").arg(a.graphicType).arg(b.graphicType));
        FUZZ_CHECK(a.pointXCoordIdx == b.pointXCoordIdx && a.pointYCoordIdx == b.pointYCoordIdx,
                   where + QStringLiteral("point columns"));
        FUZZ_CHECK(a.aColumns.size() == b.aColumns.size(), where + QStringLiteral("column count"));
        for (size_t c = 0; c < a.aColumns.size(); ++c)
            FUZZ_CHECK(a.aColumns[c].name == b.aColumns[c].name && a.aColumns[c].colType == b.aColumns[c].colType,
                       where + a.aColumns[c].name + QStringLiteral(" against ") + b.aColumns[c].name);
        FUZZ_CHECK(a.elementCount == b.elementCount,
                   where + QStringLiteral("%1 elements against %2").arg(a.elementCount).arg(b.elementCount));
        FUZZ_CHECK(a.pointCount == b.pointCount,
                   where + QStringLiteral("%1 points against %2").arg(a.pointCount).arg(b.pointCount));
        for (int e = 0; e < a.elementCount; ++e) {
            const TElement& x = a.aElements[size_t(e)];
            const TElement& y = b.aElements[size_t(e)];
            const QString elem = where + QStringLiteral("element %1: ").arg(e);
            FUZZ_CHECK(x.sColumnValues.text() == y.sColumnValues.text(),
                       elem + x.sColumnValues.text() + QStringLiteral(" against ") + y.sColumnValues.text());
            FUZZ_CHECK(x.isDeleted == y.isDeleted, elem + QStringLiteral("deleted flag"));
            const TPntArray p = geoData_getElemPoints(lines, l, e);
            const TPntArray q = geoData_getElemPoints(big, l, e);
            FUZZ_CHECK(p.size() == q.size(), elem + QStringLiteral("%1 points against %2").arg(p.size()).arg(q.size()));
            for (size_t k = 0; k < p.size(); ++k)
                FUZZ_CHECK(sameCoordinate(p[k].x, q[k].x) && sameCoordinate(p[k].y, q[k].y) &&
                               sameCoordinate(p[k].z, q[k].z) && p[k].isArcPnt == q[k].isArcPnt &&
                               p[k].seqIndex == q[k].seqIndex,
                           elem + QStringLiteral("point %1: (%2 %3 %4) against (%5 %6 %7)")
                                      .arg(k)
                                      .arg(p[k].x)
                                      .arg(p[k].y)
                                      .arg(p[k].z)
                                      .arg(q[k].x)
                                      .arg(q[k].y)
                                      .arg(q[k].z));
        }
    }
}

} // namespace

void fuzzsupport::setUp()
{
    fuzzsupport::interlis1ModelFile();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    // Inputs on which the documented rules differ tell nothing here.
    if (!readersAgreeOn(bytes)) return -1;
    const QString file = fuzzsupport::writeFile(QStringLiteral("transfer.itf"), bytes);

    TGeoSet lines, big;
    geoData_initGeoSet(lines);
    geoData_initGeoSet(big);
    datasourceInterlis_loadLayer(lines, -1, file, fuzzsupport::interlis1ModelFile());
    datasourceInterlisBigData_loadLayer(big, -1, file, fuzzsupport::interlis1ModelFile());
    compare(lines, big);
    datasourceInterlis_clear();
    datasourceInterlisBigData_clear();
    return 0;
}
