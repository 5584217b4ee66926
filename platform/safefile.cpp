#include "platform/safefile.h"

#include "platform/computer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openFlags(SafeFileMode mode)
{
    switch (mode) {
    case SafeFileMode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL;
    case SafeFileMode::Append: return O_WRONLY | O_APPEND | O_CREAT;
    case SafeFileMode::AppendExisting: return O_WRONLY | O_APPEND;
    case SafeFileMode::Replace: return O_WRONLY | O_CREAT | O_TRUNC;
    case SafeFileMode::Read: return O_RDONLY;
    }
    return O_RDONLY;
}

} // namespace

SafeFile& SafeFile::operator=(SafeFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_error = other.m_error;
        other.m_fd = -1;
    }
    return *this;
}

bool SafeFile::fail(int error)
{
    m_error = error;
    return false;
}

bool SafeFile::open(const QString& path, SafeFileMode mode, unsigned permissions)
{
    close();
    m_error = 0;
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) return fail(ENOENT);
    // A file to read is opened without waiting (a FIFO's open waits for a writer, a device's may
    // wait too) and then looked at; only a regular file is kept, and read as usual.
    const bool reading = mode == SafeFileMode::Read;
    const int flags = openFlags(mode) | O_NOFOLLOW | O_CLOEXEC | (reading ? O_NONBLOCK : 0);
    int fd;
    do {
        fd = ::open(native.constData(), flags, mode_t(permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    if (reading) {
        struct stat st { };
        int error = 0;
        if (::fstat(fd, &st) != 0)
            error = errno;
        else if (!S_ISREG(st.st_mode))
            error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
            error = errno;
        if (error != 0) {
            ::close(fd);
            return fail(error);
        }
    }
    m_fd = fd;
    return true;
}

bool SafeFile::writeAll(const char* data, qsizetype size)
{
    if (m_fd < 0) return fail(EBADF);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A regular file that takes no byte of a write is full.
        if (n == 0) return fail(ENOSPC);
        data += n;
        size -= n;
    }
    return true;
}

qsizetype SafeFile::read(char* buffer, qsizetype size)
{
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size_t(size));
        if (n >= 0) return n;
        if (errno != EINTR) {
            fail(errno);
            return -1;
        }
    }
}

bool SafeFile::readUpTo(qint64 limit, QByteArray* bytes)
{
    bytes->clear();
    if (m_fd < 0) return fail(EBADF);
    // What the file's size leaves from here is read in one piece; more (a file that grew meanwhile) in
    // small pieces, so that no limit, however large, takes memory that the file does not fill.
    struct stat st { };
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    const qint64 expected = pos >= 0 && ::fstat(m_fd, &st) == 0 ? std::max<qint64>(qint64(st.st_size) - pos, 0) : 0;
    qsizetype at = 0;
    try {
        const qsizetype first = qsizetype(std::clamp<qint64>(expected, 0, limit));
        bytes->resize(first);
        while (at < first) {
            const qsizetype n = read(bytes->data() + at, first - at);
            if (n <= 0) {
                bytes->resize(at);
                return n == 0;
            }
            at += n;
        }
        char piece[1 << 14];
        while (at < limit) {
            const qsizetype n = read(piece, qsizetype(std::min<qint64>(limit - at, qint64(sizeof piece))));
            if (n <= 0)
                return n == 0;
            bytes->append(piece, n);
            at += n;
        }
    } catch (const std::bad_alloc&) {
        bytes->clear();
        return fail(ENOMEM);
    }
    return true;
}

bool SafeFile::sync()
{
    if (m_fd < 0) return fail(EBADF);
    while (::fsync(m_fd) != 0)
        if (errno != EINTR) return fail(errno);
    return true;
}

bool SafeFile::close()
{
    if (m_fd < 0) return true;
    const int fd = m_fd;
    m_fd = -1;
    // Linux releases the descriptor even when close is interrupted, so it is never repeated.
    if (::close(fd) != 0 && errno != EINTR) return fail(errno);
    return true;
}

QString SafeFile::errorText() const { return platform_errnoText(m_error); }

QString platform_errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// ---- replacing a file as a whole ------------------------------------------------------------------

