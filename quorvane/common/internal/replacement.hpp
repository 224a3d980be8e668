// How an output file is opened for writing: the name resolved once, then
// every step taken on the file so found through its folder's descriptor.
//
// resolve() follows the name to the file it stands for, link by link, each
// link read in its folder through that folder's descriptor; a link that the
// kernel's protection of sticky folders would refuse to follow (a link of
// another user in a sticky folder anyone may write, the folder not that
// user's) is not followed either, whatever the system's setting. Links in
// /proc (/dev/stdout, /proc/self/fd/N) are left to the kernel. From then on
// the folder's descriptor and the final name stand for the file: the checks,
// the temporary file, its group, access list and bits, the rename and every
// removal. Nothing is opened, checked or renamed by its path again.
//
// open() decides how the file is written. A missing file, or a regular file
// of the effective user with one name, no setuid or setgid bit and no
// append-only or immutable attribute, is replaced: written under a hidden
// temporary name in its folder and put in place by finish(). A new file's
// temporary file is made as the new file would be (the kernel applies the
// umask and the folder's default access list); one that replaces a file is
// made with the bits 0600, then given the old file's group, access list and
// bits before a byte is written, so that nobody may open it whom the old file
// refuses. finish() puts a new file in place only where the name is still
// free, and an existing one only while the name still holds the file that was
// checked. Every other file, and any file in a folder that refuses the
// temporary file, its rename or its removal (no permission, read-only,
// append-only, immutable), is written directly: opened as the kernel protects
// files in sticky folders (with O_CREAT), and only when it is the file that
// was checked.
//
// While a temporary file exists it is listed where a signal handler can find
// it: remove_temporaries_on_signals() makes SIGINT, SIGTERM and SIGHUP remove
// them, then end the process as the signal ends it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace quorvane::detail {

// The file a name stands for: an existing file by its device and inode, a
// missing one by its folder's and the name it takes there.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  std::string missing;  // empty for an existing file
  bool operator==(const FileId&) const = default;
};

// The file of a descriptor.
FileId id_of(int fd);

// Writes n bytes from p to fd whatever number each write takes. False when a
// write fails.
bool write_all(int fd, const char* p, std::size_t n);

class OutputFile {
 public:
  // How a step failed.
  enum class Failure { none, open, write, close, rename };

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file; a temporary file still there is removed.
  ~OutputFile();

  // Finds the file that name stands for. False when there is none to open:
  // links that go round, a link not followed, a missing folder, a name that
  // ends in a slash.
  [[nodiscard]] bool resolve(const std::string& name);
  // The file found, before it is opened.
  const FileId& id() const { return id_; }
  // Opens the file found: with replace, under a temporary name where it can
  // be replaced as it was. False when it cannot be opened for writing.
  [[nodiscard]] bool open(bool replace);

  int fd() const { return fd_; }
  bool replacing() const { return !temporary_.empty(); }

  // Closes a file written directly: close on a failed close.
  Failure close();
  // Puts the finished temporary file in place: write (or close) when it
  // cannot be flushed to the disk, rename when the name no longer holds the
  // file that was checked or the rename is refused. Where a file is mounted
  // on the name, the text is written over the checked file instead. The
  // temporary file is gone afterwards, whatever happened.
  Failure finish();
  // Closes and removes the temporary file, leaving the target as it was:
  // close when the temporary file cannot be removed.
  Failure abandon();

 private:
  enum class Made { made, refused, failed };
  bool open_directly();
  bool open_temporary(mode_t mode);
  Made open_replacing();
  Failure write_over();
  Failure remove_temporary();
  void release();

  int folder_ = -1;  // the folder holding the file, opened once
  std::string base_;   // the file's name in that folder
  bool exists_ = false;
  bool by_kernel_ = false;  // a link in /proc, opened as the kernel follows it
  struct stat checked_ {};  // the existing file as it was checked
  FileId id_;
  int fd_ = -1;
  std::string temporary_;  // the temporary file's name in the folder
  dev_t temporary_device_ = 0;
  ino_t temporary_inode_ = 0;
  int slot_ = -1;  // where the signal handler finds the temporary file
};

// Installs handlers of SIGINT, SIGTERM and SIGHUP (those not ignored) that
// remove every temporary file of a replacement, then end the process as the
// signal would have. For a program's main, before any file is opened.
void remove_temporaries_on_signals();

}  // namespace quorvane::detail
