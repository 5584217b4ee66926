#pragma once
// The local file cache: lets the vector file readers read data files from a local copy instead of a
// slow network folder. Given a file name, fileCacheLocal_getCachedFile returns the path of a copy in a
// local cache folder, refreshing the copy when the source file's last write time differs; after the
// program saved a data file, fileCacheLocal_informFileSave refreshes (or removes) the copy. The cache
// never makes a read fail: whenever it cannot serve a file, the caller gets its own name back.
//
// The cache is off unless a cache root is configured: the text value "FileCacheLocalFolder" of the
// user's settings key "Software\Sylvar" (an absolute folder path; anything else leaves the cache off),
// read at start-up. fileCacheLocal_setCacheFolder changes it for the rest of the run.
//
// Files in the cache root:
//   localcashpathstoredef.stc   the index: one line "<source folder>/=<cache folder>" per source folder
//                               (Windows-1252, CR LF, sorted by code unit); a new entry is made on
//                               the index as it is at that moment, read again whole under its lock,
//                               so that the entries of other runs that share the cache stay
//   cache000001, cache000002 ...
//                               one folder per source folder, holding copies of its files under their
//                               own names; every copy carries its source's last write time (in full
//                               resolution) and has its source's size, as the copy read the source
// A copy is used only while its size and full-resolution time equal the source's now; otherwise (a
// source written again within the same second as the copy, a copy cut short) it is copied anew.
// What a copy guarantees: after a kill or a power cut its name holds the old copy or the new one,
// whole (the new one is forced to the disk before it is renamed into place), and a reader meanwhile
// reads one of them whole. A source that changes while it is copied fails that copy.
// Source folders are kept as absolute, normalised paths with their letter case: on this system two
// folders whose names differ only in case are different folders and get different cache folders.
// Files of a folder whose path holds "=" or a line break, or a character that Windows-1252 cannot
// hold, are not cached (the index could not keep such a folder). An index entry whose cache folder is
// not a "cacheNNNNNN" folder directly inside the cache root is not used.
//
// Trace messages go to the module "fileCacheLocal". Single thread.

#include <QString>

// The path to read for fileName: its up-to-date copy in the cache (same size and full-resolution time
// as the source now) when the cache is on and the copy could be made; fileName itself when the cache is off, the file is missing, its folder is not cached,
// or on any error. Writes a level-4 trace line with the result in every case.
QString fileCacheLocal_getCachedFile(const QString& fileName);

// After fileName was written: when the cache is on and holds a copy of it, the copy is refreshed, or
// removed when fileName no longer exists. Errors are ignored.
void fileCacheLocal_informFileSave(const QString& fileName);

// Copies source over target, giving the copy the source's last write time. The copy is written next to
// the target under a temporary name, forced to the disk and then renamed over it, so a reader never
// sees half a copy, a power cut leaves the old copy or the new one whole, and a link at the target's
// place is replaced, not followed. A source whose size or time changes while it is copied fails the
// attempt. On failure, the target's folder is created
// (with missing parents) and the copy is tried up to five more times, stopping early once 5000 ms
// have passed since the first failure. True on success.
bool fileCacheLocal_copyToCache(const QString& source, const QString& target);

// The cache root; empty when the cache is off.
QString fileCacheLocal_cacheFolder();
// Sets the cache root (empty turns the cache off) and forgets the index loaded so far, so that the
// index of the new root is loaded on next use.
void fileCacheLocal_setCacheFolder(const QString& folder);
// The cache root configured in the user's settings (empty when none or not an absolute path).
QString fileCacheLocal_readCacheFolderSetting();

// The index file's name inside the cache root.
inline constexpr char16_t fileCacheLocal_indexFileName[] = u"localcashpathstoredef.stc";

// Module state at start: the cache root from the settings, no index loaded, next cache folder number
// hint 1 (called from foundation_initialize).
void fileCacheLocal_initialize();
