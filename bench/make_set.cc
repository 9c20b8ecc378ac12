// Writes a piece set of a given size for the timing comparison:
// meldry_make_set BASE BYTES PIECES writes BASE0, BASE1, ... of BYTES in all.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/piece_writer.h"

int main(int argc, char** argv) {
  using namespace meldry::testing;
  if (argc != 4) {
    std::printf("usage: %s BASE BYTES PIECES\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1];
  const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  const std::size_t count = std::strtoull(argv[3], nullptr, 10);
  if (count == 0 || count > 256) {
    std::printf("PIECES must be 1 to 256\n");
    return 2;
  }
  // One piece at a time, so the maker needs memory for one piece only.
  const std::size_t each = (bytes + count - 1) / count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = std::min(each, bytes - std::min(bytes, i * each));
    PieceSpec piece;
    piece.piece_number = static_cast<std::uint8_t>(i);
    piece.file_name = name_field("BIG.DAT");
    piece.data = pattern_bytes(size, static_cast<std::uint32_t>(i + 1));
    piece.end_record = i + 1 == count ? 1 : 0;
    if (!write_file(base + std::to_string(i), encode_piece(piece))) {
      std::printf("cannot write %s%zu\n", base.c_str(), i);
      return 1;
    }
  }
  return 0;
}
