#include "importwizard/ui/frminspexwindows.h"

#include "foundation/language.h"

TfrmInspexPipeSelect::TfrmInspexPipeSelect(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmInspexPipeSelect"));
    setWindowTitle(QStringLiteral("Zuordnung Haltungs-Untersuchung zu Haltung"));
    geoData_initGeoSet(geoSet);
}

void TfrmInspexPipeSelect::loadGisData(const QString& prefix)
{
    // Loads the manholes, pipes and linear structures of the target into the map; not built yet, the
    // map keeps what it holds.
    Q_UNUSED(prefix);
}

TfrmPrintOut::TfrmPrintOut(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmPrintOut"));
    setWindowTitle(language_loadStr(12008, QStringLiteral("Drucken")));
}

TfrmPrintOutJpgSet::TfrmPrintOutJpgSet(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPrintOutJpgSet"));
    setWindowTitle(language_loadStr(12401, QStringLiteral("JPG Ausgabe")));
}
