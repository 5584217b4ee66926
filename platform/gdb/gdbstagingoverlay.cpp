// The sessions open in this process and what each wrote, for the file system layer under GDAL: the
// overlay of each file a session wrote, and every read and write of a file of a geodatabase folder in a
// session answered from it; reads and writes at an offset; SessionFile, a file as the session sees it.
// What holds after a kill, a power cut and for other readers: the head of gdbstaging.cpp.

#include "platform/gdb/gdbstagingprivate.h"
#include "platform/safefile.h"
#include "platform/wholefile.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdb {

QString reasonOf(int error)
{
    return platform_errnoText(error);
}

// The files of a geodatabase folder that a session may write or remove: table files (a0000000N.*)
// and GDAL's other files directly in the folder (a name of letters, digits, '_', '.' and '-', not
// starting with '.' or '-'); never lock files, folders or hidden entries. It is asked at every read
// and write in a session, so it looks at the characters plainly.
bool isSessionFileName(QStringView name)
{
    if (name.isEmpty() || name.front() == u'.' || name.front() == u'-')
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
                     || u == u'.' || u == u'-';
        if (!ok)
            return false;
    }
    return !name.endsWith(u".lock") && !name.endsWith(QLatin1String(kStagedSuffix))
        && !name.endsWith(QLatin1String(kReplacedSuffix));
}

void Overlay::write(qint64 pos, const char* data, qint64 n)
{
    const qint64 end = pos + n;
    auto first = extents.upper_bound(pos);
    if (first != extents.begin()) {
        const auto before = std::prev(first);
        if (before->first + before->second.size() >= pos)
            first = before;
    }
    auto last = first;   // past the last extent that touches [pos, end]
    while (last != extents.end() && last->first <= end)
        ++last;
    if (first == last) {
        extents.emplace(pos, QByteArray(data, n));
    } else if (std::next(first) == last && first->first <= pos) {
        // Within or at the end of one range, as rows are appended: written in place and extended.
        QByteArray& e = first->second;
        const qint64 at = pos - first->first;
        const qint64 inside = std::min<qint64>(n, e.size() - at);
        if (inside > 0)
            std::memcpy(e.data() + at, data, size_t(inside));
        if (inside < n)
            e.append(data + std::max<qint64>(inside, 0), n - std::max<qint64>(inside, 0));
    } else {
        const qint64 start = std::min(pos, first->first);
        const auto back = std::prev(last);
        const qint64 stop = std::max(end, back->first + back->second.size());
        QByteArray merged(stop - start, '\0');
        for (auto it = first; it != last; ++it)
            std::memcpy(merged.data() + (it->first - start), it->second.constData(), size_t(it->second.size()));
        std::memcpy(merged.data() + (pos - start), data, size_t(n));
        extents.erase(first, last);
        extents.emplace(start, std::move(merged));
    }
    size = std::max(size, end);
}

bool Overlay::read(qint64 pos, char* out, qint64 n) const
{
    qint64 done = 0;
    while (done < n) {
        const qint64 at = pos + done;
        auto next = extents.upper_bound(at);
        if (next != extents.begin()) {
            const auto e = std::prev(next);
            const qint64 eEnd = e->first + e->second.size();
            if (at < eEnd) {
                const qint64 k = std::min(n - done, eEnd - at);
                std::memcpy(out + done, e->second.constData() + (at - e->first), size_t(k));
                done += k;
                continue;
            }
        }
        const qint64 gapEnd = next == extents.end() ? pos + n : std::min(pos + n, next->first);
        qint64 filled = 0;
        if (at < base && fd >= 0) {
            filled = preadAll(fd, out + done, std::min(gapEnd, base) - at, at);
            if (filled < 0)
                return false;
        }
        std::memset(out + done + filled, 0, size_t(gapEnd - at - filled));
        done = gapEnd - pos;
    }
    return true;
}

void Overlay::truncate(qint64 n)
{
    extents.erase(extents.lower_bound(n), extents.end());
    if (!extents.empty()) {
        auto& last = *extents.rbegin();
        if (last.first + last.second.size() > n)
            last.second.resize(n - last.first);
    }
    base = std::min(base, n);
    size = n;
}

