// Workspaces of the geodatabase layer: opening by path kind, table lookup, domains, edit sessions
// and lock files.

#include "platform/gdb/gdbprivate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace gdb {

namespace {

QString normalizedPath(const QString& path)
{
    QString p = path;
    p.replace(u'\\', u'/');
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

QString lowerSuffix(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : foldAZ(name.mid(dot));
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

GDALDataset* openDataset(const QString& path, bool update, const char* driver, char** openOptions = nullptr)
{
    const QByteArray p = path.toUtf8();
    const char* drivers[] = {driver, nullptr};
    unsigned flags = GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
    return GDALDataset::FromHandle(GDALOpenEx(p.constData(), flags, drivers, openOptions, nullptr));
}

} // namespace

static Status checkLocks(const WorkspaceImpl& ws)
{
    if (ws.kind != WorkspaceKind::FileGdb)
        return Status::success();
    const QDir dir(ws.realPath);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& e : entries) {
        const QString f = foldAZ(e);
        if (f.endsWith(QLatin1String(".ed.lock")) || f.endsWith(QLatin1String(".wr.lock"))) {
            trace(1, QStringLiteral("Lock file %1 in %2: not written").arg(e, ws.path));
            return Status::error(StatusCode::Locked,
                                 QStringLiteral("Die Geodatabase \"%1\" wird von einem anderen Programm bearbeitet "
                                                "(Sperrdatei \"%2\"). Bitte beenden Sie die Bearbeitung im anderen "
                                                "Programm und versuchen Sie es erneut.")
                                     .arg(ws.path, e));
        }
        if (f.endsWith(QLatin1String(".sr.lock")) || f.endsWith(QLatin1String(".rd.lock")))
            trace(3, QStringLiteral("Shared lock file %1 in %2").arg(e, ws.path));
    }
    return Status::success();
}

// --- WorkspaceImpl -----------------------------------------------------------------------------

WorkspaceImpl::~WorkspaceImpl()
{
    if (editing && ds) {
        // A session that nobody saved is discarded, as a program end without saving would.
        trace(2, QStringLiteral("Edit session of %1 discarded on close").arg(path));
        ds->RollbackTransaction();
    }
}

QList<std::shared_ptr<TableImpl>> WorkspaceImpl::liveTables()
{
    QList<std::shared_ptr<TableImpl>> r;
    for (auto it = tables.begin(); it != tables.end(); ++it)
        if (auto t = it.value().lock())
            r.append(t);
    return r;
}

Status WorkspaceImpl::ensureWritable()
{
    if (readOnly || !ds)
        return Status::error(StatusCode::ReadOnly,
                             readOnlyReason.isEmpty() ? QStringLiteral("The workspace %1 cannot be written").arg(path)
                                                      : readOnlyReason);
    if (!locksChecked) {
        const Status s = checkLocks(*this);
        if (!s.ok())
            return s;
        locksChecked = true;
    }
    return Status::success();
}

void WorkspaceImpl::readCatalog()
{
    if (catalogRead)
        return;
    catalogRead = true;
    if (kind != WorkspaceKind::FileGdb)
        return;
    // The system catalog lists the tables in the order of their file numbers.
    std::unique_ptr<GDALDataset, GdalDatasetCloser> cat(
        openDataset(realPath + QStringLiteral("/a00000001.gdbtable"), false, "OpenFileGDB"));
    if (!cat || cat->GetLayerCount() < 1)
        return;
    OGRLayer* l = cat->GetLayer(0);
    const int nameField = l->GetLayerDefn()->GetFieldIndex("Name");
    if (nameField < 0)
        return;
    l->ResetReading();
    while (OGRFeatureUniquePtr f{l->GetNextFeature()}) {
        const QString n = QString::fromUtf8(f->GetFieldAsString(nameField));
        if (!n.isEmpty())
            tableFileNumbers.insert(foldAZ(n), int(f->GetFID()));
    }
}

// --- Workspace ---------------------------------------------------------------------------------

QString Workspace::workspacePathFor(const QString& path, WorkspaceKind* kind)
{
    const QString p = normalizedPath(path);
    const QString ext = lowerSuffix(p);
    WorkspaceKind k = WorkspaceKind::None;
    QString ws;
    if (ext == QLatin1String(".gdb")) {
        k = WorkspaceKind::FileGdb;
        ws = p;
    } else if (ext == QLatin1String(".gdbtable")) {
        k = WorkspaceKind::FileGdb;
        ws = folderOf(p);
    } else if (ext == QLatin1String(".shp")) {
        k = WorkspaceKind::Shapefile;
        ws = folderOf(p);
    } else if (ext == QLatin1String(".mdb")) {
        k = WorkspaceKind::PersonalGdb;
        ws = p;
    }
    if (kind)
        *kind = k;
    return ws;
}

Workspace Workspace::open(const QString& path, Status* status)
{
    ensureGdal();
    WorkspaceKind kind = WorkspaceKind::None;
    const QString wsPath = workspacePathFor(path, &kind);
    if (kind == WorkspaceKind::None) {
        setStatus(status, Status::error(StatusCode::Unsupported,
                                        QStringLiteral("No geodatabase workspace for %1").arg(path)));
        return Workspace();
    }
    const QFileInfo fi(wsPath);
    const bool isFolder = kind != WorkspaceKind::PersonalGdb;
    if (!fi.exists() || (isFolder && !fi.isDir()) || (!isFolder && !fi.isFile())) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Not found: %1").arg(wsPath)));
        return Workspace();
    }
    // One geodatabase is open once per process: a second open of the same folder shares the
    // workspace, so that two writers never work on the same files.
    static QHash<QString, std::weak_ptr<WorkspaceImpl>> openWorkspaces;
    const QString canonical = fi.canonicalFilePath();
    if (auto existing = openWorkspaces.value(canonical).lock()) {
        setStatus(status, Status::success());
        return Workspace(existing);
    }
    auto impl = std::make_shared<WorkspaceImpl>();
    impl->kind = kind;
    impl->path = wsPath;
    impl->realPath = fi.absoluteFilePath();
    gdalErrorReset();
    switch (kind) {
    case WorkspaceKind::FileGdb: {
        if (fi.isWritable()) {
            impl->readCatalog();
            for (auto it = impl->tableFileNumbers.constBegin(); it != impl->tableFileNumbers.constEnd(); ++it)
                if (!it.key().startsWith(QLatin1String("gdb_")))
                    keepGlobalIdAllow(QStringLiteral("%1/a%2.gdbtable").arg(impl->realPath).arg(it.value(), 8, 16, QLatin1Char('0')));
            impl->ds.reset(openDataset(keepGlobalIdPath(impl->realPath), true, "OpenFileGDB"));
            if (impl->ds) {
                impl->readOnly = false;
                impl->keepsGlobalIds = true;
            } else {
                impl->readOnlyReason = gdalLastError();
            }
        }
        if (!impl->ds) {
            gdalErrorReset();
            impl->ds.reset(openDataset(impl->realPath, false, "OpenFileGDB"));
        }
        break;
    }
    case WorkspaceKind::Shapefile:
        impl->ds.reset(openDataset(impl->realPath, false, "ESRI Shapefile"));
        break;
    case WorkspaceKind::PersonalGdb:
        if (!GetGDALDriverManager()->GetDriverByName("PGeo")) {
            setStatus(status, Status::error(StatusCode::DriverMissing,
                                            QStringLiteral("Personal geodatabases cannot be read here (no PGeo driver)")));
            return Workspace();
        }
        impl->ds.reset(openDataset(impl->realPath, false, "PGeo"));
        if (!impl->ds) {
            setStatus(status, Status::error(StatusCode::DriverMissing,
                                            gdalErrorOr(QStringLiteral("Personal geodatabases can only be read where an "
                                                                       "MDB ODBC driver is installed"))));
            return Workspace();
        }
        break;
    case WorkspaceKind::None:
        break;
    }
    if (!impl->ds) {
        setStatus(status, Status::error(StatusCode::Failed,
                                        gdalErrorOr(QStringLiteral("Cannot open %1").arg(wsPath))));
        return Workspace();
    }
    trace(3, QStringLiteral("Workspace %1 opened%2").arg(wsPath, impl->readOnly ? QStringLiteral(" read-only") : QString()));
    for (auto it = openWorkspaces.begin(); it != openWorkspaces.end();)
        it = it.value().expired() ? openWorkspaces.erase(it) : std::next(it);
    openWorkspaces.insert(canonical, impl);
    setStatus(status, Status::success());
    return Workspace(impl);
}

