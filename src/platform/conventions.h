// The command-line and file-name conventions of the two kinds of host, kept
// side by side so that both are built and tested on every host.
#pragma once

#include <string>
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

// Code page 437, that of the IBM PC and the default of DOS and of Linux's
// FAT driver: the code points of the bytes 0x80 to 0xFF.
inline constexpr char32_t code_page_437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// '/' starts an absolute path, so only '-' starts an option; every name can be
// a file. A name is read in code page 437 and saved in UTF-8.
inline constexpr HostConventions posix_conventions{.switch_chars = "-",
                                                   .separator = '/',
                                                   .dir_endings = "/",
                                                   .device_names = {},
                                                   .code_page = code_page_437,
                                                   .windows_names = false};

// Options start with '-' or '/', the separator is '\', and a drive alone
// ("A:") names the current directory of that drive. A name is read in code
// page 437 here; the Windows host puts its own OEM code page in its place.
inline constexpr HostConventions dos_conventions{.switch_chars = "-/",
                                                 .separator = '\\',
                                                 .dir_endings = "\\:",
                                                 .device_names = windows_device_names,
                                                 .code_page = code_page_437,
                                                 .windows_names = true};

// `directory` as a path that file names can follow: with the host's
// separator appended unless it already ends in one of the host's directory
// endings. An empty name stays empty: it names no directory.
inline std::string as_directory(std::string directory, const HostConventions& conventions) {
  if (!directory.empty() && conventions.dir_endings.find(directory.back()) == std::string::npos)
    directory += conventions.separator;
  return directory;
}

}  // namespace meldry
