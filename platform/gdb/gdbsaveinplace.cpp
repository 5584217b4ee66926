// The writing of a save into the files in place: its steps, table by table, in the order in which a
// reader finds every row as last saved or as saved now; what a step overwrites, kept to put it back;
// the look before each step that the save is still this process's own.
// The order, and what holds after a kill, a power cut and for other readers: the head of gdbstaging.cpp.

#include "platform/gdb/gdbstagingprivate.h"

#include <QMap>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

namespace gdb {

namespace {

constexpr qint64 kNoEnd = std::numeric_limits<qint64>::max();

// The part of a file in place that the save keeps below what it writes: all of it, or what stays
// where the session cut it.
qint64 keptOf(const Overlay& o)
{
    return o.cutTo() >= 0 ? o.cutTo() : std::max<qint64>(o.stamp.size(), 0);
}

// Where the entries of the rows an offset file counted end (after its header, one entry of the width
// its header gives per row, as many as its header counts), within the part kept; all of that part
// when its header cannot be read.
qint64 oldEntriesEnd(const Overlay& o)
{
    const qint64 kept = keptOf(o);
    const QByteArray& h = o.stamp.head;
    if (kept < kOffsetFileHeader || h.size() < kOffsetFileHeader || qFromLittleEndian<quint32>(h.constData()) != 3)
        return kept;
    const qint64 width = qint64(qFromLittleEndian<quint32>(h.constData() + 12));
    if (width < 4 || width > 6)
        return kept;
    return std::clamp(kOffsetFileHeader + qint64(qFromLittleEndian<quint32>(h.constData() + 8)) * width,
                      kOffsetFileHeader, kept);
}

} // namespace

// The writing of the session's save, table by table, in the order described at the top of
// gdbstaging.cpp.
Plan planOf(const Session& s)
{
    Plan plan;
    const auto index = [&](const QString& name) {
        qsizetype i = plan.files.indexOf(name);
        if (i < 0) {
            plan.files << name;
            i = plan.files.size() - 1;
        }
        return int(i);
    };
    // The ranges the session wrote into a file within [from, to).
    const auto writes = [&](const QString& name, qint64 from, qint64 to) {
        for (const auto& [offset, bytes] : s.files.constFind(name)->extents) {
            const qint64 a = std::max(offset, from);
            const qint64 b = std::min(offset + bytes.size(), to);
            if (a < b)
                plan.steps.append({Step::Write, index(name), a, bytes.constData() + (a - offset), b - a});
        }
    };
    const auto newSize = [&](const QString& name) {
        plan.steps.append({Step::Size, index(name), s.files.constFind(name)->size});
    };
    // The files by table; the files of no table form a group of their own, first.
    QMap<QString, QStringList> tables;
    for (auto it = s.files.constBegin(); it != s.files.constEnd(); ++it)
        tables[tableStem(it.key())] << it.key();
    for (auto t = tables.begin(); t != tables.end(); ++t) {
        QStringList& names = t.value();
        names.sort();
        const QString rows = t.key().isEmpty() ? QString() : t.key() + QStringLiteral(".gdbtable");
        const QString offsets = t.key().isEmpty() ? QString() : t.key() + QStringLiteral(".gdbtablx");
        const bool hasRows = names.contains(rows);
        const bool hasOffsets = names.contains(offsets);
        const qint64 rowsKept = hasRows ? keptOf(*s.files.constFind(rows)) : 0;
        const qint64 entriesEnd = hasOffsets ? oldEntriesEnd(*s.files.constFind(offsets)) : 0;
        for (const QString& n : std::as_const(names))
            if (const qint64 cut = s.files.constFind(n)->cutTo(); cut >= 0)
                plan.steps.append({Step::Cut, index(n), cut});
        if (hasRows) {
            writes(rows, rowsKept, kNoEnd);
            newSize(rows);
        }
        if (hasOffsets) {
            writes(offsets, entriesEnd, kNoEnd);
            newSize(offsets);
            writes(offsets, kOffsetFileHeader, entriesEnd);
        }
        for (const QString& n : std::as_const(names)) {
            if (n != rows && n != offsets) {
                writes(n, 0, kNoEnd);
                newSize(n);
            }
        }
        // The offset file's count of rows before the row file's count of valid rows, which never
        // exceeds it.
        if (hasOffsets)
            writes(offsets, 0, std::min(kOffsetFileHeader, entriesEnd));
        if (hasRows) {
            writes(rows, 0, std::min(kRowFileHeader, rowsKept));
            writes(rows, kRowFileHeader, rowsKept);
        }
    }
    for (const QString& n : s.removed)
        if (!s.files.contains(n))
            plan.remove << n;
    plan.remove.sort();
    return plan;
}

namespace {

// Keeps what the steps of a save will overwrite in a file in place (its size, and the bytes below it
// that a write or a cut reaches), unless kept already. 0 or the errno of the failure.
int keepUndo(DiskFile& f, const Plan& plan, int file, bool existed, Undo* u)
{
    if (u->taken)
        return 0;
    u->existed = existed;
    u->size = existed ? f.size() : 0;
    if (u->size < 0)
        return errno;
    u->ranges.clear();
    for (const Step& st : plan.steps) {
        if (st.file != file || st.kind == Step::Size)
            continue;
        const qint64 to = std::min(st.kind == Step::Write ? st.offset + st.length : u->size, u->size);
        if (st.offset >= to)
            continue;
        QByteArray old(to - st.offset, Qt::Uninitialized);
        if (preadAll(f.fd(), old.data(), old.size(), st.offset) != old.size())
            return errno ? errno : EIO;
        u->ranges.append({st.offset, old});
    }
    u->taken = true;
    return 0;
}

} // namespace

// Takes the steps of a save on the files in place of the geodatabase folder, then forces every file
// it wrote onto the disk. For a save (undo given) what the steps overwrite in a file is kept first,
// and the test hooks are asked. *made: a file was made. 0 or the errno of the failure (*failed: the
// file). stillOwn, where given, is asked before each step, once the file of the step is open: 0 goes
// on, another value ends the writing there with it as the error (the files written so far are not
// forced, nor closed with a sync). The file is opened before the look, so that the step writes into
// the file the look saw: a file opened after another program took the save over and put the table
// files anew (see the top of gdbstaging.cpp) is opened after the lock was gone, which the look then
// finds.
int takeSteps(const QString& gdbRealPath, const Plan& plan, QHash<QString, Undo>* undo, bool* made, QString* failed,
              const std::function<int()>& stillOwn)
{
    std::vector<std::unique_ptr<DiskFile>> files(size_t(plan.files.size()));
    QVector<int> last(plan.files.size(), -1);
    for (int k = 0; k < plan.steps.size(); ++k)
        last[plan.steps[k].file] = k;
    int error = 0;
    for (int k = 0; k < plan.steps.size() && error == 0; ++k) {
        const Step& st = plan.steps[k];
        const QString& name = plan.files[st.file];
        std::unique_ptr<DiskFile>& f = files[size_t(st.file)];
        if (!f) {
            f = std::make_unique<DiskFile>();
            bool fileMade = false;
            error = undo ? disk_fault("put", name) : 0;
            if (error == 0)
                error = f->open(gdbRealPath + u'/' + name, true, 0, &fileMade);
            *made = *made || fileMade;
            if (error == 0 && undo)
                error = keepUndo(*f, plan, st.file, !fileMade, &(*undo)[name]);
        }
        if (error == 0 && stillOwn && (error = stillOwn()) != 0) {
            *failed = name;
            return error;
        }
        if (error == 0 && undo)
            disk_step("writing", name);
        if (error == 0 && st.kind == Step::Write) {
            error = f->write(st.offset, st.data, st.length);
        } else if (error == 0) {
            const qint64 size = f->size();
            if (size < 0)
                error = errno;
            else if (st.kind == Step::Cut ? size > st.offset : size != st.offset)
                error = f->resize(st.offset);
        }
        if (error != 0) {
            *failed = name;
        } else if (last[st.file] == k) {
            f->startSync();
            if (undo)
                disk_step("renamed", name);
        }
    }
    for (size_t i = 0; i < files.size() && error == 0; ++i) {
        if (!files[i])
            continue;
        error = files[i]->sync();
        if (const int closed = files[i]->close(); error == 0)
            error = closed;
        if (error != 0)
            *failed = plan.files[int(i)];
    }
    return error;
}

// Whether the save of a session is still this process's own: its lock file is the one it held when the
// session began, and its commit record (once written, until it is removed) the one it wrote. See the
// top of gdbstaging.cpp and gdbownership.h.
OwnershipCheck ownsTheLock(const Session& s)
{
    return ownership_ofLock(s.gdb + u'/' + s.lockFile, s.lockIdentity);
}

namespace {

OwnershipCheck ownsTheSave(const Session& s)
{
    const OwnershipCheck lock = ownsTheLock(s);
    if (!lock.own() || s.plan.isEmpty() || s.recordGone)
        return lock;
    return ownership_ofFile(s.folder + u'/' + QLatin1String(kCommitFile), s.recordIdentity);
}

} // namespace

// The error that ends the writing of a save whose ownership is not (or no longer) known as its own.
int refusalOf(const OwnershipCheck& c)
{
    return c.own() ? 0 : c.lost() ? ESTALE : c.error;
}

// Puts back what a failed save overwrote in a file and forces it onto the disk; a file the save made
// is removed (*removed). False when that cannot be done, or when the save is no longer (or not known to
// be) this process's own (*owner says which): what is in place may then be another program's.
bool restoreFile(Session& s, const QString& name, bool* removed, OwnershipCheck* owner)
{
    Undo& u = s.undo[name];
    if (!u.taken)
        return true;
    disk_step("restoring", name);
    if (disk_fault("restore", name) != 0)
        return false;
    const QString path = s.gdb + u'/' + name;
    if (!u.existed) {
        if (*owner = ownsTheSave(s); !owner->own())
            return false;
        const int e = diskRemove(path);
        if (e != 0 && e != ENOENT)
            return false;
        *removed = true;
        u = Undo();
        return true;
    }
    DiskFile f;
    if (f.open(path, false) != 0)
        return false;
    if (*owner = ownsTheSave(s); !owner->own())
        return false;
    bool ok = f.resize(u.size) == 0;
    for (const auto& [offset, bytes] : std::as_const(u.ranges))
        ok = ok && f.write(offset, bytes.constData(), bytes.size()) == 0;
    ok = ok && f.sync() == 0;
    ok = f.close() == 0 && ok;
    if (ok)
        u = Undo();
    return ok;
}

// Removes the files a save removes; then, where the save made or removed a file in the geodatabase
// folder, forces the folder onto the disk. 0 or the errno of that forcing.
int removeAndForceFolder(const QString& gdbRealPath, const QStringList& remove, bool made)
{
    bool changed = made;
    for (const QString& n : remove)
        changed = diskRemove(gdbRealPath + u'/' + n) == 0 || changed;
    return changed ? diskSyncFolder(gdbRealPath) : 0;
}

// Writes the changes of every file of the save, each step only while the save is still this process's
// own; 0 or the errno of the file that could not be written (*failed). *owner: what the last look found
// (the save no longer its own, or not known to be: nothing more was written).
int putAll(Session& s, QString* failed, OwnershipCheck* owner)
{
    bool made = false;
    *owner = OwnershipCheck();
    const int error = takeSteps(s.gdb, s.plan, &s.undo, &made, failed, [&] {
        *owner = ownsTheSave(s);
        return refusalOf(*owner);
    });
    s.madeFiles = s.madeFiles || made;
    if (!owner->own())
        *failed = owner->file;
    return error;
}

} // namespace gdb
