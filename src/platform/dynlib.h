// platform/dynlib.h - shared libraries: loading, symbols, and where the
// program and this library live.
//
// Owns dlopen/dlsym/dlclose and the search rule for library names:
//   - a name whose last component has no "." gets ".so" (LibraryFileName);
//   - a name holding "/" is opened as given (relative to the current
//     directory only if the caller wrote it so);
//   - any other name is looked for beside the running executable, then
//     through the dynamic loader's normal search (LD_LIBRARY_PATH, the
//     executable's run path, the loader cache, the system directories);
//   - a bare name is never tried in the current directory.
// Libraries are opened with every symbol bound at once (a missing symbol
// fails the load, not a later call) and local to themselves (their symbols do
// not serve libraries loaded after them).
//
// Nothing here throws; failures are reported by the object's LastError text.
// A DynamicLibrary is used by one thread at a time; the free functions are
// callable from any thread.
#pragma once

#include <string>
#include <vector>

namespace orx::platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Opens exactly the given file name or path, as the loader takes it (no
  // suffix added, no search of ours), closing what this object held. False
  // on failure, with the loader's text in LastError.
  bool Open(const std::string& file);
  // Closes the library (its symbols become invalid). Closing a closed object
  // does nothing.
  void Close();

  bool IsOpen() const noexcept { return handle_ != nullptr; }

  // The address of an exported symbol, or nullptr (with LastError set) when
  // the library has none of that name or is not open.
  void* Symbol(const std::string& name);

  // The text of the last failure of Open or Symbol on this object.
  const std::string& LastError() const noexcept { return last_error_; }

 private:
  friend DynamicLibrary OpenLibrarySearched(const std::string& name);

  void* handle_ = nullptr;
  std::string last_error_;
};

// The name with ".so" appended when its last path component has no "."
// ("x" gives "x.so"; "x.so", "libz.so.1" and "x.dat" stay as they are).
// An empty name or one ending with "/" stays as it is.
std::string LibraryFileName(const std::string& name);

// The paths OpenLibrarySearched tries, in order, for a name (after
// LibraryFileName): the name itself when it holds "/"; otherwise the
// executable's directory joined with the name, then the bare name for the
// loader's own search.
std::vector<std::string> LibrarySearchCandidates(const std::string& name);

// Opens a library by the search rule above. The result is not open when
// every candidate failed; its LastError then holds the loader's texts.
DynamicLibrary OpenLibrarySearched(const std::string& name);

// The absolute path of the running executable ("" when the system cannot
// tell), and its directory ending with "/".
std::string ExecutablePath();
std::string ExecutableDirectory();

// The absolute path of the file that holds this code: the shared library
// when the library was loaded as one, the executable when it was linked in.
std::string ThisLibraryPath();

}  // namespace orx::platform
