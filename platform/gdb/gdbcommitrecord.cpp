// The commit record of a save: its form, its writing into the session folder before the save writes
// the files in place, and its reading.
// What holds after a kill, a power cut and for other readers: the head of gdbstaging.cpp.
//
//   edit-session commit 3
//   lock <pid> <lock file> <computer>   the edit lock of the process that writes the save (a record
//                              written before it was named has no such line)
//   file <name>                per file of the save, in the order its steps first reach them
//   remove <name>              per file the save removes
//   note <bytes>               then the note's bytes and a line end
//   steps <count>              then the steps in order, each as its kind (one byte: c cut, w write,
//                              s size), the index of its file (4 bytes), its offset (8 bytes) and for
//                              a write its length (8 bytes) and bytes; numbers little endian
//   check <length> <sha1>      after a line end: the length of the record before that line end, and
//                              the SHA-1 of those bytes in hexadecimal
//
// A record of the form before ("edit-session commit 2": per file its byte ranges, without length
// and checksum) left by an earlier version of the program is completed all the same.

#include "platform/computer.h"
#include "platform/gdb/gdbstagingprivate.h"
#include "platform/system.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <limits>

#include <sys/stat.h>

namespace gdb {

namespace {

// The record's text before its steps.
QByteArray recordHeader(const Plan& plan, const QString& note, const QString& lockFile)
{
    QByteArray b = kRecordHead;
    if (!lockFile.isEmpty())
        b += "lock " + QByteArray::number(platform_processId()) + ' ' + lockFile.toUtf8() + ' '
             + platform_computer().name().toUtf8() + '\n';
    for (const QString& n : plan.files)
        b += "file " + n.toUtf8() + '\n';
    for (const QString& n : plan.remove)
        b += "remove " + n.toUtf8() + '\n';
    const QByteArray text = note.toUtf8();
    b += "note " + QByteArray::number(text.size()) + '\n' + text + '\n';
    b += "steps " + QByteArray::number(qint64(plan.steps.size())) + '\n';
    return b;
}

QByteArray stepHead(const Step& st)
{
    QByteArray h(st.kind == Step::Write ? 21 : 13, '\0');
    h[0] = char(st.kind);
    qToLittleEndian<quint32>(quint32(st.file), h.data() + 1);
    qToLittleEndian<quint64>(quint64(st.offset), h.data() + 5);
    if (st.kind == Step::Write)
        qToLittleEndian<quint64>(quint64(st.length), h.data() + 13);
    return h;
}

} // namespace

RecordHead readRecordHead(const QByteArray& bytes)
{
    RecordHead h;
    if (bytes.startsWith(kRecordHead))
        h.form = 3;
    else if (bytes.startsWith(kRecordHead2))
        h.form = 2;
    else if (bytes.startsWith(kRecordHead1))
        h.form = 1;
    else
        return h;
    qsizetype at = bytes.indexOf('\n') + 1;
    if (h.form == 1) {
        // Its lines name the copies it puts in place; its note is the rest of it.
        const qsizetype note = bytes.indexOf("\nnote\n", at - 1);
        if (note >= 0) {
            h.note = QString::fromUtf8(bytes.mid(note + 6));
            h.opening = "note";
            h.dataAt = bytes.size();
        }
        return h;
    }
    bool others = false; // a line other than a file line of form 2 was read
    for (bool second = true;; second = false) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            return h;
        const QByteArray l = bytes.mid(at, end - at);
        at = end + 1;
        if (l.startsWith("file ") && h.form == 2) {
            if (others)
                return h; // its file lines come first
            h.earlierFiles << l.mid(5);
            continue;
        }
        others = true;
        if (l.startsWith("file ") || l.startsWith("remove ")) {
            const bool file = l.startsWith("file ");
            const QString name = QString::fromUtf8(l.mid(file ? 5 : 7));
            if (!isSessionFileName(name))
                return h;
            (file ? h.files : h.remove) << name;
        } else if (l.startsWith("note ")) {
            bool ok = false;
            const qint64 n = l.mid(5).toLongLong(&ok);
            // The note and its line end lie within the bytes (bounded without an overflow: n may be any
            // number the line holds).
            if (!ok || n < 0 || n >= bytes.size() - at || bytes[at + n] != '\n')
                return h;
            h.note = QString::fromUtf8(bytes.mid(at, n));
            at += n + 1;
        } else if (l.startsWith("lock ")) {
            // Whose save it is: written right after the first line (elsewhere it is passed over).
            if (second && h.form == 3)
                h.lock = l.mid(5);
        } else {
            h.opening = l;
            h.dataAt = at;
            return h;
        }
    }
}

