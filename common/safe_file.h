#pragma once
// Files from outside, read and written safely: a read opens without blocking,
// takes regular files only and knows its cost before it reads a byte; a write
// goes to one fixed temporary name beside the target and is renamed over it
// when complete; bytes quoted in a console message are escaped.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace safefile {

// The most any reader takes in memory from one text file.
constexpr uint64_t kMaxTextBytes = uint64_t(1) << 30;

enum class OpenStatus { ok, cannotOpen, notRegular, tooLarge, readFailed };

// What a path is, in words, for a file that is not a regular one.
inline const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

inline std::string sizeText(uint64_t bytes) {
  char text[64];
  if (bytes >= (uint64_t(1) << 30) && bytes % (uint64_t(1) << 30) == 0)
    snprintf(text, sizeof text, "%llu GiB", (unsigned long long)(bytes >> 30));
  else if (bytes >= (uint64_t(1) << 20) && bytes % (uint64_t(1) << 20) == 0)
    snprintf(text, sizeof text, "%llu MiB", (unsigned long long)(bytes >> 20));
  else
    snprintf(text, sizeof text, "%llu bytes", (unsigned long long)bytes);
  return text;
}

// Opens path for reading. O_NONBLOCK keeps a FIFO without a writer from
// holding the program; anything but a regular file, or a file larger than
// maxBytes, is closed again with the reason. On success the descriptor is
// blocking again and size holds the file's length.
inline int openRegular(const char* path, uint64_t maxBytes, OpenStatus& status, std::string& reason, uint64_t& size) {
  size = 0;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    status = OpenStatus::cannotOpen;
    reason = strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    status = OpenStatus::cannotOpen;
    reason = strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    status = OpenStatus::notRegular;
    reason = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
    ::close(fd);
    return -1;
  }
  if ((uint64_t)st.st_size > maxBytes) {
    status = OpenStatus::tooLarge;
    reason =
        "it is larger than " + sizeText(maxBytes) + " (" + std::to_string((unsigned long long)st.st_size) + " bytes)";
    ::close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  status = OpenStatus::ok;
  size = (uint64_t)st.st_size;
  return fd;
}

// The same as a stdio stream.
inline FILE* openRegularStream(const char* path, uint64_t maxBytes, OpenStatus& status, std::string& reason,
                               uint64_t& size) {
  int fd = openRegular(path, maxBytes, status, reason, size);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r");
  if (!f) {
    status = OpenStatus::cannotOpen;
    reason = strerror(errno);
    ::close(fd);
  }
  return f;
}

// Reads at most `want` bytes into buffer; returns how many came, or -1 on a
// read error (errno set). Fewer than `want` means the file ended.
inline int64_t readUpTo(int fd, void* buffer, uint64_t want) {
  uint64_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, (char*)buffer + got, (size_t)std::min<uint64_t>(want - got, uint64_t(1) << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += (uint64_t)n;
  }
  return (int64_t)got;
}

// A whole regular file of at most maxBytes into text, in one allocation of
// its size (a file that grows while it is read is taken as long as it was
// when opened).
inline OpenStatus readWhole(const char* path, uint64_t maxBytes, std::string& text, std::string& reason) {
  OpenStatus status;
  uint64_t size = 0;
  int fd = openRegular(path, maxBytes, status, reason, size);
  if (fd < 0) return status;
  text.assign((size_t)size, '\0');
  int64_t got = readUpTo(fd, &text[0], size);
  int readErrno = errno;
  ::close(fd);
  if (got < 0) {
    text.clear();
    reason = std::string("reading failed: ") + strerror(readErrno);
    return OpenStatus::readFailed;
  }
  text.resize((size_t)got);
  return OpenStatus::ok;
}

// --- Escaping --------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 if none.
// C1 controls (U+0080 to U+009F) count as not printable and give 0 too.
inline size_t utf8Printable(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  size_t length;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF)
    length = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    length = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    length = 4, min = 0x10000;
  else
    return 0;
  if (length > n) return 0;
  uint32_t code = c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code <= 0x9F) return 0;
  return length;
}

// Bytes from a file, fit for the console: printable ASCII and well-formed
// UTF-8 stay; control bytes (NUL and escape among them), DEL and every byte
// that is not part of well-formed UTF-8 become \xNN, a backslash \\. At most
// maxBytes of the input are shown; a longer input ends in "…".
inline std::string escapeBytes(const char* data, size_t size, size_t maxBytes = 24) {
  const unsigned char* p = (const unsigned char*)data;
  std::string out;
  size_t i = 0;
  while (i < size && i < maxBytes) {
    unsigned char c = p[i];
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += (char)c;
      ++i;
    } else if (size_t n = c >= 0x80 ? utf8Printable(p + i, size - i) : 0) {
      if (i + n > maxBytes) break;  // never cut a character in two
      out.append(data + i, n);
      i += n;
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++i;
    }
  }
  if (i < size) out += "\xE2\x80\xA6";  // …
  return out;
}

inline std::string escapeBytes(const std::string& s, size_t maxBytes = 24) {
  return escapeBytes(s.data(), s.size(), maxBytes);
}

// --- Writing ---------------------------------------------------------------

inline std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

inline bool syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
  ::close(fd);
  return ok;
}

// A replacement for `target` written beside it under the one name
// target + ".tmp": a save killed half-way leaves at most that one file, which
// the next save replaces. commit() flushes the file and its folder and renames
// it over the target; abandon() (or a failed commit) removes the temporary
// file only, so the target keeps what it had.
struct AtomicFile {
  std::string target;
  std::string temp;
  FILE* file = nullptr;
  std::string error;

  // False with error set when the temporary file cannot be made.
  bool open(const std::string& path) {
    target = path;
    temp = path + ".tmp";
    // Whatever an earlier save left under the name goes first; O_EXCL and
    // O_NOFOLLOW then make sure the file written is a new one of our own.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
      error = "cannot remove " + temp + ": " + strerror(errno);
      return false;
    }
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = "cannot create " + temp + ": " + strerror(errno);
      return false;
    }
    file = fdopen(fd, "w");
    if (!file) {
      error = std::string("cannot write: ") + strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    return true;
  }

  bool commit() {
    bool ok = true;
    if (ferror(file) || fflush(file) != 0) {
      error = std::string("writing failed: ") + strerror(errno ? errno : EIO);
      ok = false;
    }
    if (ok && fsync(fileno(file)) != 0) {
      error = std::string("writing failed: ") + strerror(errno);
      ok = false;
    }
    if (fclose(file) != 0 && ok) {
      error = std::string("writing failed: ") + strerror(errno);
      ok = false;
    }
    file = nullptr;
    const std::string folder = folderOf(target);
    if (ok && !syncFolder(folder)) {
      error = "cannot flush the folder " + folder + ": " + strerror(errno);
      ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
      error = "cannot replace " + target + ": " + strerror(errno);
      ok = false;
    }
    if (!ok) {
      ::unlink(temp.c_str());
      return false;
    }
    syncFolder(folder);  // the rename itself
    return true;
  }

  void abandon() {
    if (file) fclose(file);
    file = nullptr;
    ::unlink(temp.c_str());
  }
};

}  // namespace safefile
