// The output protocol over the host's plain verbs.
#include "output/output.h"

#include <algorithm>
#include <iterator>

namespace meldry {

std::unique_ptr<Output> Output::start(Host& host, const std::string& directory,
                                      const std::string& name) {
  std::shared_ptr<OutputDirectory> held = host.open_directory(directory);
  if (!held) return nullptr;
  auto output = start_in(std::move(held), name, true);
  if (output) output->directory_path_ = directory;
  return output;
}

std::unique_ptr<Output> Output::start_in(std::shared_ptr<OutputDirectory> held,
                                         const std::string& name, bool ask_name) {
  // Refused here what the rename would refuse at the end, before any data:
  // also a free name the file system cannot store (too long, a character
  // it refuses). A name that holds a file is one it takes.
  const Entry there = held->entry(name);
  if (there.kind == EntryKind::other || (there.kind == EntryKind::regular && !there.replaceable))
    return nullptr;
  if (there.kind == EntryKind::none && ask_name && !held->takes_name(name)) return nullptr;
  auto file = held->create_aside(name);
  if (!file) return nullptr;
  // The file at the name is to be replaced: its cached data is of no more
  // use, and its memory serves the new data as it would had the file been
  // emptied first. A run that ends without replacing it only reads it anew.
  if (there.kind == EntryKind::regular) held->drop_cached(name);
  return std::unique_ptr<Output>(new Output(std::move(held), std::move(file), name, {}));
}

Output::Output(std::shared_ptr<OutputDirectory> directory, std::unique_ptr<OutputFile> file,
               std::string name, std::string directory_path)
    : directory_(std::move(directory)),
      file_(std::move(file)),
      name_(std::move(name)),
      directory_path_(std::move(directory_path)) {}

Output::~Output() {
  // A file let go and not taken back lies on a disk that is not there.
  if (!file_ || placed_ || finished_ || withdrawn_) return;
  // The partial data takes a free name only.
  if (file_->close()) file_->flush();
  if (directory_->link_new(*file_, name_) == NameResult::done) directory_->flush();
}

bool Output::names_one_of(const Guarded& guarded) {
  const Entry there = directory_->entry(name_);
  if (there.kind == EntryKind::none) return false;
  for (const auto& id : guarded.ids)
    if (same_file(there.id, id)) return true;
  // The identities are those of the look-ups that found them: a file system
  // that numbers files anew at each one can show the same file under two,
  // so only where the directory vouches for them are the paths spared.
  for (std::size_t i = 0; i < guarded.paths.size(); ++i) {
    const auto& id = guarded.ids[i];
    if (!(id && directory_->identity_vouches(*id)) && directory_->reaches(guarded.paths[i], name_))
      return true;
  }
  return false;
}

bool Output::let_go() {
  // The data is flushed while the file is open; the sync after puts the
  // hidden name put_down gives it on the disk too.
  if (!file_->flush()) return false;
  auto left = directory_->put_down(file_);
  if (!left) return false;
  left_ = std::move(*left);
  if (!directory_->sync_file_system()) {
    // Held again, so that a run that ends here treats the data as any
    // other failed run's.
    file_ = directory_->take_up(left_);
    return false;
  }
  directory_.reset();
  return true;
}

bool Output::take_back(Host& host) {
  directory_ = host.open_directory(directory_path_);
  if (directory_) file_ = directory_->take_up(left_);
  return file_ != nullptr;
}

bool Output::finish(std::uint16_t attributes, std::uint16_t file_date, std::uint16_t file_time) {
  // The close and the flush come first: a file whose data may be lost must
  // not carry the finished file's metadata, read-only and the original's
  // date, and so look whole where it stays as a partial file. A file of a
  // set takes no name before every file of it is flushed (place_all), so
  // its flush waits until then: the disk takes it while the next files are
  // written, and one journal commit serves them all.
  if (!file_->close() || (!in_set_ && !file_->flush())) return false;
  file_->set_metadata(attributes, file_date, file_time);
  finished_ = true;
  return true;
}

Ending Output::place(Placing placing) {
  const Ending named = take_name(placing);
  if (named != Ending::placed) return named;
  return directory_->flush() ? Ending::placed : Ending::failed;
}

Ending Output::take_name(Placing placing) {
  placed_id_ = file_->id();
  // A run beside this one may take a free name between the look and the
  // link: a file that replaces then takes it over, as it would have had it
  // come a moment later.
  for (int look = 0; look < 2; ++look) {
    const Entry there = directory_->entry(name_);
    if (there.kind == EntryKind::other || (there.kind == EntryKind::regular && !there.replaceable))
      return Ending::refused;
    const NameResult named = there.kind == EntryKind::regular && placing == Placing::replace
                                 ? directory_->rename_over(*file_, name_)
                                 : directory_->link_new(*file_, name_);
    switch (named) {
      case NameResult::done:
        placed_ = true;
        return Ending::placed;
      case NameResult::held:
        if (placing == Placing::never_replace) return Ending::kept_old;
        continue;
      case NameResult::refused:
        return Ending::refused;
      case NameResult::failed:
        return Ending::failed;
    }
  }
  return Ending::refused;
}

bool Output::withdraw() {
  withdrawn_ = true;
  if (!placed_) return true;
  const Entry there = directory_->entry(name_);
  if (!same_file(there.id, placed_id_) || !directory_->remove(name_)) return false;
  placed_ = false;
  directory_->flush();
  return true;
}

std::unique_ptr<OutputSet> OutputSet::open(Host& host, const std::string& directory) {
  std::shared_ptr<OutputDirectory> held = host.open_directory(directory);
  if (!held) return nullptr;
  return std::unique_ptr<OutputSet>(new OutputSet(std::move(held)));
}

OutputSet::OutputSet(std::shared_ptr<OutputDirectory> directory)
    : directory_(std::move(directory)) {}

Output* OutputSet::add(const std::string& name) {
  // The names of a set differ in their numbers only: one as long as the
  // longest asked before is taken as that one was.
  auto output = Output::start_in(directory_, name, name.size() > longest_taken_);
  if (!output) return nullptr;
  longest_taken_ = std::max(longest_taken_, name.size());
  output->in_set_ = true;
  files_.emplace_back(name, std::move(output));
  return files_.back().second.get();
}

OutputSet::Placed OutputSet::place_all(const std::vector<std::string>& stale) {
  struct Step {
    const std::string* name;
    Output* output;
    std::unique_ptr<KeptFile> kept;  // the older file the name held
    bool named = false;
  };
  std::vector<Step> steps;
  std::vector<Step> replacing;
  for (auto& [name, output] : files_)
    (directory_->entry(name).kind == EntryKind::none ? steps : replacing)
        .push_back({&name, output.get(), nullptr, false});
  std::move(replacing.begin(), replacing.end(), std::back_inserter(steps));

  Placed placed;
  // Every file is on the disk before any takes a name. Where one sync of the
  // file system stands for a flush of each, it is asked instead: the
  // system's own writers put the files on the disk together, where a flush
  // of each would wait for a commit and a flush of the disk's cache of its
  // own. Else the files are flushed in the order they were written: the
  // first flush commits what the others need too.
  const bool one_sync = directory_->syncs_alone();
  if (one_sync && !files_.empty() && !directory_->sync_file_system()) {
    placed.ending = Ending::failed;
    placed.stopped_at = files_.front().first;
    return placed;
  }
  for (auto& [name, output] : files_)
    if (!one_sync && !output->file().flush()) {
      placed.ending = Ending::failed;
      placed.stopped_at = name;
      return placed;
    }
  for (Step& step : steps) {
    const Entry there = directory_->entry(*step.name);
    if (there.kind == EntryKind::regular && there.replaceable) {
      step.kept = directory_->keep_aside(*step.name);
      if (!step.kept) placed.ending = Ending::failed;
    }
    // A name that was free is taken only while it still is: what came to
    // hold it meanwhile is no older piece, and none was kept to put back.
    const Placing placing =
        there.kind == EntryKind::none ? Placing::never_replace : Placing::replace;
    if (placed.ending == Ending::placed) placed.ending = step.output->take_name(placing);
    if (placed.ending != Ending::placed) {
      placed.stopped_at = *step.name;
      break;
    }
    step.named = true;
  }

  if (placed.ending != Ending::placed) {
    // The last first, so each name is free again before its older file
    // takes it back; an older file put back holds the name whatever stayed.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      const bool withdrawn = !step->named || step->output->withdraw();
      const bool put_back = step->kept && step->kept->put_back();
      if (step->kept && !put_back) placed.not_put_back.push_back(*step->name);
      if (!withdrawn && !put_back) placed.left.push_back(*step->name);
    }
    directory_->flush();
    return placed;
  }

  placed.whole = true;
  if (!(one_sync ? directory_->sync_file_system() : directory_->flush()))
    placed.ending = Ending::failed;
  // The older files go only once the new names are on the disk. One that
  // cannot go stays under its hidden name, part of no set.
  for (Step& step : steps)
    if (step.kept) step.kept->drop();
  for (const auto& name : stale)
    if (directory_->entry(name).kind == EntryKind::regular && !directory_->remove(name)) {
      placed.not_removed.push_back(name);
      placed.ending = Ending::failed;
    }
  if (!directory_->flush()) placed.ending = Ending::failed;
  return placed;
}

}  // namespace meldry
