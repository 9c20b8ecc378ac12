// A host held in memory for in-process tests: files, a console with scripted
// keys, and fault fields that break one chosen call.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/conventions.h"
#include "platform/drive_letters.h"
#include "platform/platform.h"
#include "support/piece_writer.h"

namespace meldry::testing {

class FakeHost : public Host {
 public:
  struct Finished {
    std::uint16_t attributes, file_date, file_time;
  };

  // Files by path. Paths that share a pointer are links to one file.
  std::map<std::string, std::shared_ptr<Bytes>> files;
  // Paths that hold a directory: no piece, and no name for the output.
  std::set<std::string> directories;
  std::string printed;  // everything printed, in order
  // What was printed, with "<key>" where a key was read and "<open P>" and
  // "<close P>" where the piece P was opened and closed, in the order it happened.
  std::string log;
  std::deque<KeyPress> keys;  // keys still to be pressed; none left is the end of input
  std::function<void(FakeHost&, char)> on_key;  // runs after each key, e.g. to change disks
  std::map<std::string, Finished> finished;     // outputs given their metadata, by name
  std::shared_ptr<Bytes> writing;               // the data of the output being written aside
  std::string aside_for;  // the path the latest file written aside is meant to take
  int asides = 0;         // files written aside
  HostConventions spelling = posix_conventions;  // dos_conventions for a DOS-like host
  DriveClass drive = DriveClass::fixed;          // the medium, for a host without drive letters
  // For splitting: what an input carries besides its data (by default its
  // size, archive, 1994-06-01 12:00:00), and the free space of every
  // directory (nullopt: the host cannot tell).
  // An output given its metadata and a name adds its facts here.
  std::map<std::string, FileFacts> facts;
  std::uint64_t stamps = 0;  // the stamps given to outputs' facts so far
  std::optional<std::uint64_t> free_space;
  bool terminal = false;  // standard output is a terminal
  // Why a path cannot be opened; a path not listed is missing unless it is a
  // file, in `directories` or ends in a separator (a directory).
  std::map<std::string, OpenFault> open_faults;

  // Drive letters: when set, the medium comes from the shared drive rule with
  // these answers instead of from `drive`.
  struct Drives final : DriveLetters {
    int current = 3;
    std::map<int, std::uint16_t> answers;  // a drive without an answer is invalid (15)
    std::vector<int> asked;                // the drives queried, in order
    int current_drive() override { return current; }
    std::uint16_t removable_media_query(int drive) override;
  };
  std::optional<Drives> drives;

  // Faults.
  std::set<std::string> refuse_open;  // opens of these paths fail
  int fail_open = 0;    // the open call with this 1-based number, over all paths, fails
  int fail_read = 0;    // the read call with this 1-based number, over all files, fails
  int fail_seek = 0;    // the seek call with this 1-based number, over all files, fails
  int short_write = 0;  // the write call with this 1-based number stores one byte less
  // The bytes an output may hold, as on a disk that is full beyond them: a
  // write past them stores what fits.
  std::optional<std::size_t> room;
  bool refuse_create = false;  // no file can be made aside
  bool reads_back = true;      // what reads_back_outputs answers
  // Regular files that may not be replaced (read-only, append-only, another
  // user's in a sticky directory).
  std::set<std::string> unreplaceable;
  bool fail_finish = false;      // closing an output fails
  bool fail_flush = false;       // putting an output on the disk fails
  bool refuse_place = false;     // the output's name holds what must not be replaced
  bool fail_place = false;       // the rename that gives the output its name fails
  int fail_place_at = 0;         // the naming of an output with this 1-based number fails
  bool refuse_keep = false;      // no file can be kept aside
  bool fail_remove = false;      // removing a name fails
  int fail_directory_flush = 0;  // the directory flush with this 1-based number fails
  bool syncs_alone = false;      // a sync of the file system stands for every flush in it
  bool fail_sync = false;        // syncing the file system fails
  bool fail_put_down = false;    // an output cannot be put down
  bool ids_vouch = false;        // identities alone tell whether a path reaches a name
  // Names the file system cannot store, besides those longer than 255 bytes.
  std::set<std::string> refused_names;
  // Runs when the output has been finished, before its name is taken: a
  // neighbour's change to the output directory.
  std::function<void(FakeHost&)> on_finish;
  // Runs when a file written aside is about to take a free name, after the
  // pass last looked at it: a run beside this one taking it first.
  std::function<void(FakeHost&, const std::string& path)> before_link;
  bool refuse_allocate = false;
  // A stop is asked once this many writes, over all files, are done (0:
  // never), while a watch for it lives.
  int stop_at_write = 0;

