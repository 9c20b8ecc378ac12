// The host services the program uses: console, files, file metadata, the input
// medium and memory. The join pass and the entry reach the OS only through Host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_time.h"

namespace meldry {

// Identifies one file on the host independent of the path that reaches it, so
// two paths can be compared for sameness: the volume that holds the file and
// the file's index on that volume. POSIX: the device and the inode. Windows:
// the volume serial number and the 64-bit file index.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// True when both identities were read and name one file. A file whose
// identity cannot be read is never the same as another.
inline bool same_file(const std::optional<FileId>& a, const std::optional<FileId>& b) {
  return a && b && *a == *b;
}

// How the host spells paths and options on the command line, and which plain
// file names it cannot create as files.
struct HostConventions {
  std::string_view switch_chars;  // a leading one of these makes an argument an option
  char separator;                 // appended to an output directory that needs one
  std::string_view dir_endings;   // a directory ending in one of these needs no separator
  // Names that open a device instead of creating a file, in upper case
  // (UTF-8). A file name matches when its part before the first '.', without
  // trailing spaces and in any case, is one of them.
  std::span<const std::string_view> device_names;
  // The DOS code page a stored file name is read in: the code point of each
  // byte from 0x80 to 0xFF, 128 entries, 0 for a byte that is no character on
  // its own. Bytes below 0x80 are ASCII.
  std::span<const char32_t> code_page;
  // True when the recreated file may land on a Windows file system, which
  // cannot store < > : " | ? * in a name, nor a name ending in '.' or ' '.
  bool windows_names = false;
  // True when two names that differ only in ASCII case name one file.
  bool case_blind_names = false;
};

// What a file to be split carries besides its data.
struct FileFacts {
  std::uint64_t size = 0;
  std::uint16_t attributes = 0;  // MS-DOS attribute word, as far as the host has one
  CivilTime modified;            // modification time, local time, seconds as stored
  // Changes whenever the file's data or metadata changes, as far as the host
  // can tell (POSIX: the modification and change times to the nanosecond;
  // Windows: the last write and change times).
  std::uint64_t stamp = 0;
};

class OutputFile;

// The unit a piece's data is taken in, counted from the start of the data.
inline constexpr std::size_t copy_block_size = 32768;

// The buffer InputFile::copy is given: eight blocks for a host that moves
// data in larger transfers, and one more for the start of a block that such
// a transfer leaves over for the next.
inline constexpr std::size_t copy_buffer_size = 9 * copy_block_size;

// How InputFile::copy ended.
enum class CopyResult {
  copied,        // all of the data was read and written
  read_failed,   // the host reported a read failure
  ended_early,   // the file ended before the data did
  write_failed,  // the output stored less than it was given
};

// Told each stretch of copied data, in order.
using CopySeen = std::function<void(std::span<const std::byte>)>;

// A piece opened for binary reading; closed when destroyed.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads until `buffer` is full or the file ends. Returns the number of bytes
  // stored (less than buffer.size() only at the end of the file), or -1 when
  // the host reports a read failure.
  virtual std::int64_t read(std::span<std::byte> buffer) = 0;
  // Moves to `offset` bytes from the start. False when the host refuses.
  virtual bool seek(std::int64_t offset) = 0;
  // Copies `length` bytes from the current position to `output` (nullptr:
  // the data is only read) through `buffer` (at least copy_block_size
  // bytes), and gives `seen` every byte once it is written, each exactly
  // once and in order. The data is taken in blocks of copy_block_size bytes
  // and a shorter last one. A host may move several blocks per call, or
  // parts of them, but no byte of a block reaches `output` or `seen` before
  // the whole block was read, so a copy that fails leaves the output as a
  // copy of one block at a time would: every block before the one whose
  // read failed or that the file ended in, or, when a write failed, what
  // the output stored of it. Fails with the first of these that a copy of
  // one block at a time would have met. This body moves one block at a
  // time, through read and write, for hosts that gain nothing from more.
  virtual CopyResult copy(std::int64_t length, OutputFile* output, std::span<std::byte> buffer,
                          const CopySeen& seen);
  // nullopt when the host cannot tell which file this is.
  virtual std::optional<FileId> id() const = 0;
  // The file's size, attribute word (POSIX: archive, plus read-only without
  // the owner's write bit; Windows: the file's own read-only, hidden, system
  // and archive bits) and local modification time. nullopt when the host
  // cannot read them.
  virtual std::optional<FileFacts> facts() const = 0;
};

