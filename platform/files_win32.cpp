// Files, folders, the shell and libraries through the Win32 ANSI calls.
#include <windows.h>
#include <shellapi.h>
// The ANSI/wide macros of <windows.h> would rename our own functions.
#undef ReplaceFile

#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

// Owns a Win32 handle. Both INVALID_HANDLE_VALUE and null count as no handle, since different
// Win32 calls use different failure values. Release leaves an invalid value behind, so the
// destructor skips CloseHandle.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (Valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE handle_;
};

// The shared header stores handles as intptr_t, and this turns them back into HANDLEs.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Because the argument is the API call itself, GetLastError runs straight after it, before any
// other call can change the error.
uint32_t Result(BOOL ok) { return ok ? 0 : GetLastError(); }

}  // namespace

std::string SystemErrorText(uint32_t code) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text;
  if (buffer) {
    text.assign(buffer, length);
    LocalFree(buffer);
  }
  // The system's texts end in ".\r\n"; callers put their own punctuation.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  // A code with no system text falls back to showing its number.
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Each wrapper returns 0, or whatever GetLastError gives after the failed call.
uint32_t CreateDir(const std::string& path) { return Result(CreateDirectoryA(path.c_str(), nullptr)); }

uint32_t RemoveDir(const std::string& path) { return Result(RemoveDirectoryA(path.c_str())); }

uint32_t RemoveFile(const std::string& path) { return Result(DeleteFileA(path.c_str())); }

uint32_t CopyFileTo(const std::string& from, const std::string& to, bool fail_if_exists) {
  return Result(CopyFileA(from.c_str(), to.c_str(), fail_if_exists));
}

uint32_t ReplaceFile(const std::string& from, const std::string& to) {
  // REPLACE_EXISTING overwrites a file at to. WRITE_THROUGH returns only after the move has
  // reached the disk.
  return Result(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

int64_t FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  // Joins the two 32-bit halves into a 64-bit size: high 1 and low 0 give 4 GiB.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void ShellStart(const std::string& file, const std::string& working_folder) {
  // The active window, if there is one, becomes the owner of anything the shell shows. The call's
  // result is ignored.
  HWND owner = GetActiveWindow();
  ShellExecuteA(owner, nullptr, file.c_str(), nullptr, working_folder.c_str(), SW_SHOWNORMAL);
}

std::unique_ptr<FileStream> FileStream::Create(const std::string& path) {
  // Share mode 0 keeps every other opener out for as long as the stream lives. CREATE_ALWAYS
  // empties an existing file.
  Handle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    // The code is read before the message is built, since building it may change the last error.
    uint32_t code = GetLastError();
    throw FileCreateError(code, "Datei \"" + path + "\" kann nicht erstellt werden. " + SystemErrorText(code));
  }
  return std::unique_ptr<FileStream>(new FileStream(reinterpret_cast<intptr_t>(file.Release()), path));
}

FileStream::~FileStream() { CloseHandle(AsHandle(handle_)); }

int64_t FileStream::Size() const {
  LARGE_INTEGER size;
  // Reports 0 when the size cannot be read.
  return GetFileSizeEx(AsHandle(handle_), &size) ? size.QuadPart : 0;
}

namespace {
[[noreturn]] void ThrowWriteError(const std::string& path) {
  uint32_t code = GetLastError();
  throw SystemError(code, "Datei \"" + path + "\" kann nicht geschrieben werden. " + SystemErrorText(code));
}
}  // namespace

void FileStream::SetSize(int64_t size) {
  LARGE_INTEGER target;
  target.QuadPart = size;
  // SetEndOfFile cuts or extends the file at the file pointer, so the pointer moves to size first.
  if (!SetFilePointerEx(AsHandle(handle_), target, nullptr, FILE_BEGIN) || !SetEndOfFile(AsHandle(handle_))) {
    ThrowWriteError(path_);
  }
  if (position_ > size) position_ = size;
  LARGE_INTEGER back;
  back.QuadPart = position_;
  // The pointer goes back to position_, clamped if the file shrank, so the next Write continues
  // from there.
  SetFilePointerEx(AsHandle(handle_), back, nullptr, FILE_BEGIN);
}

void FileStream::Write(const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    // WriteFile takes a DWORD count, so data goes out in pieces of at most 1 GiB.
    DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle_), bytes, chunk, &written, nullptr)) ThrowWriteError(path_);
    bytes += written;
    length -= written;
    position_ += written;
  }
}

std::unique_ptr<FileReader> FileReader::Open(const std::string& path) {
  // FILE_SHARE_READ lets others read but not write while the file is being hashed. A file held by
  // a FileStream (share 0) cannot be opened. The sequential-scan flag is a caching hint.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<FileReader>(new FileReader(reinterpret_cast<intptr_t>(file)));
}

FileReader::~FileReader() { CloseHandle(AsHandle(handle_)); }

int64_t FileReader::Read(void* buffer, size_t length) {
  // Reads at most 1 GiB per call, and the caller reads again for the rest. ReadFile reports end of
  // file as success with 0 bytes.
  DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), buffer, chunk, &got, nullptr)) return -1;
  return got;
}

std::unique_ptr<Library> Library::Load(const std::string& program_folder, const std::string& name) {
  // The program's own folder by full path, then the system folder; never the
  // current folder or PATH, where anyone could have put a library of that name.
  HMODULE module = LoadLibraryExA((program_folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) module = LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return std::unique_ptr<Library>(new Library(module));
}

Library::~Library() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* Library::Symbol(const char* name) const {
  // GetProcAddress returns a function pointer, which is cast to void*. It is null when the symbol
  // is missing.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
