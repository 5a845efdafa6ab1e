// platform/dynlib.cpp - shared libraries: loading, symbols, and where the
// program and this library live.
//
// Owns the calls to dlopen, dlsym, dlclose, dlerror, dladdr and the readlink
// of /proc/self/exe. dlerror's text is per thread and cleared when read, so
// each failure copies it into the object at once. Callable from any thread
// (one thread per DynamicLibrary object).
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace orx::platform {
namespace {

std::string TakeLoaderError(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// A symbol of this file, whose address dladdr maps back to the file that
// holds this code.
void AnchorOfThisModule() {}

}  // namespace

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), last_error_(std::move(other.last_error_)) {
  other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    last_error_ = std::move(other.last_error_);
    other.handle_ = nullptr;
  }
  return *this;
}

bool DynamicLibrary::Open(const std::string& file) {
  Close();
  last_error_.clear();
  if (file.empty()) {
    // dlopen of a null or empty name would hand back the main program.
    last_error_ = "empty library name";
    return false;
  }
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    last_error_ = TakeLoaderError("cannot open library");
    return false;
  }
  return true;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

void* DynamicLibrary::Symbol(const std::string& name) {
  if (handle_ == nullptr) {
    last_error_ = "library not open";
    return nullptr;
  }
  ::dlerror();  // clear a stale text, so a null result is told apart
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) {
    last_error_ = TakeLoaderError("symbol not found");
    return nullptr;
  }
  return address;
}

std::string LibraryFileName(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t last_start = slash == std::string::npos ? 0 : slash + 1;
  if (last_start >= name.size()) return name;  // empty, or ends with "/"
  if (name.find('.', last_start) != std::string::npos) return name;
  return name + ".so";
}

std::vector<std::string> LibrarySearchCandidates(const std::string& name) {
  std::string file = LibraryFileName(name);
  std::vector<std::string> candidates;
  if (file.empty()) return candidates;
  if (file.find('/') != std::string::npos) {
    candidates.push_back(file);
    return candidates;
  }
  // A bare name: beside the executable (an absolute path, never "./"), then
  // the loader's search, which does not look in the current directory.
  std::string directory = ExecutableDirectory();
  if (!directory.empty()) candidates.push_back(directory + file);
  candidates.push_back(file);
  return candidates;
}

DynamicLibrary OpenLibrarySearched(const std::string& name) {
  DynamicLibrary library;
  std::string errors;
  for (const std::string& candidate : LibrarySearchCandidates(name)) {
    if (library.Open(candidate)) return library;
    if (!errors.empty()) errors += "; ";
    errors += library.LastError();
  }
  library.last_error_ = errors.empty() ? std::string("empty library name") : errors;
  return library;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableDirectory() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string ThisLibraryPath() {
  Dl_info info;
  struct link_map* map = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(&AnchorOfThisModule), &info,
                reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    // The main program has no name in the loader's list (dladdr would report
    // argv[0], which may be anything): this code is linked into it.
    return ExecutablePath();
  }
  std::string file = map->l_name;
  if (file.front() == '/') return file;
  // Loaded by a relative path: make it absolute through the file system.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(file.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : file;
}

}  // namespace orx::platform
