/*
 * Implements file objects and file services over POSIX calls. AllocBaseFile hands out a PosixFile.
 * Its Open either picks open flags for the mode or, for REPLACE, follows links, checks the target
 * and creates a temporary file in the target's folder. Commit finishes that file with fsync and
 * renameat, and Release removes it when it was never committed. Each public file call ends in
 * Succeed or Fail, which set the error code and reason text that GetError and GetErrorText report.
 * FileServices also makes one private temporary folder on first use, numbers names in it and
 * removes it in its destructor.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace host
{

namespace
{

// The reference points into name's own string, so it must not outlive name.
const std::string& PathOf(const vlm::Filename& name)
{
  return name.GetString().Std();
}

// A descriptor, or -1 with errno set.
int OpenDescriptor(const std::string& path, int flags)
{
  int fd;
  // The open is retried when a signal interrupts it. O_CLOEXEC keeps the descriptor out of
  // programs started with exec, and 0666, reduced by the umask, applies only when O_CREAT makes
  // the file.
  do
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all bytes; 0 or the errno of the failure.
int WriteAll(int fd, const void* data, size_t size)
{
  const char* bytes = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the loop moves past each partial write until all are
  // written; EINTR retries.
  while (size > 0)
  {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0)
    {
      if (errno == EINTR)
        continue;
      return errno;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

// Only ENOMEM gets its own class; every other errno becomes the caller's kind of failure.
vlm::FILEERROR ErrorFor(int err, vlm::FILEERROR otherwise)
{
  return err == ENOMEM ? vlm::FILEERROR::OUTOFMEMORY : otherwise;
}

// A failure without errno of its own.
constexpr int NOT_A_REGULAR_FILE = -1;

// What a failure's errno (or NOT_A_REGULAR_FILE) says; empty for 0, a failure the system gave no reason for.
std::string Reason(int err)
{
  if (err == NOT_A_REGULAR_FILE)
    return "not a regular file";
  return err > 0 ? std::error_code(err, std::generic_category()).message() : std::string();
}

// Limit of links followed, as the system's own path lookup has.
constexpr int MAX_LINKS = 40;
// Fresh names tried before giving up on a folder where every name seems taken.
constexpr int MAX_NAME_ATTEMPTS = 100;

// The folder and the last part of path.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
  // "a.txt" gives {".", "a.txt"}, "/a.txt" gives {"/", "a.txt"}, "dir/" gives {"dir", ""}.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file that the symbolic links at path end in (path itself when it is no link, also when it does not exist); 0 or
// the errno of the failure.
int FollowLinks(std::string path, std::string& final)
{
  // Any lstat failure ends the walk at that path, so a missing file is its own final name.
  // readlink writes no terminator, and a result that fills the whole buffer may be cut off, hence
  // ENAMETOOLONG. A relative target is resolved against the link's folder: link "/a/l" to "x/y"
  // continues at "/a/x/y".
  for (int hops = 0; hops < MAX_LINKS; ++hops)
  {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
    {
      final = std::move(path);
      return 0;
    }
    char link[PATH_MAX];
    const ssize_t size = ::readlink(path.c_str(), link, sizeof link);
    if (size < 0)
      return errno;
    if (static_cast<size_t>(size) == sizeof link)
      return ENAMETOOLONG;
    const std::string_view target(link, static_cast<size_t>(size));
    path = target.front() == '/' ? std::string(target) : SplitPath(path).first + "/" + std::string(target);
  }
  return ELOOP;
}

// A file being written under a temporary name, to be renamed over the file it replaces.
struct Replacement
{
  int folder = -1; // the folder of both names
  std::string temporary;
  std::string target;
  bool replacesFile = false; // the target existed when the replacement began
  struct stat old = {};      // the target's state then
};

class PosixFile : public vlm::BaseFile
{
public:
  // Each file keeps its own copy of the name generator.
  explicit PosixFile(FileServices::TemporaryNames temporaryNames) : _temporaryNames(std::move(temporaryNames)) {}
  ~PosixFile() override { Release(); }

  bool Open(const vlm::Filename& name, vlm::FILEOPEN mode) override
  {
    // Releasing first lets a file be reopened: the previous descriptor and any uncommitted
    // replacement go away.
    Release();
    int flags = 0;
    switch (mode)
    {
    case vlm::FILEOPEN::APPEND: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    case vlm::FILEOPEN::READ: flags = O_RDONLY; break;
    case vlm::FILEOPEN::WRITE: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case vlm::FILEOPEN::REPLACE: return OpenReplacement(PathOf(name));
    default: return Fail(vlm::FILEERROR::OPEN, EINVAL);
    }
    int fd = OpenDescriptor(PathOf(name), flags);
    if (fd < 0)
      return Fail(ErrorFor(errno, vlm::FILEERROR::OPEN), errno);
    // Reading opens folders too; they are no files.
    struct stat info;
    // fstat checks the descriptor itself, so the check applies to exactly the file that was
    // opened.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
    {
      ::close(fd);
      return Fail(vlm::FILEERROR::OPEN, EISDIR);
    }
    _fd = fd;
    return Succeed();
  }

  bool WriteBytes(const void* data, int64_t size) override
  {
    if (!CheckCall(data, size))
      return false;
    int err = WriteAll(_fd, data, static_cast<size_t>(size));
    return err == 0 ? Succeed() : Fail(ErrorFor(err, vlm::FILEERROR::WRITE), err);
  }

  int64_t ReadBytes(void* data, int64_t size) override
  {
    if (!CheckCall(data, size))
      return 0;
    char* bytes = static_cast<char*>(data);
    int64_t done = 0;
    while (done < size)
    {
      // Reads go in chunks of at most 1 << 30 bytes, so a 3 GiB request takes at least three
      // reads.
      ssize_t got = ::read(_fd, bytes + done, static_cast<size_t>(std::min<int64_t>(size - done, 1 << 30)));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
      {
        Fail(ErrorFor(errno, vlm::FILEERROR::READ), errno);
        return done;
      }
      // A zero read is end of file; the short count is then a READ failure with an empty reason,
      // as the system reported none.
      if (got == 0)
        break;
      done += got;
    }
    if (done < size)
      Fail(vlm::FILEERROR::READ, 0);
    else
      Succeed();
    return done;
  }

  int64_t GetLength() const override
  {
    struct stat info;
    if (_fd < 0 || ::fstat(_fd, &info) != 0)
      return -1;
    return static_cast<int64_t>(info.st_size);
  }

  bool Close() override
  {
    if (_fd < 0)
      return Fail(vlm::FILEERROR::INVALID, 0);
    // A REPLACE file closed without Commit is discarded, and Release deletes its temporary file. A
    // failed close of that descriptor therefore loses nothing kept and still counts as success.
    const bool discarded = _replacement.folder >= 0;
    const int result = ::close(_fd);
    const int err = errno;
    _fd = -1;
    Release();
    return discarded || result == 0 ? Succeed() : Fail(vlm::FILEERROR::CLOSE, err);
  }

  bool Commit() override
  {
    if (_fd < 0 || _replacement.folder < 0)
      return Fail(vlm::FILEERROR::INVALID, 0);
    // On failure the temporary name is still set, so Release below deletes the temporary file. On
    // success the name was cleared and Release only closes the folder.
    const int err = FinishReplacement();
    Release();
    return err == 0 ? Succeed() : Fail(ErrorFor(err, vlm::FILEERROR::WRITE), err);
  }

  vlm::FILEERROR GetError() const override { return _error; }
  vlm::String GetErrorText() const override { return _reason; }

private:
  bool OpenReplacement(const std::string& path)
  {
    const int err = BeginReplacement(path);
    if (err == 0)
      return Succeed();
    // Release closes the folder descriptor and deletes any temporary file already made.
    Release();
    return Fail(ErrorFor(err, vlm::FILEERROR::OPEN), err);
  }

  int BeginReplacement(const std::string& path)
  {
    std::string final;
    // Links are followed so that the rename replaces the file they end in rather than the link
    // itself.
    if (int err = FollowLinks(path, final))
      return err;
    auto [folder, target] = SplitPath(final);
    // A trailing slash leaves no last part, e.g. "dir/" gives target "".
    if (target.empty() || target == "." || target == "..")
      return EISDIR;
    // The O_PATH descriptor pins the folder: every later *at call works in this same folder even
    // if its path is renamed meanwhile.
    _replacement.folder = OpenDescriptor(folder, O_PATH | O_DIRECTORY);
    if (_replacement.folder < 0)
      return errno;
    _replacement.target = std::move(target);
    if (int err = CheckTarget())
      return err;
    // A private file stays private while its replacement is written.
    const mode_t mode = _replacement.replacesFile ? 0600 : 0666;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt)
    {
      // O_CREAT with O_EXCL fails with EEXIST on any existing name, links included. Only that
      // error moves on to a fresh name; any other error ends the attempt.
      std::string name = _temporaryNames();
      do
        _fd = ::openat(_replacement.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      while (_fd < 0 && errno == EINTR);
      if (_fd >= 0)
      {
        _replacement.temporary = std::move(name);
        return 0;
      }
      if (errno != EEXIST)
        return errno;
    }
    // Reached after MAX_NAME_ATTEMPTS names that were all taken.
    return EEXIST;
  }

  // 0 when the target may be replaced: missing, or a regular file this process may write.
  int CheckTarget()
  {
    const char* target = _replacement.target.c_str();
    struct stat& old = _replacement.old;
    // The name was resolved already; if a link has since appeared there, it is examined itself and
    // rejected as not a regular file.
    if (::fstatat(_replacement.folder, target, &old, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(old.st_mode))
      return EISDIR;
    if (!S_ISREG(old.st_mode))
      return NOT_A_REGULAR_FILE;
    // AT_EACCESS checks with the effective ids, the ones open uses.
    if (::faccessat(_replacement.folder, target, W_OK, AT_EACCESS) != 0)
      return errno;
    _replacement.replacesFile = true;
    return 0;
  }

  int FinishReplacement()
  {
    if (_replacement.replacesFile)
    {
      const struct stat& old = _replacement.old;
      // Only a privileged process may give a file away; the permission bits are copied in any case.
      if (::fchown(_fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
        return errno;
      // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type.
      if (::fchmod(_fd, old.st_mode & 07777) != 0)
        return errno;
    }
    // fsync comes before the rename, so the new content is on the disk before it takes over the
    // name.
    if (::fsync(_fd) != 0)
      return errno;
    const int closed = ::close(_fd);
    // Cleared even on failure, so Release never closes this descriptor a second time.
    _fd = -1;
    if (closed != 0)
      return errno;
    if (::renameat(_replacement.folder, _replacement.temporary.c_str(), _replacement.folder,
                   _replacement.target.c_str()) != 0)
      return errno;
    // The temporary name is gone after the rename; clearing it stops Release from deleting that
    // name.
    _replacement.temporary.clear();
    return 0;
  }

  // Closes what is open and removes a replacement that was not committed.
  void Release()
  {
    if (_fd >= 0)
      ::close(_fd);
    _fd = -1;
    if (_replacement.folder >= 0)
    {
      if (!_replacement.temporary.empty())
        ::unlinkat(_replacement.folder, _replacement.temporary.c_str(), 0);
      ::close(_replacement.folder);
    }
    // This also resets replacesFile and the saved state for the next Open.
    _replacement = Replacement();
  }

  bool CheckCall(const void* data, int64_t size)
  {
    if (_fd < 0)
      return Fail(vlm::FILEERROR::INVALID, 0);
    // A zero size with a null buffer is allowed.
    if (size < 0 || (!data && size > 0))
      return Fail(vlm::FILEERROR::WRONG_VALUE, 0);
    return true;
  }

  bool Succeed()
  {
    _error = vlm::FILEERROR::NONE;
    _reason.clear();
    return true;
  }

  // err: the errno of the failure, see Reason.
  bool Fail(vlm::FILEERROR error, int err)
  {
    _error = error;
    _reason = Reason(err);
    return false;
  }

  FileServices::TemporaryNames _temporaryNames;
  int _fd = -1;
  Replacement _replacement;
  vlm::FILEERROR _error = vlm::FILEERROR::NONE;
  std::string _reason;
};

} // namespace

std::string FileServices::RandomTemporaryName()
{
  // Each of the 10 random bytes picks one of these 36 characters by its value modulo 36.
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char random[10];
  // If getrandom fails or returns fewer bytes, random_device refills all ten.
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
  {
    std::random_device device;
    for (unsigned char& byte : random)
      byte = static_cast<unsigned char>(device());
  }
  std::string name = ".vlm-";
  for (unsigned char byte : random)
    name += kDigits[byte % 36];
  return name + ".part";
}

FileServices::FileServices(TemporaryNames temporaryNames) : _temporaryNames(std::move(temporaryNames)) {}

FileServices::~FileServices()
{
  if (_tempFolder.empty())
    return;
  std::error_code ignored;
  // Removal errors are ignored, since a destructor can't report them.
  std::filesystem::remove_all(_tempFolder, ignored);
}

vlm::BaseFile* FileServices::AllocBaseFile()
{
  // nothrow gives null instead of throwing when memory runs out.
  return new (std::nothrow) PosixFile(_temporaryNames);
}

void FileServices::FreeBaseFile(vlm::BaseFile* file)
{
  delete file;
}

bool FileServices::FileExists(const vlm::Filename& name, bool isDirectory)
{
  struct stat info;
  // stat follows links: a link to a folder counts as a folder, while a missing name or a dangling
  // link is false for both kinds.
  if (::stat(PathOf(name).c_str(), &info) != 0)
    return false;
  return S_ISDIR(info.st_mode) == isDirectory;
}

bool FileServices::DeleteFile(const vlm::Filename& name)
{
  // unlink fails on folders, so only files are deleted.
  return ::unlink(PathOf(name).c_str()) == 0;
}

const std::string& FileServices::TempFolder()
{
  if (!_tempFolder.empty())
    return _tempFolder;
  // An empty TMPDIR counts as unset. mkdtemp fills in the X's in place and makes the folder with
  // mode 0700. On failure _tempFolder stays empty, and the next call tries again.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-XXXXXX";
  if (::mkdtemp(pattern.data()))
    _tempFolder = std::move(pattern);
  return _tempFolder;
}

vlm::Filename FileServices::GetTempUrl(const char* suffix)
{
  // A null suffix is treated like an empty one.
  std::string_view extension = suffix ? suffix : "";
  if (extension.find('/') != std::string_view::npos)
    return {};
  const std::string& folder = TempFolder();
  if (folder.empty())
    return {};
  std::string name;
  struct stat info;
  do
  {
    // The counter belongs to this object. A name that exists, even as a dangling link (lstat), is
    // skipped. With suffix "png" or ".png" and a counter that reaches 3, the name is
    // "<folder>/temp-3.png".
    name = folder + "/temp-" + std::to_string(++_tempCount);
    if (!extension.empty() && extension.front() != '.')
      name += '.';
    name += extension;
  } while (::lstat(name.c_str(), &info) == 0);
  return vlm::Filename(vlm::String(std::move(name)));
}

vlm::Result<void> FileServices::WriteUtfFile(const vlm::Filename& name, const vlm::String& text,
                                             vlm::TEXTENCODING encoding, bool)
{
  const std::string& path = PathOf(name);
  if (encoding != vlm::TEXTENCODING::UTF8)
    return VLM_ERROR(ILLEGALARGUMENT, "Could not write file: " + path + ": unsupported text encoding");
  int fd = OpenDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC);
  // err is the open's errno when the open failed, else the result of the write.
  int err = fd < 0 ? errno : WriteAll(fd, text.Std().data(), text.Std().size());
  // An error from close counts only when the open and the write succeeded, so the first failure is
  // the one reported.
  if (fd >= 0 && ::close(fd) != 0 && err == 0)
    err = errno;
  if (err == 0)
    return {};
  return vlm::Error(err == ENOMEM ? vlm::ErrorClass::OUTOFMEMORY : vlm::ErrorClass::UNEXPECTED,
                    "Could not write file: " + path + ": " + std::strerror(err), __FILE__, __LINE__);
}

} // namespace host
