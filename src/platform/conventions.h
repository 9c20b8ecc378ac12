// The command-line and file-name conventions of the two kinds of host, kept
// side by side so that both are built and tested on every host.
#pragma once

#include <string>
#include <string_view>

#include "platform/code_page.h"
#include "platform/platform.h"

namespace meldry {

// Names that the Windows file API turns into devices wherever they appear;
// recent versions also take the superscript digits (UTF-8 here) as ports.
inline constexpr std::string_view windows_device_names[] = {
    "CON",  "PRN",  "AUX",  "NUL",         "CONIN$",      "CONOUT$",
    "COM1", "COM2", "COM3", "COM4",        "COM5",        "COM6",
    "COM7", "COM8", "COM9", "COM\xc2\xb9", "COM\xc2\xb2", "COM\xc2\xb3",
    "LPT1", "LPT2", "LPT3", "LPT4",        "LPT5",        "LPT6",
    "LPT7", "LPT8", "LPT9", "LPT\xc2\xb9", "LPT\xc2\xb2", "LPT\xc2\xb3"};

// '/' starts an absolute path, so only '-' starts an option; every name can be
// a file. A name is read in code page 437 and saved in UTF-8.
inline constexpr HostConventions posix_conventions{.switch_chars = "-",
                                                   .separator = '/',
                                                   .dir_endings = "/",
                                                   .device_names = {},
                                                   .code_page = code_page_437,
                                                   .windows_names = false,
                                                   .case_blind_names = false};

// Options start with '-' or '/', the separator is '\', and a drive alone
// ("A:") names the current directory of that drive, and names are blind to
// case. A name is read in code
// page 437 here; the Windows host puts its own OEM code page in its place.
inline constexpr HostConventions dos_conventions{.switch_chars = "-/",
                                                 .separator = '\\',
                                                 .dir_endings = "\\:",
                                                 .device_names = windows_device_names,
                                                 .code_page = code_page_437,
                                                 .windows_names = true,
                                                 .case_blind_names = true};

// How much of `path` is its directory, up to and with its last directory
// ending or '/', which every host takes between directories; 0 for none.
inline std::size_t directory_part(std::string_view path, const HostConventions& conventions) {
  const auto cut = path.find_last_of(std::string(conventions.dir_endings) + '/');
  return cut == std::string_view::npos ? 0 : cut + 1;
}

// `directory` as a path that file names can follow: with the host's
// separator appended unless it already ends in one of the host's directory
// endings. An empty name stays empty: it names no directory.
inline std::string as_directory(std::string directory, const HostConventions& conventions) {
  if (!directory.empty() && conventions.dir_endings.find(directory.back()) == std::string::npos)
    directory += conventions.separator;
  return directory;
}

}  // namespace meldry