void Overlay::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void Overlay::makeEmpty()
{
    close();
    extents.clear();
    base = size = 0;
}

// Opens the session's own folder: 0, or ESTALE where another folder stands at its path (or none:
// ENOENT), or the errno of the open.
int openOwnFolder(const Session& s, DiskFolder* f)
{
    if (const int e = f->open(s.folder))
        return e;
    if (f->device() != s.folderDevice || f->inode() != s.folderInode) {
        f->close();
        return ESTALE;
    }
    return 0;
}

Registry& registry()
{
    static Registry r;
    return r;
}

namespace {

std::atomic<quint64> g_generation{1};

} // namespace

std::atomic<int> g_sessionCount{0};

void changed()
{
    g_generation.fetch_add(1);
}

namespace {

// The session a file of a geodatabase folder belongs to; null when none is open or the file is no
// file a session handles. The registry must be locked. Asked at every read and write in a session:
// the folder is compared in place with the folders of the open sessions (mostly one).
Session* sessionOf(Registry& reg, const QString& path, QString* name)
{
    if (reg.sessions.isEmpty())
        return nullptr;
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView folder = QStringView(path).left(std::max<qsizetype>(slash, 0));
    const QStringView file = QStringView(path).mid(slash + 1);
    for (auto it = reg.sessions.begin(); it != reg.sessions.end(); ++it) {
        if (it.key() != folder)
            continue;
        if (!isSessionFileName(file))
            return nullptr;
        *name = file.toString();
        return &it.value();
    }
    return nullptr;
}

} // namespace

void noteError(Session& s, int error, const QString& file)
{
    if (s.ioError == 0 && error != 0) {
        s.ioError = error;
        s.ioErrorFile = file;
        trace(1, QStringLiteral("Write error in the edit session of %1 (%2): %3").arg(s.gdb, file, platform_errnoText(error)));
    }
}