  int opens = 0;
  int reads = 0;
  int seeks = 0;
  int writes = 0;
  int keys_read = 0;
  int outputs_placed = 0;  // finished outputs that took their name
  int namings = 0;         // link_new and rename_over calls
  int outputs_withdrawn = 0;
  int directory_flushes = 0;
  int file_system_syncs = 0;
  int directories_held = 0;  // output directories open now
  int outputs_held = 0;      // output files open now
  int put_downs = 0;         // outputs put down
  int reaches_asked = 0;     // paths compared with an output's name
  int names_probed = 0;      // names asked of takes_name
  int file_flushes = 0;      // flushes of output files
  // Outputs put down: by hidden path, the path each was meant to take.
  std::map<std::string, std::string> put_down_for;
  // The medium of the paths under these directories, instead of `drive`
  // (for a host without drive letters).
  std::map<std::string, DriveClass> drive_of_directory;
  int watches_held = 0;  // watches for a stop alive now
  // Runs after each read of an input: a writer changing the file meanwhile.
  std::function<void(FakeHost&)> on_read;

  // What a call of the journal touches, so that a reader can leave out the
  // lesser kinds.
  enum class CallKind {
    print,     // text printed: the line is the text itself
    dialogue,  // a key read, or what a test's user or watcher was told or did
    change,    // a call that changes which files the file system names, or ends a file
    detail,    // a call that only reveals state, or moves data into a file written aside
  };
  struct Call {
    CallKind kind;
    std::string line;  // the call, its arguments and its answer; files named by their paths
  };
  // Every call made of this host, in order, once set (unset, the default,
  // keeps none): a record of what a run did that another build of the same
  // code must repeat word for word. No line holds an address.
  std::optional<std::vector<Call>> journal;
  // Adds the line `describe()` makes, only when there is a journal.
  template <typename Describe>
  void note(CallKind kind, Describe&& describe) {
    if (journal) journal->push_back({kind, describe()});
  }
  // How the journal names `file`: the paths that hold it, joined by " = ",
  // or "no name".
  std::string names_of(const Bytes* file) const;

  void add(const std::string& path, Bytes bytes) {
    files[path] = std::make_shared<Bytes>(std::move(bytes));
  }
  void add_pieces(const std::string& base, const std::vector<PieceSpec>& pieces);
  void press(std::string_view typed);

  HostConventions conventions() const override { return spelling; }
  void print(std::string_view text) override {
    printed += text;
    log += text;
    note(CallKind::print, [&] { return std::string(text); });
  }
  bool prints_to_terminal() override;
  KeyPress read_key() override;
  std::unique_ptr<InputFile> open_input(const std::string& path) override;
  OpenFault open_fault(const std::string& path) override;
  // A file written aside takes the name directory + name as a new file:
  // links to what held the name keep the old bytes. A file kept aside is
  // linked to directory + ".meldry-kept-" and a number. Every directory opens
  // but a file's path with a separator after it.
  std::unique_ptr<OutputDirectory> open_directory(const std::string& directory) override;
  std::optional<FileId> file_id(const std::string& path) override;
  DriveClass classify_medium(const std::string& path) override;
  std::optional<std::uint64_t> free_bytes(const std::string& directory) override;
  std::unique_ptr<StopWatch> watch_for_stop() override;
  std::unique_ptr<std::byte[]> allocate(std::size_t size) override;
  bool reads_back_outputs() override { return reads_back; }
  // The files and directories whose path is `directory` followed by a name
  // without '/'; nullopt when nothing lies under `directory`.
  std::optional<std::vector<std::string>> list_directory(const std::string& directory) override;

 private:
  OpenFault fault_of(const std::string& path) const;
  DriveClass medium_of(const std::string& path);
};

}  // namespace meldry::testing
