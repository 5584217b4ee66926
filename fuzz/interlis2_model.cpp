// Reading an INTERLIS 2 data model (.ili) with its imports, then giving the columns of a geo set
// shaped like a loaded transfer (one layer "Topic.Class" per class, a "tid" column and one column per
// attribute) their types. The model's folder also holds a small model "Base" that inputs may import.
// The first line of an input is also parsed as a type text on its own.
//
// Checks: the predefined date domain comes first; every table is found again by its qualified name;
// domain indexes point into the domains.

#include <QString>

#include "fuzz/support/fuzzsupport.h"
#include "geodata/geodata.h"
#include "interlis/interlis2defreader.h"
#include "interlis/interlisdefreader.h"

namespace {

constexpr size_t kMaxInput = 128 * 1024;

const char* const kBaseModel = R"(INTERLIS 2.3;
MODEL Base (de) AT "http://example.org" VERSION "1" =
  IMPORTS UNQUALIFIED INTERLIS;
  DOMAIN
    Farbe = (rot, gruen (hell, dunkel), blau);
    Tiefe = 0.0 .. 20.0;
    Koord = COORD 480000.000 .. 850000.000, 70000.000 .. 310000.000;
  STRUCTURE Adresse =
    Strasse: TEXT*60;
    Ort: MANDATORY TEXT*30;
  END Adresse;
  TOPIC Netz =
    CLASS Knoten =
      Name: TEXT*10;
      Lage: Koord;
    END Knoten;
    ASSOCIATION KnotenKnoten =
      Von -- {0..1} Knoten;
      Nach -- {0..*} Knoten;
    END KnotenKnoten;
  END Netz;
END Base.
)";

void checkAttributes(const TIli2DefModelDescr& model, const std::vector<TIli2DefAttributeDescr>& attributes,
                     const QString& owner)
{
    for (const TIli2DefAttributeDescr& a : attributes) {
        FUZZ_CHECK(a.varDefIndex >= -1 && a.varDefIndex < int(model.aVariableDefs.size()),
                   owner + u'.' + a.name + QStringLiteral(" domain %1").arg(a.varDefIndex));
        ili2Def_getColumnType(a);
    }
}

} // namespace

void fuzzsupport::setUp()
{
    fuzzsupport::writeFile(QStringLiteral("Base.ili"), QByteArray(kBaseModel));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QByteArray input = fuzzsupport::bytes(data, size);
    const QString file = fuzzsupport::writeFile(QStringLiteral("model.ili"), input);

    TIli2DefModelDescr model;
    ili2Def_readModel(model, file);
    FUZZ_CHECK(!model.aVariableDefs.empty() && model.aVariableDefs[0].name == u"INTERLIS_1_DATE",
               QStringLiteral("%1 domains").arg(model.aVariableDefs.size()));

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    for (const TIli2DefTableDescr& t : model.aTables) {
        const QString qualified = t.modellName + u'.' + t.topicName + u'.' + t.tableName;
        checkAttributes(model, t.aAttributes, qualified);
        // Only names the qualified form can spell are looked up again.
        if (iliDef_isIliName(t.modellName) && iliDef_isIliName(t.topicName) && iliDef_isIliName(t.tableName)) {
            const int k = ili2Def_findTableByQualifiedName(model, qualified);
            FUZZ_CHECK(k >= 0 && k < int(model.aTables.size()), qualified);
        }
        const int layer = geoData_addLayer(geoSet);
        TLayer& l = geoSet.aLayers[size_t(layer)];
        l.tableName = t.topicName + u'.' + t.tableName;
        geoData_addColumn(l, QStringLiteral("tid"), QString());
        for (const TIli2DefAttributeDescr& a : t.aAttributes) geoData_addColumn(l, a.name, QString());
    }
    for (const TIli2DefStructureDescr& s : model.aStructures) checkAttributes(model, s.aAttributes, s.structureName);
    for (const TIli2DefAssociationDescr& a : model.aAssociation) {
        FUZZ_CHECK(a.tableIndex1 >= -1 && a.tableIndex1 < int(model.aTables.size()), a.assocName);
        FUZZ_CHECK(a.tableIndex2 >= -1 && a.tableIndex2 < int(model.aTables.size()), a.assocName);
    }
    ili2Def_applyModelToGeoSet(geoSet, model);

    // The first line as a type text, of an attribute and of a domain.
    const qsizetype eol = input.indexOf('\n');
    const QString type = QString::fromUtf8(eol < 0 ? input : input.left(eol));
    TIli2DefAttributeDescr attr, domain;
    ili2Def_parseType(model, type, false, attr);
    ili2Def_parseType(model, type, true, domain);
    FUZZ_CHECK(attr.varDefIndex >= -1 && attr.varDefIndex < int(model.aVariableDefs.size()), type);
    ili2Def_getColumnType(attr);
    ili2Def_getColumnType(domain);
    return 0;
}
