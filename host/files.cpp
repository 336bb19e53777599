#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace host
{

namespace
{

const std::string& PathOf(const vlm::Filename& name)
{
  return name.GetString().Std();
}

// A descriptor, or -1 with errno set.
int OpenDescriptor(const std::string& path, int flags)
{
  int fd;
  do
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all bytes; 0 or the errno of the failure.
int WriteAll(int fd, const void* data, size_t size)
{
  const char* bytes = static_cast<const char*>(data);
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

vlm::FILEERROR ErrorFor(int err, vlm::FILEERROR otherwise)
{
  return err == ENOMEM ? vlm::FILEERROR::OUTOFMEMORY : otherwise;
}

class PosixFile : public vlm::BaseFile
{
public:
  ~PosixFile() override
  {
    if (_fd >= 0)
      ::close(_fd);
  }

  bool Open(const vlm::Filename& name, vlm::FILEOPEN mode) override
  {
    if (_fd >= 0)
      Close();
    int flags = 0;
    switch (mode)
    {
    case vlm::FILEOPEN::APPEND: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    case vlm::FILEOPEN::READ: flags = O_RDONLY; break;
    case vlm::FILEOPEN::WRITE: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    default: return Fail(vlm::FILEERROR::OPEN);
    }
    int fd = OpenDescriptor(PathOf(name), flags);
    if (fd < 0)
      return Fail(ErrorFor(errno, vlm::FILEERROR::OPEN));
    // Reading opens folders too; they are no files.
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
    {
      ::close(fd);
      return Fail(vlm::FILEERROR::OPEN);
    }
    _fd = fd;
    return Succeed();
  }

  bool WriteBytes(const void* data, int64_t size) override
  {
    if (!CheckCall(data, size))
      return false;
    int err = WriteAll(_fd, data, static_cast<size_t>(size));
    return err == 0 ? Succeed() : Fail(ErrorFor(err, vlm::FILEERROR::WRITE));
  }

  int64_t ReadBytes(void* data, int64_t size) override
  {
    if (!CheckCall(data, size))
      return 0;
    char* bytes = static_cast<char*>(data);
    int64_t done = 0;
    while (done < size)
    {
      ssize_t got = ::read(_fd, bytes + done, static_cast<size_t>(std::min<int64_t>(size - done, 1 << 30)));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
      {
        Fail(ErrorFor(errno, vlm::FILEERROR::READ));
        return done;
      }
      if (got == 0)
        break;
      done += got;
    }
    if (done < size)
      Fail(vlm::FILEERROR::READ);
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
      return Fail(vlm::FILEERROR::INVALID);
    int result = ::close(_fd);
    _fd = -1;
    return result == 0 ? Succeed() : Fail(vlm::FILEERROR::CLOSE);
  }

  vlm::FILEERROR GetError() const override { return _error; }

private:
  bool CheckCall(const void* data, int64_t size)
  {
    if (_fd < 0)
      return Fail(vlm::FILEERROR::INVALID);
    if (size < 0 || (!data && size > 0))
      return Fail(vlm::FILEERROR::WRONG_VALUE);
    return true;
  }

  bool Succeed()
  {
    _error = vlm::FILEERROR::NONE;
    return true;
  }

  bool Fail(vlm::FILEERROR error)
  {
    _error = error;
    return false;
  }

  int _fd = -1;
  vlm::FILEERROR _error = vlm::FILEERROR::NONE;
};

} // namespace

FileServices::~FileServices()
{
  if (_tempFolder.empty())
    return;
  std::error_code ignored;
  std::filesystem::remove_all(_tempFolder, ignored);
}

vlm::BaseFile* FileServices::AllocBaseFile()
{
  return new (std::nothrow) PosixFile();
}

void FileServices::FreeBaseFile(vlm::BaseFile* file)
{
  delete file;
}

bool FileServices::FileExists(const vlm::Filename& name, bool isDirectory)
{
  struct stat info;
  if (::stat(PathOf(name).c_str(), &info) != 0)
    return false;
  return S_ISDIR(info.st_mode) == isDirectory;
}

bool FileServices::DeleteFile(const vlm::Filename& name)
{
  return ::unlink(PathOf(name).c_str()) == 0;
}

bool FileServices::RenameFile(const vlm::Filename& from, const vlm::Filename& to)
{
  return ::rename(PathOf(from).c_str(), PathOf(to).c_str()) == 0;
}

const std::string& FileServices::TempFolder()
{
  if (!_tempFolder.empty())
    return _tempFolder;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-XXXXXX";
  if (::mkdtemp(pattern.data()))
    _tempFolder = std::move(pattern);
  return _tempFolder;
}

vlm::Filename FileServices::GetTempUrl(const char* suffix)
{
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
  int err = fd < 0 ? errno : WriteAll(fd, text.Std().data(), text.Std().size());
  if (fd >= 0 && ::close(fd) != 0 && err == 0)
    err = errno;
  if (err == 0)
    return {};
  return vlm::Error(err == ENOMEM ? vlm::ErrorClass::OUTOFMEMORY : vlm::ErrorClass::UNEXPECTED,
                    "Could not write file: " + path + ": " + std::strerror(err), __FILE__, __LINE__);
}

} // namespace host
