#pragma once
// The one change of a file on a fresh whole read: the write of a file that this program and others
// change line by line (the wizard's settings and value mappings, the settings store, the title
// variables of a plan, the extent files of images, the local file cache's index), where what counts
// is the file as it is at the moment of the write, not as some earlier read saw it. A file a load read
// and a save writes back goes through the account of that load instead (formats/formatfiles.h,
// formatFiles_writeAccounted). Both replace the file through platform_replaceFile, which asks a check
// right before the rename, but not the same check: platform_rewriteFile takes the file's stamp again and
// compares it with the stamp of its read (platform_fileUnchanged: the same file with the same size and
// time of its last write, or still nothing at the path); formatFiles_writeAccounted reads the file whole
// again and compares the digest of its bytes (SHA-256) with the digest of the bytes its check before the
// write read, those the account vouches for (where nothing was there, nothing may be there now; a file
// that cannot be read whole then is not replaced).
//
// platform_rewriteFile:
//  1. takes the lock file "<file>.lock" (QLockFile: waits up to 5 s; a lock whose process is gone, or
//     older than 10 s, is taken over, and so is one that stays empty for a quarter of a second: its
//     writer was killed between making it and writing itself into it), so that two programs changing
//     the file through here, on one computer or on several sharing the folder, change it one after the
//     other and no change is lost;
//  2. reads the file whole now (platform_readWholeFile); a file that cannot be read whole (its open
//     failing, a read error at any byte) is left as it is and the call fails: a change never works on
//     a part of a file. Nothing at the path gives no bytes (the change makes a new file);
//  3. lets change make the new bytes from the bytes read; a change that returns false leaves the file
//     as it is (the call returns false with error empty);
//  4. replaces the file with them (platform_replaceFile) only while it is still the file read: right
//     before the rename its stamp is taken again, and when a program that takes no lock (an editor,
//     an older version) wrote it meanwhile, nothing is replaced and steps 2 to 4 run again on a fresh
//     read, up to three times in all ("Datei '<name>' wird während des Speicherns fortlaufend von einem
//     anderen Programm geändert" after the third).
// What it guarantees: after a failure the file holds its old bytes, byte for byte; after a kill or a
// power cut it is the old file or the new one, whole (a lock file left by a kill is taken over, its
// process being gone); another reader meanwhile reads one of them, whole; another program's write
// meanwhile is never replaced: it is read, and the change made on it. written receives the stamp of
// the file as written; systemError the errno of a failure where the system gave one (the lock file
// that cannot be made, the read, the write or rename of the new file), 0 otherwise.
//
// Typical use:
//     QString error;
//     if (!platform_rewriteFile(path, [&](QByteArray& bytes) { bytes += "key=1\r\n"; return true; }, &error))
//         ... error says why (empty: the change wanted no write)

#include "platform/filestamp.h"

#include <QByteArray>
#include <QString>

#include <functional>

bool platform_rewriteFile(const QString& fileName, const std::function<bool(QByteArray& bytes)>& change,
                          QString* error = nullptr, PlatformFileStamp* written = nullptr, int* systemError = nullptr);

// The text of a change given up because another program writes the file at every try.
QString platform_rewriteChangedText(const QString& fileName);

// For tests: called with the file's name when the check right before the rename found the file as it
// was read, the lock held, just before the rename. An empty function removes the hook.
void platform_setRewriteCheckedHook(std::function<void(const QString& fileName)> hook);
