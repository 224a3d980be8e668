// Numbered text streams: 1 (mesh, models, topography, survey data, active
// cells, dipping), 3 (control file), 7 (model writer, iteration table),
// 10 (the log), 11 (weight files); and the console.
//
// Files are opened under their name with leading and trailing blanks removed.
// On reading, a line ends at LF and a CR before it is dropped; every line
// written ends with CR LF, on the console as in files. The routines here may
// run any number of times.
//
// Operations named *_unchecked do not check their status: a failure ends the
// run as an unchecked failure naming the failure, the stream and the file.
// So does every failed write and close of an output stream: nothing written
// is lost without a diagnostic. A file is open on one stream at a time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// Stream number of the console (standard output).
inline constexpr int console = 6;
// Stream number of the log.
inline constexpr int log_unit = 10;

// The log file of every run, in the working directory.
inline constexpr std::string_view log_file_name = "quorvane.log";

// Opens the log "quorvane.log" on stream 10 for writing (unchecked), created
// or replaced: the first call of a program, since the readers, their messages
// and the reports write to the log. Like the console, the log writes out
// every line before the call writing it returns, so that a run that is
// killed leaves what it logged.
void open_log();

// The name a file is opened and tested under: the text with leading and
// trailing blanks removed; none when that is empty or holds a NUL byte.
std::optional<std::string> system_file_name(std::string_view name);

// Opens an existing file for reading. Returns false when it cannot be opened
// (missing, a directory, unreadable, a blank name or one holding a NUL byte,
// or a file open on another stream).
[[nodiscard]] bool open_input(int unit, std::string_view name);
// Opens a file for reading; a failure ends the run as an unchecked failure.
void open_input_unchecked(int unit, std::string_view name);
// Opens a file for writing, created or replaced, and writes to it directly
// (unchecked).
void open_output(int unit, std::string_view name);
// Opens a file for writing that is replaced whole or not at all (unchecked),
// where it can be replaced as it was: a missing file, or a regular file of the
// effective user with no other name (hard link), no setuid or setgid bit, and
// no append-only or immutable attribute. The name is resolved once (a
// symbolic link is followed to the file it points to, the link kept, unless
// it is another user's link in a sticky folder that anyone may write and that
// is not that user's); every later step acts on that file through its folder.
// Such a file is written under a hidden temporary name in its folder, flushed
// to the disk (fsync) and renamed over the old one when its stream is closed.
// The temporary file of an existing one is made readable by its user alone,
// then given the old file's group, access list and permission bits before it
// is written; a new one is made as the new file would be (the umask and the
// folder's default access list). A new file is put in place only where the
// name is still free, an existing one only while the name still holds the
// file that was checked; otherwise the close ends the run with "rename error"
// and leaves whatever is under the name untouched. When anything fails, the
// temporary file is removed and the file left as it was; after a crash of the
// machine the name holds the old file or the new one. Where a file is mounted
// on the name, the finished text is written over the file.
//
// Every other file (another user's, one with other names or setuid bits, one
// of a group the user may not give a file, a device, a pipe), and a file in
// a folder where the user may not make, rename or remove a temporary file (no
// permission, read-only, append-only, immutable), is written directly, as
// open_output writes: opened (with O_CREAT, as the kernel protects files in
// sticky folders) only when it is the file that was checked, a missing one
// only while it is missing. A temporary file that cannot be made for want of
// room, inodes or descriptors ends the run with "cannot open for writing",
// the file untouched. A file to be made counts as open from this call on.
//
// Only a close of the stream, or the closing of all streams after the run's
// body returned normally (run_guarded), puts the new file in place: a stop, a
// consistency stop, a failure or any other exception while the stream is
// open leaves the file as it was.
void open_replacement(int unit, std::string_view name);

// Closes a stream, writing out what it holds; closing a stream that is not
// open does nothing. A failed write or close is an unchecked failure, and so
// is the close of a stream on which a write has failed before.
void close(int unit);
// Closes every open stream (the stops do this) and returns the diagnostic of
// the first write or close that failed, empty when none did. With abandon
// (the run did not return normally: a stop, a consistency stop, a failure),
// files being replaced are left as they were and their temporary files
// removed.
std::string close_all(bool abandon = false);
// Reading starts again at the first line; writing, at the start of the file,
// which then ends where the text written after the rewind ends.
void rewind(int unit);
void flush(int unit);
// The name the stream was opened under (blanks removed), for diagnostics.
std::string stream_file_name(int unit);

// Result of a read.
enum class ReadStatus { ok, end_of_file, error };

// Reads the next line whole into a text of length len (cut or padded with
// blanks). Returns end_of_file when no line is left.
ReadStatus read_line(int unit, std::string& line, std::size_t len);
// The same without a status check: the end of the file is an unchecked failure.
std::string read_line_unchecked(int unit, std::size_t len);

// Writes text and ends the line.
void write_line(int unit, std::string_view text);
// Writes text without ending the line.
void write_partial(int unit, std::string_view text);
// Ends the current line.
void end_line(int unit);

// Messages: each line goes to the first stream, then the same lines to the second.
void to_console_then_log(std::initializer_list<std::string_view> lines);
void to_log_then_console(std::initializer_list<std::string_view> lines);
void to_log(std::initializer_list<std::string_view> lines);
// Many lines to the log in one write, as to_log writes a few.
void to_log(std::span<const std::string> lines);
void to_console(std::initializer_list<std::string_view> lines);

}  // namespace quorvane
