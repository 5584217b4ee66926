#pragma once
// The layer budget of one load: however many kinds of objects a file names (classes, feature types,
// element names), one load makes at most so many layers. A reader asks the budget before it appends
// a layer; once the budget is spent, the objects of further tables are not read, and at the end of
// the load the user is told once how many tables and objects were left out, as the parts of a
// transfer are capped. Layers the reader fills again (a table met before) need no new budget.
//
//     GeoLayerBudget budget(fileName);
//     ...
//     if (!budget.take(tableName)) {      // the table gets no layer
//         budget.leaveOut();              // one object of it not read
//         continue;
//     }
//     const int l = geoData_addLayer(geoSet);
//     ...
//     budget.report();                    // at the end of the load; the destructor reports as well

#include <QSet>
#include <QString>
#include <QtGlobal>

// Layers one load may make. A limit for the readers, far above what a real file of any supported
// format makes (a transfer of the inspection model has about 20 classes, an ALKIS file some hundred
// feature types), and low enough that the layers' own memory and the post-load work stay small.
inline constexpr int geoData_layersPerLoad = 1000;

class GeoLayerBudget {
public:
    explicit GeoLayerBudget(QString fileName, int limit = geoData_layersPerLoad);
    // Reports what was left out when report() was not called (a reader that ends by an exception).
    ~GeoLayerBudget();
    GeoLayerBudget(const GeoLayerBudget&) = delete;
    GeoLayerBudget& operator=(const GeoLayerBudget&) = delete;

    // True when one more layer may be made for the table, and counts it; false once the limit is
    // reached: then the table (A-Z folded) is counted among those left out.
    bool take(const QString& tableName);
    // Counts objects that were not read because their table got no layer (a reader that cannot tell
    // how many objects a table holds counts none; the message then names the tables alone).
    void leaveOut(qint64 objects = 1) { m_objectsLeftOut += objects; }

    int limit() const { return m_limit; }
    int layersMade() const { return m_made; }
    bool isSpent() const { return m_made >= m_limit; }
    // Distinct tables left out (counted up to a bound, so that the count itself stays small).
    qint64 tablesLeftOut() const { return m_tablesLeftOut; }
    qint64 objectsLeftOut() const { return m_objectsLeftOut; }
    // The text for the user, empty when nothing was left out.
    QString message() const;
    // Shows the message once (debugMessage_showUserMessage) when something was left out.
    void report();
    // The same, with the message also traced under the reader's module at level 0.
    void report(const QString& module);
    // Nothing is reported, whatever was counted: for a reload of one layer, which may read the whole
    // file again but makes no layers, so that what other tables lost is no news to it.
    void dismiss() { m_reported = true; }

private:
    QString m_fileName;
    int m_limit;
    int m_made = 0;
    qint64 m_tablesLeftOut = 0;
    qint64 m_objectsLeftOut = 0;
    QString m_firstLeftOut;
    QSet<QString> m_leftOut;
    bool m_reported = false;
};
