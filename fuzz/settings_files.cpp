// The key=value files the program reads whole and writes back: an input is taken in turn as the
// wizard's settings file (with the value-mapping lines), as a connection file, as the file of a
// registry root, as a plan title's variable file and as a raster's sidecar. Each is read, changed and
// written back through its own routine, then read again.
//
// Checks: a value written is read back as written; the settings save keeps every line that is none of
// the four keys it sets; a connection read gives a database name or no connection.

#include "database/sdeconnection.h"
#include "foundation/ansi.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "fuzz/support/formatsfixture.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importsettings.h"
#include "importwizard/engine/importquestions.h"
#include "importwizard/engine/valuemapping.h"
#include "mapview/rasterimages.h"
#include "platform/registry.h"
#include "platform/safefile.h"
#include "printout/plantitle.h"

#include <QDir>
#include <QString>

void fuzzsupport::setUp() { initializeFormats(); }

namespace {

// No question is answered: only the lines of the file map values.
class NoQuestions : public ImportQuestions {
public:
    std::optional<QString> askValueMapping(const ValueMappingQuestion&) override { return std::nullopt; }
};

bool isRememberedKey(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) return false;
    const QString name = line.left(eq);
    for (const char16_t* key : {importSettingsKeys::kavenodatabase, importSettingsKeys::qualifier,
                                importSettingsKeys::codingsystem, importSettingsKeys::videopath})
        if (text_compareText(name, QString::fromUtf16(key)) == 0) return true;
    return false;
}

void settingsFile(const QByteArray& input)
{
    const QString file = fuzzsupport::writeFile(QStringLiteral("Inspex.ini"), input);
    importSettings_load(file);
    NoQuestions questions;
    ValueMapping mapping(file, questions, [](const QString&, const QString&) { return std::optional<TStringList>(); });
    mapping.load();
    for (qsizetype i = 0; i < std::min<qsizetype>(mapping.lookupMappings().count(), 8); ++i) {
        const QStringList parts = mapping.lookupMappings().name(i).split(u'.');
        if (parts.size() >= 4)
            mapping.getLookp(parts[1], parts[2], parts.mid(3).join(u'.'));
    }

    TStringList before;
    before.setText(text_readFileWithBom(file));
    ImportSettingsRemembered values;
    values.kavenodatabase = QStringLiteral("/fuzz/kanal.gdb");
    values.qualifier = QStringLiteral("dbo");
    FUZZ_CHECK(importSettings_save(file, values), QStringLiteral("the settings are not written"));
    const ImportSettings read = importSettings_load(file);
    FUZZ_CHECK(read.kavenodatabase == values.kavenodatabase && read.qualifier == values.qualifier,
               QStringLiteral("the remembered values do not read back"));
    // Every other line stays, in its order, as the file's code page gives it back.
    TStringList after;
    after.setText(ansi_readFile(file));
    qsizetype at = 0;
    for (const QString& line : before) {
        if (isRememberedKey(line)) continue;
        const QString kept = ansi_decode(ansi_encode(line));
        while (at < after.count() && after[at] != kept)
            ++at;
        FUZZ_CHECK(at < after.count(), QStringLiteral("the line \"%1\" is gone").arg(kept.left(80)));
        ++at;
    }
}

void connectionFile(const QByteArray& input)
{
    TSdeConnection connection;
    if (sdeConnection_read(fuzzsupport::writeFile(QStringLiteral("target.sde"), input), connection))
        FUZZ_CHECK(!connection.dbname.isEmpty(), QStringLiteral("a connection without a database"));
}

void registryFile(const QByteArray& input)
{
    // The file of the root, where the store looks for it.
    RegistryStore store;
    const QString rootFile = store.fileName();
    QDir().mkpath(rootFile.left(rootFile.lastIndexOf(u'/')));
    FUZZ_CHECK(platform_replaceFile(rootFile, input), QStringLiteral("the registry file is not written"));
    if (store.openKey(QStringLiteral("Software\\Sylvar"), false)) {
        for (const QString& name : store.valueNames())
            store.readString(name);
        store.keyNames();
    }
    FUZZ_CHECK(store.openKey(QStringLiteral("Software\\Fuzz"), true) && store.writeString(QStringLiteral("v"), QStringLiteral("1")),
               QStringLiteral("a value is not written: %1").arg(store.errorText()));
    RegistryStore again;
    FUZZ_CHECK(again.openKey(QStringLiteral("Software\\Fuzz"), false) && again.readString(QStringLiteral("v")) == u"1",
               QStringLiteral("the value written does not read back"));
}

void variableFile(const QByteArray& input)
{
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    geoSet.activeLoadedLegFilename = fuzzsupport::writeFile(QStringLiteral("plan.leg"), {});
    const QString ptv = fuzzsupport::writeFile(QStringLiteral("plan.ptv"), input);
    TitleVariableGrid grid;
    grid.rows = {{QStringLiteral("fuzzprojekt"), QStringLiteral("neu")}};
    FUZZ_CHECK(planTitle_saveTitleVariables(geoSet, grid, true), QStringLiteral("the variables are not written"));
    TStringList lines;
    lines.setText(ansi_readFile(ptv));
    FUZZ_CHECK(lines.value(QStringLiteral("fuzzprojekt")) == u"neu", QStringLiteral("the variable does not read back"));
}

void sidecarFile(const QByteArray& input)
{
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    geoRaster_freeRasters();
    // An image that cannot be decoded: its sidecar is all that places it.
    const QString image = fuzzsupport::writeFile(QStringLiteral("ortho.png"), "no image");
    const QString grf = fuzzsupport::writeFile(QStringLiteral("ortho.grf"), input);
    const int index = geoRaster_addRasterFile(geoSet, image);
    FUZZ_CHECK(index == 0, QStringLiteral("the raster is not added"));
    geoRaster_writeGrf(index, 1, 2, 3, 4, 0);
    TStringList lines;
    lines.setText(ansi_readFile(grf));
    FUZZ_CHECK(strings_strToFloatDef(lines.value(QStringLiteral("xl")), -1) == 1 &&
                   strings_strToFloatDef(lines.value(QStringLiteral("yh")), -1) == 4,
               QStringLiteral("the extent does not read back"));
    geoRaster_freeRasters();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzsupport::kMaxFormatInput) return -1;
    fuzzsupport::resetFormats();
    const QByteArray input = fuzzsupport::bytes(data, size);
    settingsFile(input);
    connectionFile(input);
    registryFile(input);
    variableFile(input);
    sidecarFile(input);
    return 0;
}