// Reads the steps of a record of the current form from *at, up to count of them and not past end;
// false at the first that cannot be read (the steps before it are appended). Every length and offset is
// bounded without an overflow, whatever number the record holds.
bool readSteps(const QByteArray& b, qsizetype* at, qsizetype end, qint64 count, Plan* plan)
{
    for (qint64 k = 0; k < count; ++k) {
        if (end - *at < 13)
            return false;
        Step st;
        st.kind = Step::Kind(b[*at]);
        st.file = int(qFromLittleEndian<quint32>(b.constData() + *at + 1));
        st.offset = qint64(qFromLittleEndian<quint64>(b.constData() + *at + 5));
        *at += 13;
        if ((st.kind != Step::Cut && st.kind != Step::Write && st.kind != Step::Size) || st.file < 0
            || st.file >= plan->files.size() || st.offset < 0)
            return false;
        if (st.kind == Step::Write) {
            if (end - *at < 8)
                return false;
            st.length = qint64(qFromLittleEndian<quint64>(b.constData() + *at));
            *at += 8;
            if (st.length < 0 || st.length > end - *at || st.offset > std::numeric_limits<qint64>::max() - st.length)
                return false;
            st.data = b.constData() + *at;
            *at += st.length;
        }
        plan->steps.append(st);
    }
    return true;
}

namespace {

// Reads a record of the current form: its length and checksum first, then its steps.
void parseRecord3(Record& r)
{
    const QByteArray& b = r.bytes;
    const qsizetype lastLine = b.size() >= 2 && b.endsWith('\n') ? b.lastIndexOf('\n', b.size() - 2) + 1 : 0;
    const QList<QByteArray> check = lastLine > 0 ? b.mid(lastLine, b.size() - 1 - lastLine).split(' ')
                                                 : QList<QByteArray>();
    bool ok = false;
    const qint64 length = check.size() == 3 && check[0] == "check" ? check[1].toLongLong(&ok) : -1;
    if (!ok || length != lastLine - 1) {
        r.damage = QStringLiteral("sie ist unvollständig");
        return;
    }
    if (QCryptographicHash::hash(QByteArrayView(b.constData(), length), QCryptographicHash::Sha1).toHex() != check[2]) {
        r.damage = QStringLiteral("ihre Prüfsumme stimmt nicht");
        return;
    }
    r.damage = QStringLiteral("sie ist nicht lesbar");
    const qsizetype end = length;
    const RecordHead h = readRecordHead(b);
    r.plan.files = h.files;
    r.plan.remove = h.remove;
    r.note = h.note;
    if (!h.opening.startsWith("steps ") || h.dataAt > end)
        return;
    qsizetype at = h.dataAt;
    const qint64 count = h.opening.mid(6).toLongLong(&ok);
    // Each step takes 13 bytes of the record at least.
    if (!ok || count < 0 || count > (end - at) / 13)
        return;
    r.plan.steps.reserve(count);
    if (readSteps(b, &at, end, count, &r.plan) && at == end)
        r.damage.clear();
}

// Reads a record of the form before: per file its cut, its size and its ranges, written per file as
// that form did (the bytes past the file's old end first, the range at its start last).
void parseRecord2(Record& r, const QString& gdbRealPath)
{
    const QByteArray& b = r.bytes;
    r.damage = QStringLiteral("sie ist nicht lesbar");
    // file <base> <cut to or -1> <size> <ranges> <name>
    struct File {
        qint64 cutTo = -1;
        qint64 size = 0;
        qint64 ranges = 0;
    };
    const RecordHead h = readRecordHead(b);
    r.plan.remove = h.remove;
    r.note = h.note;
    if (h.opening != "data" || !h.files.isEmpty())
        return;
    QList<File> files;
    QStringList names;
    for (const QByteArray& l : h.earlierFiles) {
        const QList<QByteArray> f = l.split(' ');
        if (f.size() < 5)
            return;
        File file;
        bool ok[4] = {};
        f[0].toLongLong(&ok[0]);
        file.cutTo = f[1].toLongLong(&ok[1]);
        file.size = f[2].toLongLong(&ok[2]);
        file.ranges = f[3].toLongLong(&ok[3]);
        const QString name = QString::fromUtf8(l.mid(f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4));
        if (!(ok[0] && ok[1] && ok[2] && ok[3]) || file.size < 0 || file.ranges < 0 || !isSessionFileName(name))
            return;
        files << file;
        names << name;
    }
    qsizetype at = h.dataAt;
    r.plan.files = names;
    for (int i = 0; i < files.size(); ++i) {
        struct stat st;
        const qint64 oldSize = ::stat(disk_native(gdbRealPath + u'/' + names[i]).constData(), &st) == 0 ? st.st_size
                                                                                                        : 0;
        QVector<Step> writes;
        for (qint64 k = 0; k < files[i].ranges; ++k) {
            if (b.size() - at < 16)
                return;
            Step w;
            w.file = i;
            w.offset = qint64(qFromLittleEndian<quint64>(b.constData() + at));
            w.length = qint64(qFromLittleEndian<quint64>(b.constData() + at + 8));
            at += 16;
            if (w.offset < 0 || w.length < 0 || w.length > b.size() - at
                || w.offset > std::numeric_limits<qint64>::max() - w.length)
                return;
            w.data = b.constData() + at;
            at += w.length;
            writes.append(w);
        }
        const auto rank = [&](const Step& s) { return s.offset == 0 ? 2 : s.offset >= oldSize ? 0 : 1; };
        std::stable_sort(writes.begin(), writes.end(), [&](const Step& x, const Step& y) { return rank(x) < rank(y); });
        if (files[i].cutTo >= 0)
            r.plan.steps.append({Step::Cut, i, files[i].cutTo});
        r.plan.steps += writes;
        r.plan.steps.append({Step::Size, i, files[i].size});
    }
    if (at == b.size())
        r.damage.clear();
}

} // namespace

