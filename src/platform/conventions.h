// The command-line and file-name conventions of the two kinds of host, kept
// side by side so that both are built and tested on every host.
#pragma once

#include <string_view>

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
// a file.
inline constexpr HostConventions posix_conventions{"-", '/', "/", {}};

// Options start with '-' or '/', the separator is '\', and a drive alone
// ("A:") names the current directory of that drive.
inline constexpr HostConventions dos_conventions{"-/", '\\', "\\:", windows_device_names};

}  // namespace meldry
