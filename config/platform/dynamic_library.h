// Loading a shared library at run time and looking up its exports by name.
// The program is never linked against the link library: it loads it from an
// absolute path and binds the twelve entry points by name.  This is the one
// place that knows how the platform does that (dlopen on POSIX; LoadLibrary
// and GetProcAddress would take its place on Windows).
#pragma once

#include <string>
#include <vector>

namespace ostrabel::platform {

// An opaque module handle: null when nothing is loaded.
using LibraryHandle = void*;

// Loads the library at `absolutePath`.  Relative paths are refused, so that
// no search through the current directory can pick up a file of that name.
// Returns null on failure and, when `error` is not null, stores the
// platform's explanation there.
LibraryHandle LoadLibraryAt(const std::string& absolutePath, std::string* error = nullptr);

// The address of the export `name`, or null when the library lacks it.
void* FindSymbol(LibraryHandle library, const char* name);

// Unloads a library that LoadLibraryAt returned.  A null handle is ignored.
void UnloadLibrary(LibraryHandle library);

// The file name that the link library has on this platform.
const char* LinkLibraryFileName();

// The folders, relative to the program's own, in which the link library may
// lie beside it, in the order tried; the empty text is the folder itself.
std::vector<std::string> LibraryFoldersBesideProgram();

// The separator between a folder and the name of a file in it.
char PathSeparator();

// The absolute path of the running program's own file, or the empty text
// when it cannot be found.
std::string ProgramPath();

// The absolute path of the running program's own folder, without a trailing
// separator, or the empty text when it cannot be found.
std::string ProgramFolder();

}  // namespace ostrabel::platform
