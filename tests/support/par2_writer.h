// Writes PAR 2.0 recovery files over given files, packet by packet and with
// every packet open to change, for the tests and the fuzz corpus.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/md5.h"
#include "support/piece_writer.h"

namespace meldry::testing {

struct Par2Input {
  std::string name;
  Bytes bytes;
};

// A packet with a correct header: magic, length, hash, set id and `type`
// (16 bytes, padded with NULs); `body` must be a multiple of 4 bytes.
Bytes par2_packet(const Md5Digest& set, std::string_view type, const Bytes& body);

void append(Bytes& to, const Bytes& more);

class Par2Writer {
 public:
  Par2Writer(std::vector<Par2Input> inputs, std::uint64_t slice_size);

  const Md5Digest& set_id() const { return set_id_; }
  // The Main, File Description and slice checksum packets, and a Creator.
  Bytes index() const;
  // The index packets followed by one recovery slice packet per exponent.
  Bytes volume(const std::vector<std::uint32_t>& exponents) const;
  // One Recovery Slice packet.
  Bytes recovery_packet(std::uint32_t exponent) const;
  // The bodies, to be changed and wrapped with par2_packet.
  Bytes main_body() const;
  Bytes description_body(std::size_t file) const;  // of files in Main order
  Bytes checksums_body(std::size_t file) const;
  Bytes recovery_data(std::uint32_t exponent) const;

 private:
  struct File {
    Par2Input input;
    Md5Digest id;
  };
  std::vector<File> files_;  // sorted by id, as Main lists them
  std::uint64_t slice_size_;
  Md5Digest set_id_;
};

}  // namespace meldry::testing