// A file written aside in an OutputDirectory: under no name at all, or
// under a hidden one of its own, never under a name the user chose. It takes
// such a name only through OutputDirectory::link_new or rename_over.
// Destroyed before it took one, it leaves nothing behind. It must not outlive
// the directory that made it.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all of `data` unless the host fails. Returns the number of bytes
  // stored: data.size() on success, fewer when the host reported a failure.
  virtual std::size_t write(std::span<const std::byte> data) = 0;
  // Ends the writing and gives back room set aside beyond what was written.
  // False when the host reports a failure, as a file system may report a
  // lost write only at the close (NFS, FUSE), or when it cannot keep the file
  // open for the verbs that follow. No write follows it; a second close
  // changes nothing and says whether the file is still held.
  virtual bool close() = 0;
  // After close: gives the file the MS-DOS attribute word and packed date
  // and time, as far as the host has counterparts for them. A date that is
  // no real date leaves the time alone. Failures are not reported. Set after
  // the flush, it reaches the disk with the flush of the directory that
  // names the file; set before, with the file's own.
  virtual void set_metadata(std::uint16_t attributes, std::uint16_t file_date,
                            std::uint16_t file_time) = 0;
  // The file's data and metadata are on the disk when it returns true
  // (POSIX fsync, Windows FlushFileBuffers): after close, or before it for
  // what was written so far. False when the host reports that they may not
  // be. A host that cannot promise it (the page: the browser decides) says
  // true.
  virtual bool flush() = 0;
  // nullopt when the host cannot tell which file this is.
  virtual std::optional<FileId> id() const = 0;
};

// What a name in an output directory holds.
enum class EntryKind {
  none,     // nothing: the name is free
  regular,  // a regular file
  other,    // anything else: a directory, a link, a device; or the host cannot tell
};

struct Entry {
  EntryKind kind = EntryKind::none;
  // For a regular file: the user may replace it. False for a read-only file
  // or one the user may not write, an append-only or immutable one, another
  // user's file in a sticky directory, and one the name reaches only as an
  // alias (an 8.3 name, another case).
  bool replaceable = false;
  std::optional<FileId> id;  // nullopt when there is none or it cannot be read
};

// How giving an OutputFile a name ended.
enum class NameResult {
  done,     // the name now holds the file; it has no other name any more
  held,     // the name holds something, which stays as it was
  refused,  // the directory or what holds the name refuses (permissions)
  failed,   // the host failed
};

// What OutputDirectory::put_down left on the disk: the hidden name of the
// run the file lies under, and its size then.
struct PutDown {
  std::string hidden;
  std::uint64_t size = 0;
};

// A file of an output directory kept aside under a hidden name of the run
// by OutputDirectory::keep_aside, so that it can take its own name again
// after another file took that name. It must not outlive the directory.
class KeptFile {
 public:
  // Destroyed before put_back or drop, it is put back as put_back does.
  virtual ~KeptFile() = default;
  // Gives the file its own name again, replacing what holds the name now;
  // the hidden name is gone then. False when the host fails: the file stays
  // under its hidden name.
  virtual bool put_back() = 0;
  // Removes the hidden name: the file is gone but for any other name it has.
  // False when it cannot.
  virtual bool drop() = 0;
};

