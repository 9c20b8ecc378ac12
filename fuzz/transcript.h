// What a fuzz target can tell of one run besides that it kept to its checks:
// a transcript, which two builds of the same code must repeat word for word.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace meldry::fuzzing {

// How many of the host's calls a transcript keeps. The command line, the text
// printed, the keys read, the exit status and the files left with their
// digests are kept at every level.
enum class Calls {
  none,     // no call besides those
  changes,  // the calls that change which files the file system names, or end a file
  all,      // every call: opens, reads and writes with their offsets and sizes too
};

// Runs `input` as the target does, its checks included, and returns the
// transcript: lines of text, no addresses, no times.
using Transcribe = std::string (*)(std::span<const std::uint8_t> input, Calls calls);

// The transcript the target gives, or nullptr when it gives none. Each target
// defines it; only the replay binary calls it.
Transcribe transcriber();

}  // namespace meldry::fuzzing
