// File names as UTF-8 on every platform. Windows takes its file names in
// UTF-16, so the record file's U+FF1A FULLWIDTH COLON, and any name a user
// types, reach the file system unchanged whatever the system's code page.
// With the socket layer, the only code that knows the OS.
#pragma once

#include <cstdio>
#include <string>

// Creates a file that must not exist yet, for binary writing. nullptr with
// errno set (EEXIST when the name is taken).
FILE *createNewFile(const char *utf8Name);
// Creates a new file for binary writing in the folder of `utf8Target`,
// named after it with a suffix unique to this call ("NAME.1a2b3c.part"):
// never an existing file, never through a link. Its name goes to
// `utf8Path`; nullptr with errno set.
FILE *createTemporaryFile(const std::string &utf8Target, std::string &utf8Path);
// Renames `from` to `to`. Without `replace`, fails with EEXIST when `to`
// exists in any form (a file, a link, a dangling link); with it, replaces a
// file or link named `to` without following it. 0, or -1 with errno set.
int placeFile(const char *from, const char *to, bool replace);
// Makes what was written to `file` durable: flushed, then on the disk
// (fsync; FlushFileBuffers on Windows). 0, or -1 with errno set.
int syncFileToDisk(FILE *file);
// Makes the names in a folder durable (files created or renamed in it):
// fsync of the folder. Windows has no such call for a folder (NTFS journals
// its names), so there it does nothing. 0, or -1 with errno set.
int syncFolderToDisk(const char *utf8Folder);
// fopen with a UTF-8 name.
FILE *openFile(const char *utf8Name, const char *mode);
// truncate and remove by UTF-8 name; 0 on success, -1 with errno set.
int truncateFile(const char *utf8Name, long long size);
int removeFile(const char *utf8Name);
// Whether the stream is a terminal (live lines and progress go only there).
bool isTerminal(FILE *stream);
#ifdef _WIN32
// A UTF-8 name as Windows takes it, in UTF-16.
std::wstring wideName(const char *utf8Name);
#endif
// Replaces argv with the command line's arguments in UTF-8 (a no-op where
// arguments already are UTF-8).
void useUtf8Arguments(int *argc, char ***argv);