WorkspaceKind Workspace::kind() const
{
    return m_impl ? m_impl->kind : WorkspaceKind::None;
}

QString Workspace::pathName() const
{
    return m_impl ? m_impl->path : QString();
}

bool Workspace::isReadOnly() const
{
    return !m_impl || m_impl->readOnly;
}

QString Workspace::connectionProperty(const QString& /*name*/) const
{
    return QString();
}

QStringList Workspace::tableNames() const
{
    QStringList names;
    if (!m_impl || !m_impl->ds)
        return names;
    for (int i = 0; i < m_impl->ds->GetLayerCount(); ++i)
        names << QString::fromUtf8(m_impl->ds->GetLayer(i)->GetName());
    return names;
}

namespace {

OGRLayer* findLayer(GDALDataset* ds, const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    OGRLayer* folded = nullptr;
    for (int i = 0; i < ds->GetLayerCount(); ++i) {
        OGRLayer* l = ds->GetLayer(i);
        const QString n = QString::fromUtf8(l->GetName());
        if (n == name)
            return l;
        if (!folded && sameTextAZ(n, name))
            folded = l;
    }
    return folded;
}

Field fieldFromOgr(const OGRFieldDefn* d)
{
    Field f;
    f.name = QString::fromUtf8(d->GetNameRef());
    f.aliasName = QString::fromUtf8(d->GetAlternativeNameRef());
    switch (d->GetType()) {
    case OFTInteger:
        f.type = d->GetSubType() == OFSTInt16 ? FieldType::SmallInteger : FieldType::Integer;
        break;
    case OFTInteger64:
        f.type = FieldType::Integer;
        break;
    case OFTReal:
        f.type = d->GetSubType() == OFSTFloat32 ? FieldType::Single : FieldType::Double;
        break;
    case OFTDate:
    case OFTDateTime:
    case OFTTime:
        f.type = FieldType::Date;
        break;
    case OFTBinary:
        f.type = FieldType::Blob;
        break;
    default:
        f.type = d->GetSubType() == OFSTUUID ? FieldType::GUID : FieldType::String;
        break;
    }
    f.length = f.type == FieldType::String ? d->GetWidth() : fieldType_defaultLength(f.type);
    f.nullable = d->IsNullable() != 0;
    f.domainName = QString::fromStdString(d->GetDomainName());
    return f;
}

ShapeType shapeTypeFromOgr(OGRwkbGeometryType t)
{
    switch (wkbFlatten(t)) {
    case wkbPoint: return ShapeType::Point;
    case wkbMultiPoint: return ShapeType::Multipoint;
    case wkbLineString:
    case wkbMultiLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiCurve: return ShapeType::Polyline;
    case wkbPolygon:
    case wkbMultiPolygon:
    case wkbCurvePolygon:
    case wkbMultiSurface: return ShapeType::Polygon;
    case wkbTIN:
    case wkbPolyhedralSurface: return ShapeType::MultiPatch;
    default: return ShapeType::None;
    }
}

std::shared_ptr<TableImpl> buildTable(const std::shared_ptr<WorkspaceImpl>& ws, OGRLayer* layer)
{
    auto t = std::make_shared<TableImpl>();
    t->ws = ws;
    t->layer = layer;
    t->name = QString::fromUtf8(layer->GetName());
    OGRFeatureDefn* defn = layer->GetLayerDefn();

    DefinitionInfo info;
    if (ws->kind == WorkspaceKind::FileGdb) {
        const QByteArray sql = "GetLayerDefinition " + t->name.toUtf8();
        if (OGRLayer* r = ws->ds->ExecuteSQL(sql.constData(), nullptr, nullptr)) {
            if (OGRFeatureUniquePtr f{r->GetNextFeature()})
                t->xml = QString::fromUtf8(f->GetFieldAsString(0));
            ws->ds->ReleaseResultSet(r);
        }
        info = parseDefinitionXml(t->xml);
    }
    t->aliasName = info.aliasName;

    QVector<bool> ogrUsed(defn->GetFieldCount(), false);
    if (info.valid && !info.fields.isEmpty()) {
        for (Field f : info.fields) {
            int idx = TableImpl::kUnmapped;
            if (f.type == FieldType::OID) {
                idx = TableImpl::kOid;
            } else if (f.type == FieldType::Geometry) {
                idx = TableImpl::kShape;
            } else {
                const QByteArray n = f.name.toUtf8();
                idx = defn->GetFieldIndex(n.constData());
                if (idx >= 0) {
                    ogrUsed[idx] = true;
                    const OGRFieldDefn* d = defn->GetFieldDefn(idx);
                    if (f.domainName.isEmpty())
                        f.domainName = QString::fromStdString(d->GetDomainName());
                    if (f.type == FieldType::String && f.length <= 0)
                        f.length = d->GetWidth();
                } else {
                    idx = TableImpl::kUnmapped;
                }
            }
            t->fields.append(f);
            t->ogrIndex.append(idx);
        }
    } else {
        Field oid;
        const char* fidName = layer->GetFIDColumn();
        oid.name = (fidName && *fidName) ? QString::fromUtf8(fidName)
                                         : (ws->kind == WorkspaceKind::Shapefile ? QStringLiteral("FID")
                                                                                 : QStringLiteral("OBJECTID"));
        oid.type = FieldType::OID;
        oid.length = 4;
        oid.nullable = false;
        t->fields.append(oid);
        t->ogrIndex.append(TableImpl::kOid);
        if (wkbFlatten(layer->GetGeomType()) != wkbNone) {
            Field shape;
            const char* geomName = layer->GetGeometryColumn();
            shape.name = (geomName && *geomName) ? QString::fromUtf8(geomName) : QStringLiteral("Shape");
            shape.type = FieldType::Geometry;
            t->fields.append(shape);
            t->ogrIndex.append(TableImpl::kShape);
        }
    }
    for (int i = 0; i < defn->GetFieldCount(); ++i) {
        if (ogrUsed[i])
            continue;
        t->fields.append(fieldFromOgr(defn->GetFieldDefn(i)));
        t->ogrIndex.append(i);
    }
    for (int i = 0; i < t->fields.size(); ++i) {
        const Field& f = t->fields[i];
        if (f.type == FieldType::OID && t->oidIndex < 0)
            t->oidIndex = i;
        else if (f.type == FieldType::Geometry && t->shapeIndex < 0)
            t->shapeIndex = i;
        else if (f.type == FieldType::GlobalID && t->ogrIndex[i] >= 0)
            t->globalIdFields.append(i);
    }
    t->shapeType = info.shapeType != ShapeType::None ? info.shapeType : shapeTypeFromOgr(layer->GetGeomType());
    if (t->shapeIndex < 0)
        t->shapeType = ShapeType::None;
    t->sr = spatialReferenceFromOgr(layer->GetSpatialRef());
    t->subtypes = info.subtypes;

    if (!t->globalIdFields.isEmpty() && !ws->readOnly) {
        ws->readCatalog();
        const int number = ws->tableFileNumbers.value(foldAZ(t->name), 0);
        const QString file = QStringLiteral("%1/a%2.gdbtable").arg(ws->realPath).arg(number, 8, 16, QLatin1Char('0'));
        t->globalIdsKept = ws->keepsGlobalIds && number > 0
                           && keptGlobalIdFieldCount(file) >= t->globalIdFields.size();
        if (!t->globalIdsKept)
            trace(1, QStringLiteral("The GlobalIDs of table %1 cannot be kept; it is not written").arg(t->name));
    }
    return t;
}

} // namespace