namespace {

// Takes note of a file the session writes for the first time: how it is in place now (made: the
// session makes it anew, nothing of the file in place is read). Null (errno set) when that fails;
// the session then remembers the error. The registry must be locked.
Overlay* stage(Session& s, const QString& path, const QString& name, bool made)
{
    if (const int e = disk_fault("stage", name)) {
        noteError(s, e, name);
        errno = e;
        return nullptr;
    }
    Overlay o;
    o.stamp = WorkspaceImpl::stampOf(path, 40);
    if (!made && !s.removed.contains(name)) {
        o.fd = ::open(disk_native(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (o.fd >= 0 && ::fstat(o.fd, &st) == 0) {
            o.base = o.size = st.st_size;
        } else if (o.fd >= 0 || errno != ENOENT) {
            const int e = errno;
            o.close();
            noteError(s, e, name);
            errno = e;
            return nullptr;
        }
    }
    s.removed.remove(name);
    // The names of the files the session wrote, for the message of the next open should the process
    // end before a save; nothing depends on it otherwise. Written into the session's own folder only:
    // where another program dropped the session and another folder stands at its path (this process's
    // lock was taken over), nothing goes into that one.
    DiskFolder folder;
    DiskFile list;
    const QByteArray line = (name + u'\n').toUtf8();
    qint64 end = -1;
    if ((s.folderFd < 0 && openOwnFolder(s, &folder) != 0)
        || list.open(s.folder + u'/' + QLatin1String(kFilesFile), true, O_NOFOLLOW, nullptr,
                     s.folderFd >= 0 ? s.folderFd : folder.fd())
               != 0
        || (end = list.size()) < 0 || list.write(end, line.constData(), line.size()) != 0)
        trace(2, QStringLiteral("The list of the files of the edit session of %1 lacks %2").arg(s.gdb, name));
    Overlay& placed = s.files[name];
    placed = std::move(o);
    changed();
    disk_step("staged", name);
    return &placed;
}

// The session a write to a file goes to; null (errno set) when none concerns the file, when the
// session met an error before (it writes nothing more then), or when its save is left for the next
// open (what it saves is fixed). The registry must be locked.
Session* writingSession(Registry& reg, const QString& path, QString* name)
{
    Session* s = sessionOf(reg, path, name);
    if (!s || s->ioError != 0 || s->pending) {
        errno = !s ? EINVAL : s->ioError != 0 ? s->ioError : EROFS;
        return nullptr;
    }
    return s;
}

// The overlay of a file, staged for a write when needed; null (errno set) when the file cannot be
// staged. The registry must be locked.
Overlay* overlayForWrite(Session& s, const QString& path, const QString& name)
{
    const auto it = s.files.find(name);
    if (it != s.files.end())
        return &it.value();
    return stage(s, path, name, false);
}

} // namespace

QString tableStem(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^(a[0-9a-fA-F]{8})\\."));
    const QRegularExpressionMatch m = re.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Adds the table of a table file to the list, once; other files add nothing.
void addTableOf(QStringList& stems, const QString& name)
{
    const QString stem = tableStem(name);
    if (!stem.isEmpty() && !stems.contains(stem))
        stems << stem;
}

quint64 staging_generation()
{
    return g_generation.load();
}

void staging_noteWrittenOutside()
{
    changed();
}

StagingState staging_state(const QString& path)
{
    if (g_sessionCount.load() == 0)
        return StagingState::Outside;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    const Session* s = sessionOf(reg, path, &name);
    if (!s)
        return StagingState::Outside;
    if (s->files.contains(name))
        return StagingState::Written;
    return s->removed.contains(name) ? StagingState::Missing : StagingState::InPlace;
}

namespace {

// What the session wrote to a file; null when no session has written it. The registry must be locked.
const Overlay* overlayOf(Registry& reg, const QString& path)
{
    QString name;
    const Session* s = sessionOf(reg, path, &name);
    if (!s)
        return nullptr;
    const auto it = s->files.constFind(name);
    return it == s->files.constEnd() ? nullptr : &it.value();
}

} // namespace

qint64 staging_size(const QString& path)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const Overlay* o = overlayOf(reg, path);
    return o ? o->size : -1;
}

qint64 staging_read(const QString& path, qint64 pos, void* buffer, qint64 bytes)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const Overlay* o = overlayOf(reg, path);
    if (!o) {
        errno = ENOENT;
        return -1;
    }
    const qint64 n = std::max<qint64>(0, std::min(bytes, o->size - pos));
    if (n > 0 && !o->read(pos, static_cast<char*>(buffer), n))
        return -1;
    return n;
}

bool staging_write(const QString& path, qint64 pos, const void* data, qint64 bytes)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    Overlay* o = s ? overlayForWrite(*s, path, name) : nullptr;
    if (!o)
        return false;
    if (bytes > 0)
        o->write(pos, static_cast<const char*>(data), bytes);
    return true;
}

bool staging_truncate(const QString& path, qint64 size)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    Overlay* o = s ? overlayForWrite(*s, path, name) : nullptr;
    if (!o)
        return false;
    o->truncate(size);
    return true;
}

bool staging_make(const QString& path)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = writingSession(reg, path, &name);
    if (!s)
        return false;
    const auto it = s->files.find(name);
    if (it == s->files.end())
        return stage(*s, path, name, true) != nullptr;
    it->makeEmpty();
    changed();
    return true;
}

int staging_unlink(const QString& path, bool* handled)
{
    *handled = false;
    if (g_sessionCount.load() == 0)
        return 0;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString name;
    Session* s = sessionOf(reg, path, &name);
    if (!s)
        return 0;
    *handled = true;
    if (s->pending) {
        errno = EROFS;
        return -1;
    }
    const auto it = s->files.find(name);
    const bool live = pathExists(path);
    if (it == s->files.end() && (!live || s->removed.contains(name))) {
        errno = ENOENT;
        return -1;
    }
    if (it != s->files.end()) {
        it->close();
        s->files.erase(it);
    }
    if (live)
        s->removed.insert(name);
    changed();
    return 0;
}