namespace {

PlatformReplaceStepHook& replaceStepHook()
{
    static PlatformReplaceStepHook hook;
    return hook;
}

int faultAt(const char* step, const QString& fileName)
{
    const PlatformReplaceStepHook& hook = replaceStepHook();
    return hook ? hook(step, fileName) : 0;
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The file a path names once the links at it are followed (as far as they go: a link to a missing
// file names that file); the path itself when the links go round in a loop.
QString followLinks(const QString& path)
{
    QString current = path;
    for (int depth = 0; depth < 40; ++depth) {
        const QByteArray native = QFile::encodeName(current);
        struct stat st { };
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(native.constData(), target, sizeof target);
        if (n <= 0 || size_t(n) >= sizeof target)
            return current;
        const QString next = QFile::decodeName(QByteArray(target, qsizetype(n)));
        current = next.startsWith(u'/') ? next : folderOf(current) + u'/' + next;
    }
    return path;
}

// ---- the writer of a temporary file ----
//
// A temporary file is named ".<name>.tmp<n>.<writer>", the writer being the process that writes it, by
// the facts of its computer (platform/computer.h): "<pid>-<start ticks>-<computer>-<boot>-<pid
// namespace>", the last three the first bytes of the SHA-256 digest of the computer's name (A to Z
// folded) and machine id, of the boot id and of the pid namespace, in hexadecimal. A later save of the
// same file removes the temporaries that a process of this computer left when it was killed at a step,
// or when the computer stopped, judged by these facts alone (never by a file's time, which another
// computer's clock may have given it): the writer ran in an earlier boot of this computer, or in this
// boot and this pid namespace and its process has ended (no process of its id runs, or the one that
// runs started at another moment). A temporary of a process that runs, of another computer (or of this
// one under another name), of another pid namespace, or whose name tells no writer, stays.

// The first bytes of the SHA-256 digest of a text, in hexadecimal.
QByteArray shortDigest(const QString& text, qsizetype bytes)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(bytes).toHex();
}

QString foldAZ(QString text)
{
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(char16_t(c.unicode() + (u'a' - u'A')));
    return text;
}

// Where a process runs, as a temporary's name tells it: the digests of this computer, its boot and the
// pid namespace of this process.
struct WriterPlace {
    QByteArray computer;
    QByteArray boot;
    QByteArray pidNamespace;
};

// False when a fact of this computer cannot be read: its temporaries then tell no writer.
bool placeHere(WriterPlace* place)
{
    const Computer& computer = platform_computer();
    const QString name = computer.name();
    const QString machine = computer.machineId();
    const QString boot = computer.bootId();
    const QString pidNamespace = computer.pidNamespace();
    if (name.isEmpty() || machine.isEmpty() || boot.isEmpty() || pidNamespace.isEmpty())
        return false;
    place->computer = shortDigest(foldAZ(name) + u'\n' + machine, 6);
    place->boot = shortDigest(boot, 4);
    place->pidNamespace = shortDigest(pidNamespace, 4);
    return true;
}

// The writer part of this process's temporaries; empty when a fact cannot be read.
QByteArray writerOfThisProcess()
{
    WriterPlace here;
    if (!placeHere(&here))
        return QByteArray();
    const qint64 pid = qint64(::getpid());
    const qint64 started = platform_computer().processStartTicks(pid);
    if (started < 0)
        return QByteArray();
    return QByteArray::number(pid) + '-' + QByteArray::number(started) + '-' + here.computer + '-' + here.boot + '-'
         + here.pidNamespace;
}

bool isNumber(QByteArrayView digits, qsizetype maxLength)
{
    if (digits.isEmpty() || digits.size() > maxLength)
        return false;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Whether the writer a temporary's name tells is a process of this computer that has ended.
bool writerHasEnded(QByteArrayView writer, const WriterPlace& here)
{
    const QList<QByteArray> parts = writer.toByteArray().split('-');
    if (parts.size() != 5 || !isNumber(parts[0], 10) || !isNumber(parts[1], 18))
        return false;
    const qint64 pid = parts[0].toLongLong();
    const qint64 started = parts[1].toLongLong();
    if (pid <= 0 || pid > INT_MAX || parts[2] != here.computer)
        return false;
    // This computer has started anew since: no process of that boot runs.
    if (parts[3] != here.boot)
        return true;
    // A process id tells a process only in its own pid namespace.
    if (parts[4] != here.pidNamespace)
        return false;
    const Computer& computer = platform_computer();
    if (!computer.processRuns(pid))
        return true;
    const qint64 now = computer.processStartTicks(pid);
    return now >= 0 && now != started;
}

// Removes the temporaries of the file `name` in the folder whose writer has ended (see above); only
// regular files, never what a link names.
void removeLeftTemporaries(const QString& folder, const QString& name)
{
    const QByteArray prefix = QFile::encodeName(u'.' + name + QStringLiteral(".tmp"));
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    QList<std::pair<QByteArray, QByteArray>> left; // a temporary's name, and its writer
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView entryName(entry->d_name);
        if (!entryName.startsWith(prefix))
            continue;
        const QByteArrayView rest = entryName.sliced(prefix.size());
        const qsizetype dot = rest.indexOf('.');
        if (dot > 0 && isNumber(rest.first(dot), 4))
            left.append({entryName.toByteArray(), rest.sliced(dot + 1).toByteArray()});
    }
    WriterPlace here;
    if (!left.isEmpty() && placeHere(&here)) {
        const int fd = ::dirfd(dir);
        for (const auto& [temporary, writer] : left) {
            struct stat st { };
            if (writerHasEnded(writer, here) && ::fstatat(fd, temporary.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(st.st_mode))
                (void)::unlinkat(fd, temporary.constData(), 0);
        }
    }
    ::closedir(dir);
}

// Makes the new temporary file of the file at target (links followed) in its folder, exclusively and
// with the permissions given: ".<name>.tmp<n>.<writer>", the first n not taken. What a save or a print
// of this program left beside the file when it was killed goes first. file holds it open, *path names it; 0,
// or the error number.
int makeTemporary(const QString& target, unsigned permissions, SafeFile& file, QByteArray* path)
{
    const QString folder = folderOf(target);
    const QString name = target.mid(target.lastIndexOf(u'/') + 1);
    removeLeftTemporaries(folder, name);
    const QString stem = folder + QStringLiteral("/.") + name + QStringLiteral(".tmp");
    // A name that the writer would make too long for the folder (a file name near the limit) takes none:
    // its temporary then tells no writer, and stays where a kill leaves it.
    QByteArray writer = writerOfThisProcess();
    if (QFile::encodeName(name).size() + 1 + 4 + 3 + 1 + writer.size() > NAME_MAX)
        writer.clear();
    const QString writerPart = writer.isEmpty() ? QString() : u'.' + QString::fromLatin1(writer);
    for (int n = 1; n < 1000; ++n) {
        const QString temp = stem + QString::number(n) + writerPart;
        if (file.open(temp, SafeFileMode::CreateNew, permissions)) {
            *path = QFile::encodeName(temp);
            return 0;
        }
        if (file.error() != EEXIST)
            return file.error();
    }
    return EEXIST;
}

QString cannotWrite(const QString& fileName, int error)
{
    return QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, platform_errnoText(error));
}

// One file of a replacement: its temporary file, and what happened to the file it replaces.
struct Replacement {
    QString fileName;  // as the caller named it, for messages
    QByteArray target; // the file replaced, links followed
    QByteArray temp;   // the temporary file; empty when there is none (any more)
    bool existed = false;
    bool exchanged = false; // the temporary name holds the old file
    bool renamed = false;
    struct stat written { }; // the temporary file once it holds every byte
};

void removeTemp(Replacement& r)
{
    if (!r.temp.isEmpty())
        ::unlink(r.temp.constData());
    r.temp.clear();
}

// Writes the bytes into a new temporary file beside the target and forces it to the disk; 0, or the
// error number (the temporary file then removed). privately: the file at the path is replaced, a
// link there too, and the new file is the user's alone.
int writeTemporary(Replacement& r, QByteArrayView bytes, bool privately)
{
    const QString target = privately ? r.fileName : followLinks(r.fileName);
    r.target = QFile::encodeName(target);
    struct stat st { };
    r.existed = (privately ? ::lstat(r.target.constData(), &st) : ::stat(r.target.constData(), &st)) == 0;
    if (r.existed && !privately && ::access(r.target.constData(), W_OK) != 0)
        return errno;
    SafeFile file;
    // Until it has the target's permissions, a copy of an existing file is the user's alone.
    if (const int error = makeTemporary(target, r.existed || privately ? 0600 : 0666, file, &r.temp))
        return error;
    int error = faultAt("write", r.fileName);
    if (!error && !file.writeAll(bytes.data(), bytes.size()))
        error = file.error();
    // The new file belongs to the old file's group where the user may give it that group (a member
    // of it), so that the colleagues of a shared folder without set-group-id keep their access. Where
    // the user may not (EPERM), or the file system keeps no groups, the file keeps the user's group:
    // the save does not fail for it. The group first, as a change of group may clear the
    // set-group-id bit that the mode then restores.
    if (!error && r.existed && !privately)
        (void)::fchown(file.handle(), uid_t(-1), st.st_gid);
    if (!error && r.existed && !privately && ::fchmod(file.handle(), st.st_mode & 07777) != 0)
        error = errno;
    if (!error)
        error = faultAt("sync", r.fileName);
    if (!error && !file.sync())
        error = file.error();
    if (!error && ::fstat(file.handle(), &r.written) != 0)
        error = errno;
    if (!error && !file.close())
        error = file.error();
    if (error)
        removeTemp(r);
    return error;
}

// Puts the temporary file in the target's place. A file that is not the last of its group swaps
// names with the file it replaces, so that a later failure can put the old one back.
int renameTemporary(Replacement& r, bool last, const PlatformReplaceCheck* check)
{
    if (const int fault = faultAt("rename", r.fileName))
        return fault;
    if (check && check->beforeRename)
        if (const int number = check->beforeRename())
            return number;
    if (!last && r.existed) {
        if (::renameat2(AT_FDCWD, r.temp.constData(), AT_FDCWD, r.target.constData(), RENAME_EXCHANGE) == 0) {
            r.exchanged = r.renamed = true;
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
    }
    if (::rename(r.temp.constData(), r.target.constData()) != 0)
        return errno;
    r.temp.clear();
    r.renamed = true;
    return 0;
}

// Puts back the file a rename replaced, as far as it can: the exchanged old file, or no file where
// there was none.
void putBack(Replacement& r)
{
    if (r.exchanged)
        ::renameat2(AT_FDCWD, r.temp.constData(), AT_FDCWD, r.target.constData(), RENAME_EXCHANGE);
    else if (r.renamed && !r.existed)
        ::unlink(r.target.constData());
    r.exchanged = r.renamed = false;
    removeTemp(r);
}

void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (::fsync(fd) != 0 && errno == EINTR) { }
    ::close(fd);
}

struct NamedBytes {
    QString fileName;
    QByteArrayView bytes;
};

bool replaceAll(const QList<NamedBytes>& files, QString* error, qsizetype* failedFile,
                const PlatformReplaceCheck* check = nullptr, bool privately = false)
{
    QList<Replacement> replacements(files.size());
    if (failedFile)
        *failedFile = -1;
    if (check && check->failure)
        *check->failure = 0;
    auto fail = [&](qsizetype i, int number) {
        if (check && check->failure)
            *check->failure = number;
        for (Replacement& r : replacements)
            putBack(r);
        if (failedFile)
            *failedFile = i;
        if (error)
            *error = cannotWrite(files[i].fileName, number);
        return false;
    };
    for (qsizetype i = 0; i < files.size(); ++i) {
        replacements[i].fileName = files[i].fileName;
        if (files[i].fileName.isEmpty())
            return fail(i, ENOENT);
        if (const int number = writeTemporary(replacements[i], files[i].bytes, privately))
            return fail(i, number);
    }
    for (qsizetype i = 0; i < replacements.size(); ++i)
        if (const int number = renameTemporary(replacements[i], i + 1 == replacements.size(), i == 0 ? check : nullptr))
            return fail(i, number);
    if (check && check->written)
        *check->written = replacements.front().written;
    QSet<QString> folders;
    for (Replacement& r : replacements) {
        removeTemp(r); // an exchanged name now holds the old file
        (void)faultAt("sync folder", r.fileName);
        const QString folder = folderOf(QFile::decodeName(r.target));
        if (!folders.contains(folder))
            syncFolder(folder);
        folders.insert(folder);
    }
    return true;
}

} // namespace

bool platform_replaceFiles(const QList<PlatformFileContent>& files, QString* error, qsizetype* failedFile)
{
    QList<NamedBytes> named;
    for (const PlatformFileContent& f : files)
        named.append({f.fileName, f.bytes});
    return replaceAll(named, error, failedFile);
}

bool platform_replaceFile(const QString& fileName, QByteArrayView bytes, QString* error)
{
    return replaceAll({{fileName, bytes}}, error, nullptr);
}

bool platform_replaceFile(const QString& fileName, QByteArrayView bytes, const PlatformReplaceCheck& check,
                          QString* error)
{
    return replaceAll({{fileName, bytes}}, error, nullptr, &check);
}

bool platform_replacePrivateFile(const QString& fileName, QByteArrayView bytes, QString* error)
{
    return replaceAll({{fileName, bytes}}, error, nullptr, nullptr, true);
}

QString platform_makeTemporaryBeside(const QString& fileName, QString* error)
{
    SafeFile file;
    QByteArray path;
    int number = fileName.isEmpty() ? ENOENT : makeTemporary(followLinks(fileName), 0600, file, &path);
    if (!number && !file.close()) {
        number = file.error();
        ::unlink(path.constData());
    }
    if (number) {
        if (error)
            *error = cannotWrite(fileName, number);
        return QString();
    }
    return QFile::decodeName(path);
}

void platform_setReplaceStepHook(PlatformReplaceStepHook hook)
{
    replaceStepHook() = std::move(hook);
}