Table Workspace::openTable(const QString& name, Status* status) const
{
    if (!m_impl || !m_impl->ds) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace")));
        return Table();
    }
    OGRLayer* layer = findLayer(m_impl->ds.get(), name);
    if (!layer) {
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot >= 0)
            layer = findLayer(m_impl->ds.get(), name.mid(dot + 1));
    }
    if (!layer) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Table not found: %1").arg(name)));
        return Table();
    }
    const QString key = foldAZ(QString::fromUtf8(layer->GetName()));
    if (auto existing = m_impl->tables.value(key).lock()) {
        setStatus(status, Status::success());
        return Table(existing);
    }
    auto t = buildTable(m_impl, layer);
    m_impl->tables.insert(key, t);
    setStatus(status, Status::success());
    return Table(t);
}

QStringList Workspace::domainNames() const
{
    QStringList r;
    if (!m_impl || !m_impl->ds)
        return r;
    for (const std::string& n : m_impl->ds->GetFieldDomainNames())
        r << QString::fromStdString(n);
    return r;
}

CodedDomain Workspace::codedDomain(const QString& name, Status* status) const
{
    CodedDomain d;
    if (!m_impl || !m_impl->ds || name.isEmpty()) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No domain name")));
        return d;
    }
    const OGRFieldDomain* fd = m_impl->ds->GetFieldDomain(name.toStdString());
    if (!fd) {
        setStatus(status, Status::error(StatusCode::NotFound, QStringLiteral("Domain not found: %1").arg(name)));
        return d;
    }
    if (fd->GetDomainType() != OFDT_CODED) {
        setStatus(status, Status::error(StatusCode::Unsupported,
                                        QStringLiteral("Domain %1 is not a coded-value domain").arg(name)));
        return d;
    }
    const auto* cd = static_cast<const OGRCodedFieldDomain*>(fd);
    d.name = QString::fromStdString(fd->GetName());
    d.description = QString::fromStdString(fd->GetDescription());
    switch (fd->GetFieldType()) {
    case OFTInteger:
        d.fieldType = fd->GetFieldSubType() == OFSTInt16 ? FieldType::SmallInteger : FieldType::Integer;
        break;
    case OFTReal:
        d.fieldType = fd->GetFieldSubType() == OFSTFloat32 ? FieldType::Single : FieldType::Double;
        break;
    case OFTDateTime:
        d.fieldType = FieldType::Date;
        break;
    default:
        d.fieldType = FieldType::String;
        break;
    }
    for (const OGRCodedValue* v = cd->GetEnumeration(); v && v->pszCode; ++v)
        d.values.append({QString::fromUtf8(v->pszCode), QString::fromUtf8(v->pszValue ? v->pszValue : "")});
    setStatus(status, Status::success());
    return d;
}

