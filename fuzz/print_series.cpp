// Print-series files (".psd"): an input is a series file. It is loaded, written back unchanged, and
// written again with every page ticked the other way, then loaded once more; then another program
// changes the file, and the series is saved again.
//
// Checks: a save that changes nothing gives the file byte for byte (the lines that are no pages are
// kept in their places, the pages as they were read); after the change the load gives the same pages
// with the other tick and the same kept lines; a save over the file another program changed since the
// load is refused and leaves that program's file byte for byte.

#include <QFile>
#include <QString>

#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"
#include "printout/printseries.h"

namespace {

QByteArray fileBytes(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void fuzzsupport::setUp() { initializeFormats(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    const QByteArray input = fuzzsupport::bytes(data, size);
    const QString file = fuzzsupport::writeFile(QStringLiteral("input.psd"), input);

    PrintSeriesState state;
    printSeries_loadFile(state, file);
    FUZZ_CHECK(printSeries_fileBytes(state.pages, state.keptLines) == input,
               QStringLiteral("a save without a change differs from the file (%1 pages, %2 kept lines)")
                   .arg(state.pages.size())
                   .arg(state.keptLines.size()));

    const std::vector<TPlotSeriePage> read = state.pages;
    const std::vector<PrintSeriesKeptLine> kept = state.keptLines;
    for (TPlotSeriePage& page : state.pages)
        page.enabled = !page.enabled;
    FUZZ_CHECK(printSeries_saveFile(state, file), QStringLiteral("the series is not written"));
    printSeries_loadFile(state, file);
    FUZZ_CHECK(state.pages.size() == read.size(),
               QStringLiteral("%1 pages read again of %2").arg(state.pages.size()).arg(read.size()));
    for (size_t i = 0; i < read.size(); ++i) {
        TPlotSeriePage flipped = read[i];
        flipped.enabled = !flipped.enabled;
        // A number is written back with three (a scale with one) decimals. The line parser keeps a tab
        // only in a line's last place (a name without its closing quote): written back, it reads as a blank.
        QString name = flipped.name;
        name.replace(u'\t', u' ');
        const bool same = state.pages[i].name == name && state.pages[i].enabled == flipped.enabled &&
                          qAbs(state.pages[i].x - flipped.x) <= 0.0005 * (1 + qAbs(flipped.x)) &&
                          qAbs(state.pages[i].y - flipped.y) <= 0.0005 * (1 + qAbs(flipped.y)) &&
                          qAbs(state.pages[i].scale - flipped.scale) <= 0.05 * (1 + qAbs(flipped.scale));
        FUZZ_CHECK(same, QStringLiteral("page %1 \"%2\" changed on the way").arg(i).arg(flipped.name));
    }
    FUZZ_CHECK(state.keptLines == kept, QStringLiteral("the lines that are no pages changed"));

    // Another program's save since the load.
    const QByteArray other = input + "\r\nPLOTPAGE = Name=\"Fremd\", pageX=\"1\", pageY=\"2\", pageScale=\"500\";\r\n";
    fuzzsupport::writeFile(QStringLiteral("input.psd"), other);
    QString refusal;
    FUZZ_CHECK(!printSeries_saveFile(state, file, nullptr, &refusal) && !refusal.isEmpty()
                   && fileBytes(file) == other,
               QStringLiteral("the series was written over the file another program changed"));
    return 0;
}