// Reads a commit record of any form (the first form is only recognised: recoverCopies completes it).
Record parseRecord(const QByteArray& bytes, const QString& gdbRealPath)
{
    Record r;
    r.bytes = bytes;
    if (bytes.startsWith(kRecordHead)) {
        r.version = 3;
        parseRecord3(r);
    } else if (bytes.startsWith(kRecordHead2)) {
        r.version = 2;
        parseRecord2(r, gdbRealPath);
    } else if (bytes.startsWith(kRecordHead1)) {
        r.version = 1;
    } else {
        r.damage = QStringLiteral("ihre Form ist unbekannt");
    }
    return r;
}

// Forces the place of a commit record onto the disk: its session folder, and the geodatabase folder that
// holds that folder. 0 or the errno of the failure.
int forceRecord(const QString& sessionFolder, const QString& gdbRealPath)
{
    const int error = diskSyncFolder(sessionFolder);
    return error != 0 ? error : diskSyncFolder(gdbRealPath);
}

// Writes the commit record of the save into the session folder: made whole under another name,
// forced onto the disk and renamed, and the session folder and the geodatabase folder forced onto the
// disk, so that the record is there whole or not at all, for any reader and after a power cut, before
// any file in place is written. 0 or the errno of the failure (*file: the file whose changes were being
// written).
// Where the folders cannot be forced, the record is taken out of its place again (renamed back to its
// other name) and that is forced onto the disk: the save is not saved, whatever the disk keeps. Where
// that cannot be forced either, a power cut could bring the record back and the next open would write
// the save: the record is then put back in its place and *unforced gets the errno; the save is left to
// the next open (it may not be written before its record is forced onto the disk).
int writeRecord(const Session& s, const QString& note, QString* file, int* unforced)
{
    *unforced = 0;
    const QString temp = s.folder + u'/' + QLatin1String(kCommitTempFile);
    // Written into the session's own folder, whatever stands at its path now: a folder another program
    // made in its place never gets this record.
    DiskFolder folder;
    if (const int e = openOwnFolder(s, &folder))
        return e;
    if (const int e = folder.remove(QLatin1String(kCommitTempFile)); e != 0 && e != ENOENT)
        return e;
    DiskFile f;
    if (const int e = f.create(temp, folder.fd()))
        return e;
    const Plan& plan = s.plan;
    qint64 total = 0;
    for (const Step& st : plan.steps)
        total += st.length;
    QCryptographicHash check(QCryptographicHash::Sha1);
    QByteArray buffer;
    qint64 at = 0;
    int error = 0;
    // Written in pieces of about a megabyte (large ranges as they are), each sent on to the disk at
    // once, so that the sync at the end waits less.
    const auto flush = [&] {
        if (error == 0 && !buffer.isEmpty())
            error = f.write(at, buffer.constData(), buffer.size());
        at += buffer.size();
        buffer.clear();
        f.startSync();
    };
    const auto put = [&](const char* data, qint64 bytes) {
        check.addData(QByteArrayView(data, bytes));
        if (bytes >= (1 << 20)) {
            flush();
            if (error == 0)
                error = f.write(at, data, bytes);
            at += bytes;
            f.startSync();
            return;
        }
        buffer.append(data, bytes);
        if (buffer.size() >= (1 << 20))
            flush();
    };
    const QByteArray header = recordHeader(plan, note, s.lockFile);
    put(header.constData(), header.size());
    qint64 written = 0;
    bool halfway = false;
    for (const Step& st : plan.steps) {
        *file = plan.files[st.file];
        const QByteArray head = stepHead(st);
        put(head.constData(), head.size());
        if (st.kind != Step::Write)
            continue;
        put(st.data, st.length);
        written += st.length;
        if (!halfway && 2 * written >= total) {
            halfway = true;
            flush();
            disk_step("copy", *file);
        }
    }
    flush();
    const QByteArray trailer = "\ncheck " + QByteArray::number(at) + ' ' + check.result().toHex() + '\n';
    if (error == 0)
        error = f.write(at, trailer.constData(), trailer.size());
    if (error == 0)
        error = f.sync();
    if (const int closed = f.close(); error == 0)
        error = closed;
    const QString tempName = QLatin1String(kCommitTempFile);
    const QString recordName = QLatin1String(kCommitFile);
    if (error == 0 && (error = folder.rename(tempName, recordName)) != 0)
        file->clear();
    if (error != 0) {
        folder.remove(tempName);
        return error;
    }
    error = folder.sync();
    if (error == 0)
        error = diskSyncFolder(s.gdb);
    if (error != 0) {
        file->clear();
        if (folder.rename(recordName, tempName) != 0) {
            *unforced = error;
            return error;
        }
        if (const int e = folder.sync(); e != 0 && folder.rename(tempName, recordName) == 0) {
            trace(1, QStringLiteral("The removal of the commit record in %1 could not be forced onto the disk (%2); "
                                    "the save is left to the next open")
                         .arg(s.folder, reasonOf(e)));
            *unforced = e;
            return error;
        }
        folder.remove(tempName);
    }
    return error;
}

// Marks the commit record of a save that ended unfinished while this process keeps the geodatabase
// open (and its edit lock with it): another process that opens the geodatabase meanwhile can then tell
// that nothing is being saved. Only a hint: where it cannot be written, the other process waits for
// the save as for one under way.
void notePending(const Session& s)
{
    DiskFolder folder;
    DiskFile f;
    const QString path = s.folder + u'/' + QLatin1String(kPendingFile);
    const QByteArray text = s.lockFile.toUtf8();
    int error = openOwnFolder(s, &folder);
    if (error == 0)
        error = folder.remove(QLatin1String(kPendingFile));
    if (error == 0 || error == ENOENT)
        error = f.create(path, folder.fd());
    if (error == 0)
        error = f.write(0, text.constData(), text.size());
    if (const int closed = f.close(); error == 0)
        error = closed;
    if (error != 0)
        trace(2, QStringLiteral("%1 could not be written (%2)").arg(path, reasonOf(error)));
}

} // namespace gdb