// A directory opened for writing files, held from the moment it is opened:
// replacing it by another while the run goes on changes nothing. Every name
// is a plain file name in it. Destroying it closes everything it holds on
// the file system (no handle of it stays open), so a removable disk can be
// taken out.
class OutputDirectory {
 public:
  virtual ~OutputDirectory() = default;
  // A new, empty file written aside, meant to take `name` later. nullptr
  // when the host cannot make one (no room, no inodes, no permission).
  virtual std::unique_ptr<OutputFile> create_aside(const std::string& name) = 0;
  // What `name` holds, seen without following a link.
  virtual Entry entry(const std::string& name) = 0;
  // False when the file system refuses `name` as a name (too long, a
  // character it cannot store, or no new entry at all), so no file could
  // take it; true when it takes it, holds it already, or the host cannot
  // tell. Asked by making and
  // removing an empty entry of the same length and characters but the
  // first, a dot there (POSIX: a run killed in that moment leaves it;
  // Windows: deleted on close, so nothing stays); not asked, so true, in a
  // directory that could not remove that entry (POSIX: append-only).
  virtual bool takes_name(const std::string& name) = 0;
  // Gives `file` (closed) the name when it is free, never replacing what
  // holds it: held then. Where the file system has no way to take a name
  // only if free, the name is looked at right before it is taken.
  virtual NameResult link_new(OutputFile& file, const std::string& name) = 0;
  // Gives `file` (closed) the name in one step, replacing a regular file
  // that holds it: refused when the name holds a directory or the system
  // refuses to replace what is there.
  virtual NameResult rename_over(OutputFile& file, const std::string& name) = 0;
  // Removes the name. False when it cannot.
  virtual bool remove(const std::string& name) = 0;
  // Gives the regular file at `name` a hidden name of the run, so it can be
  // put back. Where the file system has hard links the name keeps the file
  // too (a later rename_over replaces it there); where it has none the file
  // leaves the name, which is free then. nullptr when the name holds no
  // regular file or the host cannot (no room for another name, a refusal);
  // the name is as it was then.
  virtual std::unique_ptr<KeptFile> keep_aside(const std::string& name) = 0;
  // Lets go of what the host holds in memory of the regular file at `name`,
  // whose data is about to be replaced, so the new file's data can use that
  // memory. A hint: the file, its data and every answer about it stay as
  // they were, and nothing is said when there is no such file or the host
  // cannot (the hosts but POSIX do nothing).
  virtual void drop_cached(const std::string& /*name*/) {}
  // The names given and removed so far, and the files that took them with
  // their metadata, are on the disk when it returns true (POSIX: fsync of
  // each file named since the last flush, then of the directory; Windows:
  // every rename and removal was written through already). False when the
  // host reports that they may not be.
  virtual bool flush() = 0;
  // Lets go of `file` (made here or taken up, not closed) but keeps it, so
  // that its disk can be taken out: it takes a hidden name of the run if it
  // has none, room set aside beyond what was written goes back, and no
  // handle of it stays open. Returns that hidden name and the size the file
  // was left at, for take_up; `file` is empty then, and the hidden file
  // stays whatever becomes of the directory. nullopt when the host cannot
  // (no room for a name, a failed close, its size cannot be read): `file`
  // is as it was when no name could be given; after a failed close it is
  // empty and nothing of it stays.
  virtual std::optional<PutDown> put_down(std::unique_ptr<OutputFile>& file) = 0;
  // The file put down as `left` in this directory (opened anew, as a disk
  // taken out and put back must be), open for writing after the data it
  // holds, as it was before put_down. nullptr when the name holds no
  // regular file (another disk is in the drive), one of another size (the
  // disk was changed or the file edited meanwhile: going on would mix its
  // data with the run's), or it cannot be opened.
  virtual std::unique_ptr<OutputFile> take_up(const PutDown& left) = 0;
  // Everything written on the file system that holds the directory is on
  // the disk when it returns true (Linux syncfs). False on failure.
  virtual bool sync_file_system() = 0;
  // True when sync_file_system puts this directory's file system alone on
  // the disk, every file written in it and every name given, and reports
  // what failed to reach it, so that one sync may stand for a flush of each
  // file and of the directory (Linux syncfs on a local disk file system).
  // False wherever it would sync every file system of the host, leave the
  // flush to a server that a per-file flush would ask (FUSE, NFS), or the
  // host cannot tell.
  virtual bool syncs_alone() { return false; }
  // True when `id`, read by a look-up of some path, is enough to tell
  // whether that path reaches an entry of this directory, so reaches need
  // not be asked: the file lies on the directory's own volume, and its file
  // system keeps a file's number for as long as the file exists. Decided
  // once for the directory; false wherever the host is unsure (FAT, FUSE, a
  // network file system, another volume).
  virtual bool identity_vouches(const FileId& id) = 0;
  // True when `path` reaches the entry `name` of this directory: the same
  // file, or, where identities cannot vouch for it (a file system that
  // numbers files anew at each look-up), the same directory and a name
  // that the file system takes as the same. False when `name` is free.
  virtual bool reaches(const std::string& path, const std::string& name) = 0;
};

// What the host can say about the medium that holds a set's pieces.
enum class DriveClass {
  removable,      // the user may have to change disks between pieces
  fixed,          // fixed, or the host cannot tell
  no_such_drive,  // the place named for them does not exist
};

// Why a path cannot be opened as an input file, as the host's error says.
enum class OpenFault {
  none,             // it opens: a regular file that may be read
  missing,          // no such file, or a directory on its way does not exist
  not_a_directory,  // a part of the path before the last is a file
  no_permission,    // the user may not read it, or search a directory on its way
  directory,        // it is a directory
  not_regular,      // a device, a FIFO or a socket
  other,            // any other error the host gives
};

// One key press, or the end of the console's input.
struct KeyPress {
  bool end_of_input = false;
  char key = 0;
};