bool Workspace::isBeingEdited() const
{
    return m_impl && m_impl->editing;
}

Status Workspace::startEditing(bool /*withUndoRedo*/)
{
    if (!m_impl || !m_impl->ds)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace"));
    if (m_impl->kind != WorkspaceKind::FileGdb || m_impl->readOnly)
        return Status::error(StatusCode::ReadOnly,
                             m_impl->readOnlyReason.isEmpty()
                                 ? QStringLiteral("The workspace %1 cannot be edited").arg(m_impl->path)
                                 : m_impl->readOnlyReason);
    if (m_impl->editing)
        return Status::error(StatusCode::Failed, QStringLiteral("The workspace is already being edited"));
    m_impl->locksChecked = false;
    const Status w = m_impl->ensureWritable();
    if (!w.ok())
        return w;
    gdalErrorReset();
    if (m_impl->ds->StartTransaction(TRUE) != OGRERR_NONE)
        return Status::error(StatusCode::Failed,
                             gdalErrorOr(QStringLiteral("The edit session could not be started")));
    m_impl->editing = true;
    m_impl->operationDepth = 0;
    trace(4, QStringLiteral("Edit session started on %1").arg(m_impl->path));
    return Status::success();
}

Status Workspace::startEditOperation()
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    ++m_impl->operationDepth;
    return Status::success();
}

