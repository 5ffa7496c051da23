/*
 * Packs one regular file into a zip archive without ever showing a half-written result under the
 * final name. write() opens the source, streams it through minizip into a temporary file beside
 * the destination, syncs that file and renames it into place. Small owner types close the
 * descriptors and the archive and delete the temporary file on each early return, so the order in
 * which they are declared matters.
 */
#include "SingleEntryZip.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace libwebrtc::zip {

namespace {

std::string lastComponent(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "logs/../a.txt" becomes "a.txt"; "logs/" leaves nothing after the slash, so the source's own
// name is used, and "log" if that fails too.
std::string safeEntryName(const std::string& entry, const std::string& src) {
  std::string name = lastComponent(entry);
  if (name.empty() || name == "." || name == "..") name = lastComponent(src);
  if (name.empty() || name == "." || name == "..") name = "log";
  return name;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Removes the temporary archive unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// Serves the early returns only; the successful path releases the handle and closes it by hand to
// see the result.
struct ZipCloser {
  void operator()(void* z) const { zipClose(static_cast<zipFile>(z), nullptr); }
};

zip_fileinfo infoFor(time_t mtime) {
  zip_fileinfo info{};
  struct tm local {};
  // Zip stores local time, and nothing before 1980.
  if (!localtime_r(&mtime, &local) || local.tm_year < 80) {
    // Falls back to midnight on 1 January 1980, the earliest date the format can hold.
    local = {};
    local.tm_year = 80;
    local.tm_mday = 1;
  }
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

// The extended-timestamp extra field (0x5455) with the UTC modification time,
// which unzip prefers over the two-second local DOS time.
std::vector<unsigned char> timestampField(time_t mtime) {
  // After the field id come the length 5 (one flag octet and four time octets), the flag 1 for
  // modification time, then the time, low octet first. Times before 1970 become 0.
  const auto t = static_cast<uint32_t>(mtime < 0 ? 0 : mtime);
  return {0x55, 0x54, 5, 0, 1, static_cast<unsigned char>(t), static_cast<unsigned char>(t >> 8),
          static_cast<unsigned char>(t >> 16), static_cast<unsigned char>(t >> 24)};
}

}  // namespace

bool SingleEntryZip::write(const std::string& src, const std::string& dst, const std::string& entry) {
  if (src.empty() || dst.empty()) return false;
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the
  // regular-file check can refuse it.
  Fd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  // Built beside dst and renamed over it, so a failure leaves dst untouched.
  std::string pattern = dst + ".XXXXXX";
  // mkstemp replaces the X characters in place, so pattern holds the real name afterwards. Being
  // in dst's folder keeps the later rename within one file system.
  Fd out(::mkstemp(pattern.data()));
  if (out.get() < 0) return false;
  TempFile temp(pattern);

  {
    // minizip writes through our descriptor rather than reopening the name,
    // which someone else could have replaced in a shared folder.
    const int dupFd = ::dup(out.get());
    FILE* stream = dupFd < 0 ? nullptr : ::fdopen(dupFd, "wb");
    if (!stream) {
      if (dupFd >= 0) ::close(dupFd);
      return false;
    }
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    // The remaining callbacks work on a FILE*, so handing back the stream passed as opaque is all
    // that opening needs.
    io.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
    io.opaque = stream;  // closed by minizip (also when opening fails below)
    std::unique_ptr<void, ZipCloser> zip(zipOpen2_64(temp.path().c_str(), APPEND_STATUS_CREATE, nullptr, &io));
    if (!zip) return false;
    const zip_fileinfo info = infoFor(st.st_mtime);
    const auto extra = timestampField(st.st_mtime);
    // Sizes from 4 GiB - 1 upwards do not fit the 32-bit fields and need the zip64 form.
    const int zip64 = st.st_size >= 0xffffffffLL ? 1 : 0;
    if (zipOpenNewFileInZip3_64(zip.get(), safeEntryName(entry, src).c_str(), &info, extra.data(),
                                static_cast<uInt>(extra.size()), extra.data(), static_cast<uInt>(extra.size()),
                                nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, zip64) != ZIP_OK)
      return false;
    std::vector<char> buf(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      if (zipWriteInFileInZip(zip.get(), buf.data(), static_cast<unsigned>(n)) != ZIP_OK) return false;
    }
    if (zipCloseFileInZip(zip.get()) != ZIP_OK) return false;
    // Writes the central directory and flushes the stream, so its result counts; release() keeps
    // ZipCloser from closing a second time.
    if (zipClose(zip.release(), nullptr) != ZIP_OK) return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete archive.
  if (::fsync(out.get()) != 0) return false;
  if (::rename(temp.path().c_str(), dst.c_str()) != 0) return false;
  temp.keep();
  return true;
}

}  // namespace libwebrtc::zip