// While it lives, the requests to stop the process that a user or the system
// sends (POSIX SIGINT, SIGTERM and SIGHUP; Windows Ctrl+C, Ctrl+Break and the
// console's close) no longer end it but are remembered, so the run can stop
// where it is safe to. A request the process was set to ignore stays
// ignored. A request that ends the process whatever the program answers
// (Windows: the console's close) is held while the watch lives, up to a few
// seconds, so the run can stop where it is safe to first. Destroyed, it
// gives back the handling there was before and lets such a request go.
class StopWatch {
 public:
  virtual ~StopWatch() = default;
  // True once a stop has been asked since the watch began.
  virtual bool stop_asked() const = 0;
};

// The most threads a host offers for work that divides: more gain little
// once the disk or the memory is the limit.
inline constexpr unsigned max_worker_threads = 8;

// What Host::open_files_limit answers where the host sets none.
inline constexpr std::uint64_t no_open_files_limit = ~std::uint64_t{0};

class Host {
 public:
  virtual ~Host() = default;

  virtual HostConventions conventions() const = 0;

  // Writes `text` to standard output; it is on the screen when the call returns.
  // A text that cannot be shown (output closed, its reader gone) is dropped
  // without a word: the run goes on as if it had been shown.
  virtual void print(std::string_view text) = 0;
  // True when standard output is a terminal (a console), where a line may be
  // rewritten in place; false for a pipe, a file, or when it is closed.
  virtual bool prints_to_terminal() = 0;
  // Waits for one key without echo and without waiting for a line end.
  // end_of_input when the input has ended or cannot be read.
  virtual KeyPress read_key() = 0;

  // Opens an existing regular file for binary reading, without ever waiting
  // for it. nullptr when it cannot, and when `path` names anything other than
  // a regular file (a FIFO, a device, a socket, a directory).
  virtual std::unique_ptr<InputFile> open_input(const std::string& path) = 0;
  // Why open_input(path) fails, asked of the host once more: the fault of
  // opening `path` for reading now, `directory` for a directory that opens.
  // none when it would open.
  virtual OpenFault open_fault(const std::string& path) = 0;
  // Opens `directory` (a path that ends in a separator, or a drive alone)
  // for writing files in it. nullptr when it does not exist, is no
  // directory or cannot be opened.
  virtual std::unique_ptr<OutputDirectory> open_directory(const std::string& directory) = 0;
  // The identity of the file at `path`; nullopt when there is none or it
  // cannot be read.
  virtual std::optional<FileId> file_id(const std::string& path) = 0;

  // Classifies the medium that holds the file at `path`: a piece to be read,
  // as its name was typed, or one to be written. A host with drive letters
  // goes by the drive the path starts with; a host without them by the
  // directory that holds the file.
  virtual DriveClass classify_medium(const std::string& path) = 0;

  // The bytes the user may still write on the file system that holds
  // `directory`; nullopt when the host cannot tell (also when the file
  // system says it has no blocks at all, as FUSE FAT does).
  virtual std::optional<std::uint64_t> free_bytes(const std::string& directory) = 0;

  // Starts watching for requests to stop; one watch at a time. A host that
  // receives none (the page) gives a watch that never sees one.
  virtual std::unique_ptr<StopWatch> watch_for_stop() = 0;

  // The names of the entries of `directory` (a path that ends in a
  // separator, a drive alone, or empty for the current directory), in no
  // particular order and without "." and "..". nullopt when the directory
  // cannot be read; a host that cannot list a directory at all answers an
  // empty list.
  virtual std::optional<std::vector<std::string>> list_directory(const std::string& directory) = 0;

  // How many threads the program may run at once for work that divides,
  // such as checking many files against their hashes: at least 1, and 1 on
  // a host that has no threads. open_input may be called from that many
  // threads at once.
  virtual unsigned worker_threads() { return 1; }

  // How many files the program may hold open at once, all told; a host
  // with no such limit answers no_open_files_limit.
  virtual std::uint64_t open_files_limit() { return no_open_files_limit; }

  // Whether a file written through open_directory can be opened again with
  // open_input once it has its name: where it cannot (the page, whose files
  // go to the browser's downloads), nothing the run needs to read again may
  // be written aside.
  virtual bool reads_back_outputs() { return true; }

  // A block of `size` bytes for the whole run; nullptr when memory is short.
  virtual std::unique_ptr<std::byte[]> allocate(std::size_t size) {
    return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]);
  }
};

// The host this program was built for. Called first thing in the program: it
// also readies the process so that a hostile start (standard descriptors
// closed, a reader that has gone, a file-size limit) cannot end the run early
// or mix messages into a file.
std::unique_ptr<Host> make_host();

}  // namespace meldry
