// How the files of a piece set are named: a base ending in '.' and the piece
// number, and the set's recovery files after the same base.
#pragma once

#include <string>
#include <string_view>

namespace meldry {

// A piece carries its number in one byte, so a set has at most this many pieces.
inline constexpr int max_pieces = 256;

// The piece base of any name the user gives: the name cut right after its last
// '.', searched in the whole string with the directory part, or the name with a
// '.' appended when it has none. "A:REPORT.7" and "A:REPORT" give "A:REPORT.".
std::string piece_base(std::string_view name);

// Piece `n` of the set: the base followed by n in decimal, no leading zeros.
std::string piece_path(std::string_view base, int n);

// The n for which piece_path(base, n) is `name`, the base in any case, or -1
// when there is none below max_pieces.
int piece_number(std::string_view name, std::string_view base);

// True when `name` is a recovery file of the set whose pieces' names, without
// their directory, begin with `base`: `base` + "par2" (the index) or `base` +
// "vol" ... ".par2" (a volume), any case.
bool is_recovery_file(std::string_view name, std::string_view base);

}  // namespace meldry
