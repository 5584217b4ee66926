// Edit sessions of workspaces: starting, saving and discarding a session, edit operations, and the
// status of a write that failed in one.

#include "platform/gdb/gdbprivate.h"
#include "platform/safefile.h"

#include <cerrno>

namespace gdb {

Status WorkspaceImpl::discardSession()
{
    if (editing)
        lastEditBytes = staging_bytes(realPath);
    Status left;
    reopenDataset([&] { left = staging_discard(realPath); });
    editing = false;
    operationDepth = 0;
    if (left.code == StatusCode::Locked || left.code == StatusCode::SavedByAnother) {
        // Another program took the geodatabase over: nothing of the session was removed.
        readOnly = true;
        readOnlyReason = left.message;
        forgetLock();
        trace(1, left.message);
        return Status{StatusCode::Ok, left.message};
    }
    if (!left.ok()) {
        trace(1, left.message);
        return Status{StatusCode::Ok, left.message};
    }
    return Status::success();
}

Status WorkspaceImpl::saveTakenOver(const Status& s)
{
    // The session is dropped; the lock file is another program's business now (removed, or not the one
    // this process made), and this process writes nothing more into the geodatabase. The tables are
    // read anew as they are in place now (never stamped as this process's own view of them).
    editing = false;
    operationDepth = 0;
    readOnly = true;
    readOnlyReason = s.message;
    forgetLock();
    reopenDataset({});
    return Status::error(s.code, s.message);
}

Status WorkspaceImpl::writeFailure(const QString& message) const
{
    QString file;
    const int error = staging_writeError(realPath, &file);
    // The table a file belongs to, by its name.
    bool numbered = false;
    const int number = file.mid(1, 8).toInt(&numbered, 16);
    if (numbered && file.startsWith(u'a'))
        file = catalogNames(realPath).value(number, file);
    if (error == ENOSPC || error == EDQUOT)
        return Status::error(StatusCode::DiskFull,
                             QStringLiteral("Der Datenträger der Geodatabase \"%1\" ist voll: %2 konnte nicht geschrieben "
                                            "werden (%3).")
                                 .arg(path, file, platform_errnoText(error)));
    if (error != 0)
        return Status::error(StatusCode::Failed, QStringLiteral("%1 (%2: %3)").arg(message, file, platform_errnoText(error)));
    return Status::error(StatusCode::Failed, message);
}

bool Workspace::isBeingEdited() const
{
    return m_impl && m_impl->editing;
}

Status Workspace::startEditing(bool /*withUndoRedo*/)
{
    if (m_impl && m_impl->pg)
        return pg_startEditing(*m_impl);
    if (!m_impl || !m_impl->ds)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace"));
    if (m_impl->kind != WorkspaceKind::FileGdb || m_impl->readOnly)
        return Status::error(StatusCode::ReadOnly,
                             m_impl->readOnlyReason.isEmpty()
                                 ? QStringLiteral("The workspace %1 cannot be edited").arg(m_impl->path)
                                 : m_impl->readOnlyReason);
    if (m_impl->editing)
        return Status::error(StatusCode::Failed, QStringLiteral("The workspace is already being edited"));
    const Status w = m_impl->ensureWritable();
    if (!w.ok())
        return w;
    // What GDAL still holds of earlier writes belongs to what is saved.
    const Status synced = m_impl->headers.sync(m_impl->ds.get());
    if (!synced.ok())
        trace(1, synced.message);
    // The run's list is written once, beside the lock it was written for.
    const bool withList = !m_impl->editNote.isEmpty() && !m_impl->editNoteList.isEmpty()
                       && m_impl->editNoteListWrittenFor != m_impl->lockFile;
    const Status begun = staging_begin(m_impl->realPath, m_impl->editNote, m_impl->lockFile, m_impl->lockIdentity,
                                       !m_impl->editNote.isEmpty(), withList ? &m_impl->editNoteList : nullptr);
    if (begun.code == StatusCode::Locked)
        return m_impl->lockTakenOver(m_impl->lockFile);
    if (!begun.ok()) {
        trace(1, begun.message);
        return begun;
    }
    if (withList)
        m_impl->editNoteListWrittenFor = m_impl->lockFile;
    m_impl->editing = true;
    ++m_impl->sessionsStarted;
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
    const Status s = stopEditOperation();
    if (!s.ok())
        return s;
    // Operations are not undone one by one; only the whole session can be discarded.
    return Status::error(StatusCode::Unsupported,
                         QStringLiteral("An edit operation cannot be undone; discard the edit session instead"));
}

Status Workspace::stopEditing(bool save)
{
    if (!m_impl || !m_impl->editing)
        return Status::error(StatusCode::NotEditing, QStringLiteral("No edit session"));
    if (m_impl->pg)
        return pg_stopEditing(*m_impl, save);
    if (!save) {
        const Status s = m_impl->discardSession();
        trace(4, QStringLiteral("Edit session discarded on %1").arg(m_impl->path));
        return s;
    }
    // Whether the session is still this process's own (its lock), and then whether another program
    // began to write meanwhile, is asked by the save itself, before it writes anything; another program
    // that writes would mix its changes with this session's: nothing is saved then and the session
    // stays open (it can be saved again once the other program has ended, or discarded).
    const auto othersWrite = [this]() -> Status {
        const Status s = m_impl->checkForeignLocks();
        if (!s.ok())
            return Status::error(s.code, QStringLiteral("Die Bearbeitung wurde nicht gespeichert. %1").arg(s.message));
        return s;
    };
    const auto tables = m_impl->liveTables();
    for (const auto& t : tables) {
        t->claimLayer(nullptr);
        t->invalidateIndexes();
        t->freeListDropped = false;
    }
    // Everything GDAL holds goes into the session, and the headers agree with the rows, before the
    // session's changes are written into the files.
    gdalErrorReset();
    for (int i = 0; i < m_impl->ds->GetLayerCount(); ++i)
        if (m_impl->ds->GetLayer(i)->SyncToDisk() != OGRERR_NONE)
            return m_impl->writeFailure(
                gdalErrorOr(QStringLiteral("The edit session could not be written; it stays open")));
    Status s = m_impl->headers.sync(m_impl->ds.get());
    if (!s.ok())
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Die Bearbeitung wurde nicht gespeichert, weil der Kopf einer Tabellendatei nicht "
                                            "geschrieben werden kann (%1).")
                                 .arg(s.message));
    QString warning;
    m_impl->lastEditBytes = staging_bytes(m_impl->realPath);
    s = staging_commit(m_impl->realPath, m_impl->editNote, m_impl->tablesChangedOnDisk(), m_impl->lockFile, &warning,
                       othersWrite);
    if (s.code == StatusCode::Locked && !staging_isActive(m_impl->realPath)) {
        // Another program dropped the session (the session itself stays where another program's lock
        // keeps the save from going ahead).
        return m_impl->saveTakenOver(s);
    }
    if (s.code == StatusCode::SavedByAnother)
        return m_impl->saveTakenOver(s);
    if (s.code == StatusCode::SavedPending) {
        // Saved, but put in place only by the next open: until then this process reads the tables as
        // saved and writes nothing more.
        m_impl->editing = false;
        m_impl->operationDepth = 0;
        m_impl->readOnly = true;
        m_impl->readOnlyReason = s.message;
        return s;
    }
    if (s.code == StatusCode::DiskFull) {
        // What the session holds cannot be saved: it is dropped, as after a write into a full disk.
        // Nothing of it is in the tables (a save that met the full disk while it wrote them put back
        // what it wrote): said as for a save that failed for any other reason.
        const Status full = m_impl->writeFailure(s.message);
        m_impl->discardSession();
        return Status::error(full.code,
                             QStringLiteral("Die Bearbeitung wurde nicht gespeichert. %1 Die Tabellen sind wie "
                                            "zuletzt gespeichert.")
                                 .arg(full.message));
    }
    if (!s.ok()) {
        trace(1, s.message);
        return s;
    }
    m_impl->editing = false;
    m_impl->operationDepth = 0;
    for (const auto& t : tables)
        t->layer->ResetReading();
    m_impl->stampTableFiles();
    trace(4, QStringLiteral("Edit session saved on %1").arg(m_impl->path));
    if (!warning.isEmpty()) {
        // The session folder stays with the commit record of this save, which the next open writes
        // again: whatever this process wrote until then would be overwritten by it.
        m_impl->readOnly = true;
        m_impl->readOnlyReason = warning;
        trace(1, warning);
        return Status{StatusCode::Ok, warning};
    }
    return Status::success();
}

