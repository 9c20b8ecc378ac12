// Runs files through the fuzz target without libFuzzer, so every build can
// replay a corpus: each argument is a file or a directory of files. With
// --log DIR it also writes the target's transcript of each input to DIR,
// in a file named as the input, so that two builds can be compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using meldry::fuzzing::Calls;

struct Options {
  std::optional<std::filesystem::path> log;  // where the transcripts go
  Calls calls = Calls::all;
  std::vector<std::string> inputs;
};

std::optional<Calls> calls_named(std::string_view name) {
  if (name == "all") return Calls::all;
  if (name == "changes") return Calls::changes;
  if (name == "none") return Calls::none;
  return std::nullopt;
}

// nullopt, after a word on standard error, when the command line is wrong.
std::optional<Options> parse(int argc, char** argv, bool transcribes) {
  Options options;
  bool calls_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--log" || arg == "--calls") && i + 1 == argc) {
      std::fprintf(stderr, "%s needs a value\n", argv[i]);
      return std::nullopt;
    }
    if (arg == "--log") {
      options.log = argv[++i];
    } else if (arg == "--calls") {
      const auto calls = calls_named(argv[++i]);
      if (!calls) {
        std::fprintf(stderr, "--calls takes all, changes or none\n");
        return std::nullopt;
      }
      options.calls = *calls;
      calls_given = true;
    } else {
      options.inputs.emplace_back(arg);
    }
  }
  if (options.log && !transcribes) {
    std::fprintf(stderr, "this target gives no transcript\n");
    return std::nullopt;
  }
  if (calls_given && !options.log) {
    std::fprintf(stderr, "--calls goes with --log\n");
    return std::nullopt;
  }
  if (options.inputs.empty()) {
    std::fprintf(stderr, "usage: %s [--log DIR [--calls all|changes|none]] FILE_OR_DIRECTORY...\n",
                 argv[0]);
    return std::nullopt;
  }
  return options;
}

std::optional<std::vector<char>> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::vector<char>((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
}

// Runs one input, and writes its transcript when `options` ask for one;
// false, after a word on standard error, when a file cannot be read or written.
bool replay(const std::filesystem::path& input, const Options& options) {
  const auto bytes = read_file(input);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot be read\n", input.string().c_str());
    return false;
  }
  const std::span<const std::uint8_t> run(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                          bytes->size());
  if (!options.log) {
    LLVMFuzzerTestOneInput(run.data(), run.size());
    return true;
  }
  const std::string transcript = meldry::fuzzing::transcriber()(run, options.calls);
  const auto path = *options.log / input.filename();
  std::ofstream out(path, std::ios::binary);
  out.write(transcript.data(), static_cast<std::streamsize>(transcript.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot be written\n", path.string().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv, meldry::fuzzing::transcriber() != nullptr);
  if (!options) return 2;
  std::error_code error;
  if (options->log) std::filesystem::create_directories(*options->log, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot be made\n", options->log->string().c_str());
    return 2;
  }
  int replayed = 0;
  for (const auto& arg : options->inputs) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(arg, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg, error))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      std::sort(inputs.begin(), inputs.end());
    } else {
      inputs.emplace_back(arg);
    }
    if (error || inputs.empty()) {
      std::fprintf(stderr, "%s: no inputs\n", arg.c_str());
      return 2;
    }
    for (const auto& input : inputs) {
      if (!replay(input, *options)) return 2;
      ++replayed;
    }
  }
  std::printf("%d inputs replayed\n", replayed);
  return 0;
}