Status Workspace::stopEditOperation()
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    if (m_impl->operationDepth > 0)
        --m_impl->operationDepth;
    return Status::success();
}

Status Workspace::abortEditOperation()
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    if (m_impl->operationDepth > 0)
        --m_impl->operationDepth;
    // Operations are not undone one by one; only the whole session can be discarded.
    return Status::error(StatusCode::Unsupported,
                         QStringLiteral("An edit operation cannot be undone; discard the edit session instead"));
}

Status Workspace::stopEditing(bool save)
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    const auto tables = m_impl->liveTables();
    for (const auto& t : tables) {
        t->claimLayer(nullptr);
        t->invalidateIndexes();
    }
    gdalErrorReset();
    const OGRErr err = save ? m_impl->ds->CommitTransaction() : m_impl->ds->RollbackTransaction();
    // A saved session is on disk at once, with headers that agree with the rows.
    if (save && err == OGRERR_NONE)
        m_impl->headers.sync(m_impl->ds.get());
    m_impl->editing = false;
    m_impl->operationDepth = 0;
    m_impl->locksChecked = false;
    for (const auto& t : tables) {
        // Rolling back reopens the table files; the layer objects stay the same.
        OGRLayer* l = findLayer(m_impl->ds.get(), t->name);
        if (l)
            t->layer = l;
        t->layer->ResetReading();
    }
    if (err != OGRERR_NONE)
        return Status::error(StatusCode::Failed,
                             gdalErrorOr(save ? QStringLiteral("The edit session could not be saved")
                                              : QStringLiteral("The edit session could not be discarded")));
    trace(4, QStringLiteral("Edit session %1 on %2").arg(save ? QStringLiteral("saved") : QStringLiteral("discarded"),
                                                          m_impl->path));
    return Status::success();
}

Status Workspace::checkWriteLocks() const
{
    if (!m_impl)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace"));
    return checkLocks(*m_impl);
}

} // namespace gdb