void Workspace::setEditNote(const QString& note)
{
    if (!m_impl)
        return;
    m_impl->editNote = note;
    if (m_impl->pg) {
        pg_setEditNote(*m_impl);
        return;
    }
    // The run has ended: its note beside the lock goes, with its list (the run's sessions keep none any
    // more, also a save left pending, which the close or the next open completes).
    if (note.isEmpty() && !m_impl->editing) {
        m_impl->endRunNote();
        m_impl->editNoteList.clear();
        m_impl->editNoteListWrittenFor.clear();
        if (m_impl->kind == WorkspaceKind::FileGdb)
            staging_runEnded(m_impl->realPath);
    }
}

void Workspace::setEditNoteList(const QByteArray& list)
{
    if (!m_impl)
        return;
    m_impl->editNoteList = list;
    m_impl->editNoteListWrittenFor.clear();
    if (m_impl->pg)
        pg_setEditNoteList(*m_impl);
}

} // namespace gdb

namespace gdb {

void WorkspaceImpl::endRunNote()
{
    if (kind != WorkspaceKind::FileGdb || editNoteLeft)
        return;
    // After a takeover the run's note is taken where it is still the one this process wrote: the run
    // has told its user, and no later open tells it again.
    if (lockFile.isEmpty()) {
        if (!lostLockFile.isEmpty() && runNote_claim(realPath, lostLockFile) == RunNoteClaim::Unknown)
            trace(1, QStringLiteral("The note of the run on %1 cannot be taken").arg(path));
        return;
    }
    if (const int e = runNote_remove(realPath, lockFile, lockIdentity); e != 0 && e != ESTALE)
        trace(1, QStringLiteral("The note of the run on %1 cannot be removed: %2").arg(path, platform_errnoText(e)));
}

void WorkspaceImpl::forgetLock()
{
    if (!lockFile.isEmpty())
        lostLockFile = lockFile;
    lockFile.clear();
    lockIdentity = FileIdentity();
}

void Workspace::leaveEditNote()
{
    if (!m_impl)
        return;
    if (m_impl->pg) {
        pg_leaveEditNote(*m_impl);
        return;
    }
    m_impl->editNoteLeft = true;
    trace(2, QStringLiteral("The note of the run on %1 is left to the next open").arg(m_impl->path));
}

Status Workspace::holdForRun()
{
    if (!m_impl)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No workspace"));
    if (m_impl->pg)
        return pg_holdForRun(*m_impl);
    if (m_impl->kind != WorkspaceKind::FileGdb)
        return Status::success();
    // The edit lock of this process: no other program writes while it stands (and what another
    // program wrote before is read anew).
    return m_impl->editing ? Status::success() : m_impl->ensureWritable();
}

void Workspace::releaseRun()
{
    if (m_impl && m_impl->pg)
        pg_releaseRun(*m_impl);
}

EditNoteClaim Workspace::takeEditNote()
{
    if (!m_impl)
        return EditNoteClaim::Taken;
    if (m_impl->pg)
        return pg_takeEditNote(*m_impl);
    const QString lock = m_impl->lockFile.isEmpty() ? m_impl->lostLockFile : m_impl->lockFile;
    if (m_impl->kind != WorkspaceKind::FileGdb || lock.isEmpty())
        return EditNoteClaim::Taken;
    switch (runNote_claim(m_impl->realPath, lock)) {
    case RunNoteClaim::Taken:
        return EditNoteClaim::Taken;
    case RunNoteClaim::ToldElsewhere:
        return EditNoteClaim::ToldElsewhere;
    case RunNoteClaim::Unknown:
        break;
    }
    trace(1, QStringLiteral("Whether the note of the run on %1 was told by another program cannot be found out now")
                 .arg(m_impl->path));
    return EditNoteClaim::Unknown;
}

} // namespace gdb
