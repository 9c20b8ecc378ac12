// The one way both programs write a file: aside, checked against the files it
// must never replace, flushed, and placed whole or not at all; and a set of
// such files placed together.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace meldry {

// How a finished file takes its name.
enum class Placing {
  replace,        // a regular file the user may replace that holds the name is replaced whole
  never_replace,  // only a free name is taken; a file that holds it stays as it was
};

// How an Output ended.
enum class Ending {
  placed,    // the name holds the whole file, on the disk
  refused,   // the name holds what must not be replaced; it stays as it was
  kept_old,  // never_replace, and the name held a file: it stays as it was, the data is gone
  failed,    // the host failed to put the file on the disk or give it its name
};

// Files the output must never replace, found once: their identities, and
// their paths for file systems whose identities cannot vouch (FUSE FAT).
struct Guarded {
  std::vector<std::optional<FileId>> ids;
  std::vector<std::string> paths;
  // Adds a file; one already there, same path and identity, is kept once.
  void add(std::optional<FileId> id, std::string path) {
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (paths[i] == path && same_file(ids[i], id)) return;
    ids.push_back(id);
    paths.push_back(std::move(path));
  }
};

// A file that is to be named `name` in `directory`, written aside. Destroyed
// before it was finished and not withdrawn, it keeps its data under the name
// only when that name is free (the partial file, writable, with the time of
// its writing), never replacing what came to hold it; in every other case a
// destroyed Output leaves nothing of itself but a placed file.
class Output {
 public:
  // Opens the directory and starts the file aside. nullptr when the
  // directory cannot be opened, the name holds anything but a regular file
  // the user may replace (left as it was), the name is free but the file
  // system refuses it (too long, a character it cannot store), or no file
  // can be made aside.
  static std::unique_ptr<Output> start(Host& host, const std::string& directory,
                                       const std::string& name);
  // The same in a directory already held; a free name is asked of the file
  // system only when `ask_name`.
  static std::unique_ptr<Output> start_in(std::shared_ptr<OutputDirectory> directory,
                                          const std::string& name, bool ask_name);
  ~Output();

  // Where the data goes.
  OutputFile& file() { return *file_; }
  std::optional<FileId> id() const { return file_->id(); }

  // True when the name now reaches one of `guarded`. One look at the name
  // when it is free; otherwise its identity against theirs, and the paths
  // one by one only of those whose identity the directory cannot vouch for
  // (a file system that numbers files anew, another volume).
  bool names_one_of(const Guarded& guarded);

  // Closes the data, puts it on the disk and gives it the metadata. False
  // when the close or the flush fails: the metadata is not set then. A file
  // of an OutputSet is only closed and given the metadata here (false when
  // the close fails); place_all puts it on the disk.
  bool finish(std::uint16_t attributes, std::uint16_t file_date, std::uint16_t file_time);

  // After finish: gives the file its name and puts the name on the disk.
  Ending place(Placing placing);
  // Everything on the file system that holds the directory is on the disk.
  bool sync_file_system() { return directory_->sync_file_system(); }

  // While the file is written (made by start, not finished): lets go of
  // its disk, so that a removable one can be taken out. The data written so
  // far is put on the disk under a hidden name of the run, the file system
  // synced, and the file and the directory closed: nothing of the run holds
  // the disk. False when the host fails to: the output is held as before
  // then, or, after a failed close, its data is gone.
  bool let_go();
  // After let_go: opens the directory and the file in it again, to go on
  // writing where it stopped. False when either is not there (another disk
  // in the drive), the file is not of the size it was left at (the disk was
  // changed or the file edited meanwhile), or either will not open: the run
  // can write no more, and the data stays under the hidden name, a trace
  // the man page describes.
  bool take_back(Host& host);

  // Takes the file back: before it was placed nothing of it stays; after, the
  // name is removed when it still holds this very file. False when a placed
  // file could not be removed or its name now holds another file.
  bool withdraw();

 private:
  friend class OutputSet;
  Output(std::shared_ptr<OutputDirectory> directory, std::unique_ptr<OutputFile> file,
         std::string name, std::string directory_path);
  // place without the flush of the directory: the name is given, or why not.
  Ending take_name(Placing placing);

  std::shared_ptr<OutputDirectory> directory_;
  std::unique_ptr<OutputFile> file_;  // destroyed before the directory that made it; none
                                      // while let go
  std::string name_;
  std::string directory_path_;  // as start was given it; empty for start_in
  PutDown left_;                // while let go: where the file lies, and its size
  bool in_set_ = false;         // flushed by OutputSet::place_all, not by finish
  bool finished_ = false;
  bool placed_ = false;
  bool withdrawn_ = false;
  std::optional<FileId> placed_id_;
};

// Files that replace a set whole, in one directory held for all of them:
// each is written aside and finished, and only once all are does any take
// its name. Given up before that, or failing to place the set, it leaves
// every name as it was.
class OutputSet {
 public:
  // nullptr when the directory cannot be opened.
  static std::unique_ptr<OutputSet> open(Host& host, const std::string& directory);

  // Starts the next file, as Output::start does (the file system asked
  // whether it takes the name only when it is longer than every name
  // before); nullptr when it cannot. The set keeps it.
  Output* add(const std::string& name);

  // How placing the set ended.
  struct Placed {
    Ending ending = Ending::placed;
    bool whole = false;                     // every file took its name: the new set stays
    std::string stopped_at;                 // not whole: the file not put on the disk or named
    std::vector<std::string> left;          // not whole: files of the set that stay
    std::vector<std::string> not_put_back;  // not whole: older files under a hidden name
    std::vector<std::string> not_removed;   // whole: names of `stale` that stay
  };
  // Puts every file on the disk (ending failed at the first that cannot be,
  // every name as it was), then gives each its name, those whose names are
  // free first (a failure there harms no older file), replacing what held
  // the names. Each older file replaced is kept aside until every file has
  // its name; the names are put on the disk by one flush of the directory,
  // so a file system that commits names in order (ext4) keeps them
  // together. Where the directory syncs alone, one sync of its file system
  // stands for the flush of every file and, after the names, for that of the
  // directory. Then the older files kept aside go, and each of `stale` (the
  // names of an older set beyond this one) that holds a regular file is
  // removed, and the directory is flushed again. A file that cannot take its
  // name (failed, refused) ends it: every file placed is taken back and every
  // older file takes its name again, so the names are as they were but for
  // `left` and `not_put_back`. Once whole the set stays, even when a stale
  // name could not be removed or a flush failed (ending failed).
  Placed place_all(const std::vector<std::string>& stale);

 private:
  explicit OutputSet(std::shared_ptr<OutputDirectory> directory);

  std::shared_ptr<OutputDirectory> directory_;
  std::vector<std::pair<std::string, std::unique_ptr<Output>>> files_;
  std::size_t longest_taken_ = 0;  // the longest name the file system was found to take
};

}  // namespace meldry