int staging_rename(const QString& from, const QString& to, bool* handled)
{
    *handled = false;
    if (g_sessionCount.load() == 0)
        return 0;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    QString fromName, toName;
    Session* s = sessionOf(reg, from, &fromName);
    Session* t = sessionOf(reg, to, &toName);
    if (!s && !t)
        return 0;
    *handled = true;
    if (s != t || s->pending) {
        errno = s != t ? EXDEV : EROFS;
        return -1;
    }
    // The file's content as the session sees it becomes that of the new name, made anew (GDAL renames
    // files only when it rewrites a table, which writes the whole file anyway).
    QByteArray content;
    const auto source = s->files.constFind(fromName);
    if (source != s->files.constEnd()) {
        content.resize(source->size);
        if (!source->read(0, content.data(), content.size()))
            return -1;
    } else {
        if (s->removed.contains(fromName) || !pathExists(from)) {
            errno = ENOENT;
            return -1;
        }
        // Read whole or not at all: a read error after the first byte refuses the rename.
        const PlatformFileRead read = platform_readWholeFile(from);
        if (!read.whole()) {
            trace(1, QStringLiteral("%1 cannot be renamed in the edit session: %2")
                         .arg(from, platform_readFailureText(from, read)));
            errno = read.error != 0 ? read.error : EIO;
            return -1;
        }
        content = read.bytes;
    }
    if (s->ioError != 0) {
        errno = s->ioError;
        return -1;
    }
    auto target = s->files.find(toName);
    Overlay* o = target != s->files.end() ? &target.value() : stage(*s, to, toName, true);
    if (!o)
        return -1;
    o->makeEmpty();
    if (!content.isEmpty())
        o->write(0, content.constData(), content.size());
    if (auto old = s->files.find(fromName); old != s->files.end()) {
        old->close();
        s->files.erase(old);
    }
    if (pathExists(from))
        s->removed.insert(fromName);
    changed();
    return 0;
}

int staging_syncFolder(const QString& folder)
{
    return diskSyncFolder(folder);
}

bool staging_listFolder(const QString& folder, QStringList* names)
{
    if (g_sessionCount.load() == 0)
        return false;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    const auto it = reg.sessions.constFind(folder);
    if (it == reg.sessions.constEnd())
        return false;
    QStringList r;
    for (const QString& n : std::as_const(*names))
        if (!it->removed.contains(n))
            r << n;
    for (auto f = it->files.constBegin(); f != it->files.constEnd(); ++f)
        if (!r.contains(f.key()))
            r << f.key();
    *names = r;
    return true;
}

// --- reads and writes at an offset ---------------------------------------------------------------

qint64 preadAll(int fd, char* out, qint64 bytes, qint64 pos)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, out + done, size_t(bytes - done), off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int pwriteAll(int fd, const char* data, qint64 bytes, qint64 pos)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(bytes - done), off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

// --- SessionFile ---------------------------------------------------------------------------------

FileInPlace::~FileInPlace()
{
    close();
}

bool FileInPlace::open(bool forWriting)
{
    if (fd >= 0 && (writable || !forWriting))
        return true;
    const int opened = ::open(disk_native(path).constData(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (opened < 0)
        return false;
    close();
    fd = opened;
    writable = forWriting;
    return true;
}

void FileInPlace::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

SessionFile::SessionFile(const QString& path) : m_path(path), m_file(path) { }

bool SessionFile::exists() const
{
    switch (staging_state(m_path)) {
    case StagingState::Written:
        return true;
    case StagingState::Missing:
        return false;
    default:
        return pathExists(m_path);
    }
}

qint64 SessionFile::size() const
{
    if (staging_state(m_path) == StagingState::Written)
        return staging_size(m_path);
    struct stat st;
    return ::stat(disk_native(m_path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

QByteArray SessionFile::read(qint64 pos, qint64 bytes) const
{
    QByteArray b(bytes, Qt::Uninitialized);
    qint64 n = -1;
    const StagingState state = staging_state(m_path);
    if (state == StagingState::Written)
        n = staging_read(m_path, pos, b.data(), bytes);
    else if (state != StagingState::Missing && m_file.open(false))
        n = preadAll(m_file.fd, b.data(), bytes, pos);
    if (n < 0)
        return QByteArray();
    b.resize(n);
    return b;
}

bool SessionFile::write(qint64 pos, const QByteArray& bytes)
{
    const StagingState state = staging_state(m_path);
    if (state != StagingState::Outside)
        return state != StagingState::Missing && staging_write(m_path, pos, bytes.constData(), bytes.size());
    if (!m_file.open(true) || pwriteAll(m_file.fd, bytes.constData(), bytes.size(), pos) != 0)
        return false;
    staging_noteWrittenOutside();
    return true;
}

} // namespace gdb
