// The digest that proves a recreated file reads back as it was written: the
// program's worker takes it of every batch it sends, the readers of every
// stretch they read back, and the parts' digests join into the whole file's.
//
// Two sums over the little-endian 32-bit words (Fletcher's, modulo 2^32), the
// second of which sees their order, with a short end taken byte by byte. It
// tells a file the browser lost, cut or mixed from the one the program wrote,
// at a small cost beside the copy. Bytes added in parts whose lengths are
// multiples of 4 give the digest of the whole; so does `join`, which appends
// a part digested on its own, so threads may digest a file's parts at once.
function meldryDigest() {
  function fresh() { return {size: 0, a: 0, b: 0}; }

  // Adds bytes to `into`. Four words a turn, as the sums of one word after
  // another wait on each other: with a = a + w, b = b + a over w0..w3, b
  // grows by 4a + 4w0 + 3w1 + 2w2 + w3. Doubles hold every term exactly
  // before `| 0` takes it modulo 2^32.
  function add(bytes, into) {
    const words = new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
    let a = into.a, b = into.b;
    const whole = words.length & ~3;
    let i = 0;
    for (; i < whole; i += 4) {
      const w0 = words[i], w1 = words[i + 1], w2 = words[i + 2], w3 = words[i + 3];
      b = (b + (a << 2) + (w0 << 2) + ((w1 * 3) | 0) + (w2 << 1) + w3) | 0;
      a = (a + w0 + w1 + w2 + w3) | 0;
    }
    for (; i < words.length; ++i) {
      a = (a + words[i]) | 0;
      b = (b + a) | 0;
    }
    for (let j = words.length << 2; j < bytes.length; ++j) {
      a = (a + bytes[j]) | 0;
      b = (b + a) | 0;
    }
    into.a = a;
    into.b = b;
    into.size += bytes.length;
    return into;
  }

  // Appends `part`, the digest of the bytes after those of `into`, taken
  // from fresh(); every part but the last holds a multiple of 4 bytes. Each
  // of the part's n words (or end bytes) added `into`'s first sum to the second.
  function join(into, part) {
    const n = (part.size >> 2) + (part.size & 3);
    into.b = (into.b + Math.imul(n, into.a) + part.b) | 0;
    into.a = (into.a + part.a) | 0;
    into.size += part.size;
    return into;
  }

  function same(x, y) { return !!x && !!y && x.size === y.size && x.a === y.a && x.b === y.b; }

  return {fresh, add, join, same};
}
