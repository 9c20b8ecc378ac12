// The worker's side of the page, placed before the program's own script: keeps
// the files the user picked, runs the program when the page asks, holds the
// stretches of the pieces the readers have read ahead, and gathers the
// program's output into batches for the page.
//
// The messages it takes and posts are listed in messages.js; the page stops
// a run by ending the worker, the readers and the writer and starting others.
Module['pieces'] = [];
(function () {
  // Stretches of a file are read up to 32 MiB at a time, as each read of a
  // File costs far more than its bytes (a 1 GiB set reads in about 1.6 s so,
  // 3 s in stretches of 4 MiB); the readers keep two stretches' worth ahead
  // of the program, across files. One reader alone could not keep up with
  // it: reading took 2 s of a 1 GiB check, against 0.9 s of checking.
  // What is held and asked for stays within four such stretches. Files read
  // side by side (the check against recovery data reads 16 at once, 64 KiB
  // of each in turn) share that, each in smaller stretches, but never less
  // than 1 MiB: when the stretches of one piece evicted those of the others,
  // a check of 64 floppies read 4.8 GiB for its 0.27 GiB. Each reader has at
  // most two reads ahead to answer, so that a read the program waits for is
  // not queued behind many.
  const stretch = 32 << 20;
  const ahead = 2;
  const heldAtMost = (ahead + 2) * stretch;
  const leastStretch = 1 << 20;
  const readsQueued = 2;
  // The output goes to the page in batches: a message per block would keep
  // the page busy with messages. At most this many batches are with the
  // writer or the page before the program waits, so a disk slower than the
  // pieces does not fill the memory; each comes back for the next.
  const batchSize = 8 << 20;
  const batchesOnTheirWay = 4;

  // What the worker holds for its whole life, across calls.
  const worker = {
    ready: false,   // the program is loaded
    busy: false,    // a call into the program is under way, maybe waiting
    waiting: [],    // page messages held until the program is free
    readers: [],    // {port, reads}: each reader and the reads it has still to answer
    writer: null,   // the port to the writer
    next: [],       // index -> index of the same set's next piece, or -1
    runs: 0,        // the calls so far, each state's run its number
    facts: null,    // what the program says of pieces, see meldry_web_facts
    followed: new Map(),  // index -> the file the program opened after it last time
  };

  // What one call into the program, or one read back, holds: a new one
  // starts afresh, and what comes back later for an older one (told by its
  // run) is let go.
  function callState(options) {
    return {
      run: ++worker.runs,
      stream: !!options.stream,      // the page writes the bytes to a file itself
      crash: options.crash || null,  // how the worker is to die, for the tests alone
      stretches: [],                 // {index, start, end, bytes} the readers have sent,
                                     // the first to let go first, see readHeld
      requested: [],                 // {index, start, end, ahead} asked of the readers
      wanted: null,                  // {index, offset, resolve} the program waits for
      reading: null,                 // the stretch the program took its last bytes from
      open: new Map(),               // index -> how many times the program has it open
      unasked: new Set(),            // files opened whose first stretch waits for a reader
      unreadable: new Set(),         // files a read ahead of failed: not read ahead again
      lastOpened: -1,                // the file the program opened last
      keepsOrder: false,             // the last file opened followed as it did before
      batch: null,                   // {bytes, fill}
      spare: [],                     // batches the page handed back
      onTheirWay: 0,
      drained: null,  // resumes the program once the page has written enough
      sent: fresh(),  // the digest of the current file's batches sent so far
    };
  }
  let state = callState({});

  function fresh() { return {size: 0, a: 0, b: 0}; }

  // Adds bytes to a digest: two sums over the little-endian 32-bit words
  // (Fletcher's, modulo 2^32), the second of which sees their order, with a
  // short end taken byte by byte. Bytes added in parts whose lengths are
  // multiples of 4 give the digest of the whole, so the batches written and
  // the stretches read back agree. It tells a file the browser lost, cut or
  // mixed from the one the program wrote, at a small cost beside the copy.
  // Four words a turn, as the sums of one word after another wait on each
  // other: with a = a + w, b = b + a over w0..w3, b grows by 4a + 4w0 + 3w1 +
  // 2w2 + w3. Doubles hold every term exactly
  // before `| 0` takes it modulo 2^32.
  function digest(bytes, into) {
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
  }

  // The digest of a whole file, read back as the page would save it; null
  // when the browser cannot read it. The worker reads it alone: the two
  // readers at once gave no gain (a 1 GiB recreate with its read back took
  // 4.0-4.3 s so, 3.4-4.4 s so, on a loaded machine).
  function readBack(file) {
    const into = fresh();
    try {
      for (let at = 0; at < file.size; at += stretch) {
        const bytes = new FileReaderSync().readAsArrayBuffer(file.slice(at, at + stretch));
        digest(new Uint8Array(bytes), into);
      }
    } catch (e) {
      return null;
    }
    return into;
  }

  // How much is read at once: a share of what may be held for each file
  // open.
  function stretchSize() {
    const share = Math.floor(heldAtMost / (ahead + 1) / Math.max(1, state.open.size));
    return Math.max(leastStretch, Math.min(stretch, share));
  }

  // How far a stretch from `start` of a piece goes: the piece's trailer too,
  // rather than in a read of its own.
  function stretchEnd(index, start) {
    const size = Module.pieces[index].size;
    const end = start + stretchSize();
    return size - end < leastStretch ? size : end;
  }

  function heldBytes() {
    let bytes = 0;
    for (const w of state.stretches) bytes += w.end - w.start;
    for (const r of state.requested) bytes += r.end - r.start;
    return bytes;
  }

  // The stretch held or asked for that covers byte offset of piece index.
  function covering(list, index, offset) {
    for (const w of list) {
      if (w.index === index && offset >= w.start && offset < w.end) return w;
    }
    return null;
  }

  // Lets go of stretches until `bytes` more fit, those used longest ago
  // first; false when they do not. For a stretch the program waits for, any
  // but the one it reads; for one read ahead, only those read to their end
  // and those of files it has closed that it read or opened, so that reading
  // ahead never drops what another file open, or the next one, is about to
  // use.
  function makeRoom(bytes, needed) {
    for (let over = heldBytes() + bytes - heldAtMost; over > 0;) {
      const i = state.stretches.findIndex(w => w !== state.reading &&
          (needed || w.consumed || (!w.ahead && !state.open.has(w.index))));
      if (i < 0) return false;
      const [w] = state.stretches.splice(i, 1);
      over -= w.end - w.start;
    }
    return true;
  }

  // Asks a reader for the stretch of piece index from start (up to `end`),
  // unless it is held or asked for already. One the program waits for is
  // asked for whatever is held; one read ahead only when there is room.
  function request(index, start, end, needed) {
    if (index < 0 || start >= Module.pieces[index].size) return null;
    if (!needed && state.unreadable.has(index)) return null;
    const there = covering(state.stretches, index, start) || covering(state.requested, index, start);
    if (there) return there;
    end = Math.min(end || stretchEnd(index, start), Module.pieces[index].size);
    const reader = worker.readers.reduce((a, b) => b.reads < a.reads ? b : a);
    if (!needed && reader.reads >= readsQueued) return null;
    if (!makeRoom(end - start, needed) && !needed) return null;
    // A stretch of a file not open yet is the next one's, read ahead.
    const asked = {index, start, end, ahead: !state.open.has(index)};
    state.requested.push(asked);
    messages.post(reader.port, {type: 'read', run: state.run, index, start, end});
    reader.reads += 1;
    return asked;
  }

  // Which file the program is likely to read after piece index: the one it
  // opened after it last time, in this run or the one before, while it keeps
  // to the order it opened them in then (a run with recovery data reads them
  // in one order to check them, again to rebuild, and a Recreate after a Check
  // the same way); else the set's next piece, unless it reads several files
  // side by side.
  function nextFile(index) {
    const learned = worker.followed.get(index);
    if (state.keepsOrder && learned !== undefined) return learned;
    return state.open.size > 1 ? -1 : worker.next[index];
  }

  // Keeps the readers `ahead` stretches' worth of bytes past w, across
  // files: a piece of a floppy is one small stretch, read while the program
  // takes the ones before.
  function readAhead(w) {
    const wanted = ahead * stretchSize();
    let index = w.index, end = w.end;
    for (let bytes = 0; bytes < wanted;) {
      if (end >= Module.pieces[index].size) {
        index = nextFile(index);
        end = 0;
        if (index < 0) return;
      }
      const asked = request(index, end);
      if (!asked) return;
      bytes += asked.end - end;
      end = asked.end;
    }
  }

  function arrived(answer) {
    if (answer.run !== state.run) return;
    const i = state.requested.findIndex(r => r.index === answer.index && r.start === answer.start);
    if (i < 0) return;
    const [asked] = state.requested.splice(i, 1);
    if (answer.bytes) {
      asked.bytes = new Uint8Array(answer.bytes);
      state.stretches.push(asked);
    } else {
      state.unreadable.add(asked.index);
    }
    const wanted = state.wanted;
    if (wanted && wanted.index === asked.index && wanted.offset >= asked.start &&
        wanted.offset < asked.end) {
      state.wanted = null;
      wanted.resolve(!!answer.bytes);
    }
    // A reader is free: what was not asked ahead for lack of one is now.
    for (const index of state.unasked) {
      if (!request(index, 0)) break;
      state.unasked.delete(index);
    }
    if (state.reading) readAhead(state.reading);
  }

  // The program opened piece index (or a recovery file): its first stretch is
  // asked for at once, so the files a check opens together are read while it
  // starts on the first; and the order it opens files in is learned.
  Module['opened'] = function (index) {
    const last = state.lastOpened;
    state.keepsOrder = last >= 0 && worker.followed.get(last) === index;
    if (last >= 0 && last !== index) worker.followed.set(last, index);
    state.lastOpened = index;
    state.open.set(index, (state.open.get(index) || 0) + 1);
    if (!request(index, 0)) state.unasked.add(index);
  };

  // The program closed an input of piece index.
  Module['closed'] = function (index) {
    const count = state.open.get(index) - 1;
    if (count) state.open.set(index, count); else state.open.delete(index);
    if (!count) state.unasked.delete(index);
  };

  // Copies bytes offset onwards of piece index from the stretches held into
  // the program's memory at buffer, at most size of them, and says how many;
  // more[0] becomes 1 when it stopped at a stretch still to be read. -1: no
  // such piece.
  Module['readHeld'] = function (index, offset, buffer, size, more) {
    if (state.crash) {
      const how = state.crash;
      state.crash = null;
      if (how === 'close') self.close(); else abort('the test made the worker abort');
    }
    const file = Module.pieces[index];
    if (!file) return -1;
    let copied = 0;
    HEAP32[more >> 2] = 0;
    while (copied < size && offset + copied < file.size) {
      const w = covering(state.stretches, index, offset + copied);
      if (!w) {
        HEAP32[more >> 2] = 1;
        break;
      }
      if (w !== state.reading) {
        state.reading = w;
        w.ahead = w.consumed = false;
        // The stretch is used now: it is let go last.
        state.stretches.splice(state.stretches.indexOf(w), 1);
        state.stretches.push(w);
        readAhead(w);
      }
      const from = offset + copied - w.start;
      const part = w.bytes.subarray(from, Math.min(from + size - copied, w.bytes.length));
      HEAPU8.set(part, buffer + copied);
      copied += part.length;
      // A stretch read to its end is let go first: the pass reads each piece
      // once from its start, the recovery data's reader may come back.
      if (offset + copied === w.end) {
        state.stretches.splice(state.stretches.indexOf(w), 1);
        state.stretches.unshift(w);
        w.consumed = true;
        state.reading = null;
      }
    }
    // A note every 4 MiB the pass takes tells the page how far into the piece it is.
    const step = 4 << 20;
    const reached = offset + copied;
    const crossed = Math.floor(reached / step) !== Math.floor(offset / step);
    if (copied && (crossed || reached === file.size)) {
      messages.post(self, {type: 'progress', name: file.name, offset: reached, size: file.size});
    }
    return copied;
  };

  // Resolves true once the stretch of piece index at offset is held, false
  // when it cannot be read. After a jump (the program read elsewhere in the
  // piece last) only the `size` bytes asked for are read, at least 64 KiB:
  // reads spread over a piece would each read a whole stretch else.
  Module['fetchStretch'] = function (index, offset, size, jumped) {
    return new Promise(resolve => {
      state.wanted = {index, offset, resolve};
      const end = jumped ? offset + Math.max(size, 64 << 10) : 0;
      const asked = request(index, offset, end, true);
      if (asked && !jumped) readAhead(asked);
    });
  };

  // Takes size bytes at data into the batch; true when the program is to
  // wait (Module.drain) before it writes more.
  Module['takeOutput'] = function (data, size) {
    while (size > 0) {
      if (!state.batch) {
        state.batch = {bytes: state.spare.pop() || new Uint8Array(batchSize), fill: 0};
      }
      const taken = Math.min(size, batchSize - state.batch.fill);
      state.batch.bytes.set(HEAPU8.subarray(data, data + taken), state.batch.fill);
      state.batch.fill += taken;
      data += taken;
      size -= taken;
      if (state.batch.fill === batchSize) sendBatch();
    }
    return state.onTheirWay >= batchesOnTheirWay;
  };

  // The bytes move to the writer or the page, not copied.
  function sendBatch() {
    if (!state.batch || !state.batch.fill) return;
    const batch = state.batch;
    const bytes = batch.fill === batchSize ? batch.bytes : batch.bytes.slice(0, batch.fill);
    digest(bytes, state.sent);
    if (state.stream) {
      messages.post(self, {type: 'block', block: bytes, run: state.run}, [bytes.buffer]);
    } else {
      messages.post(worker.writer, {type: 'batch', block: bytes, run: state.run}, [bytes.buffer]);
    }
    state.onTheirWay += 1;
    state.batch = null;
  }

  // Resolves once fewer than `most` batches are on their way.
  function drain(most) {
    return new Promise(resolve => {
      state.drained = {most, resolve};
      resumeIfDrained();
    });
  }
  Module['drain'] = () => drain(batchesOnTheirWay);
  // The last batch goes, and the page has every Blob before it hears that
  // the file is finished.
  Module['endOutput'] = () => {
    sendBatch();
    messages.post(self, {type: 'digest', digest: state.sent});
    state.sent = fresh();
    return drain(1);
  };

  // A batch came back; those of a call that ended, short or not, are let go.
  function handedBack(block, from) {
    if (from !== state.run) return;
    state.onTheirWay -= 1;
    if (block.length === batchSize) state.spare.push(block);
    resumeIfDrained();
  }

  function resumeIfDrained() {
    if (state.drained && state.onTheirWay < state.drained.most) {
      const resolve = state.drained.resolve;
      state.drained = null;
      resolve();
    }
  }

  // Runs one call into the program with a state of its own (options:
  // stream, crash); the next page message waits for its end.
  function call(name, types, args, options, then) {
    worker.busy = true;
    state = callState(options);
    const failure = {};
    Module.ccall(name, 'number', types, args, {async: true}).catch(error => {
      failed(error);
      return failure;
    }).then(status => {
      if (status === failure) return;  // the page ends this worker
      // The stretches held and any batch of a run that stopped short are of
      // no use to the next call, and what comes back of them later is let go:
      // counted, a batch of this call would let the next finish its file
      // before its own last batches were back.
      state = callState({});
      worker.busy = false;
      then(status);
      while (!worker.busy && worker.waiting.length) handle(worker.waiting.shift());
    });
  }

  function pieceNumbers(names) {
    return names.map(name => Module.ccall('meldry_web_piece_number', 'number', ['string'], [name]));
  }

  // Each name without its piece number, by the program's own rule.
  function pieceBases(names) {
    return names.map(name => name.slice(
        0, name.length - Module.ccall('meldry_web_number_size', 'number', ['string'], [name])));
  }

  // A recovery file's base is that of the set it belongs to by the program's
  // rule, among the sets of the pieces named with it, the one spelled as in
  // its own name first; where none is named, the shortest it can have.
  function recoveryBases(names, numbers, bases) {
    const sets = [...new Set(bases.filter((base, i) => numbers[i] >= 0))];
    const named = new Set(sets);
    names.forEach((name, i) => {
      if (numbers[i] !== worker.facts.recovery_file) return;
      const candidates = [];
      for (let k = 0;; ++k) {
        const size = Module.ccall('meldry_web_recovery_base', 'number', ['string', 'number'],
                                  [name, k]);
        if (size < 0) break;
        candidates.push(name.slice(0, size));
      }
      bases[i] = candidates.find(base => named.has(base)) ||
          sets.find(base => candidates.some(candidate => Module.ccall(
              'meldry_web_same_letters', 'number', ['string', 'string'], [base, candidate]))) ||
          candidates[0];
    });
    return bases;
  }

  function nextPieces(files) {
    const numbers = pieceNumbers(files.map(file => file.name));
    // The next piece's name is the base and the next number, as piece
    // names have no leading zeros: one look-up a file, for thousands of them.
    const bases = pieceBases(files.map(file => file.name));
    const named = new Map(files.map((file, i) => [file.name, i]));
    worker.next = files.map((file, i) => {
      if (numbers[i] < 0) return -1;
      const j = named.get(bases[i] + (numbers[i] + 1));
      return j === undefined || numbers[j] !== numbers[i] + 1 ? -1 : j;
    });
    return numbers;
  }

  function setFiles(files) {
    Module['pieces'] = files;
    worker.followed = new Map();
    worker.readers.forEach(reader => messages.post(reader.port, {type: 'files', files}));
    nextPieces(files);
  }

  function handle(message) {
    if (worker.busy) {
      worker.waiting.push(message);
    } else if (message.type === 'names') {
      const numbers = pieceNumbers(message.names);
      const bases = recoveryBases(message.names, numbers, pieceBases(message.names));
      messages.post(self, {type: 'numbers', names: message.names, numbers, bases});
    } else if (message.type === 'pieces') {
      setFiles(message.files);
    } else if (message.type === 'peek') {
      call('meldry_web_peek', ['string'], [message.pieceName], {}, () => {});
    } else if (message.type === 'verify') {
      messages.post(self, {type: 'verified', digest: readBack(message.file)});
    } else if (message.type === 'run') {
      call('meldry_web_run', ['number', 'string'], [message.restore ? 1 : 0, message.pieceName],
           message, status => messages.post(self, {type: 'done', status}));
    } else if (message.type === 'split') {
      const pieces = Module['pieces'];
      setFiles([message.file]);
      call('meldry_web_split', ['string', 'string', 'string', 'number'],
           [message.file.name, message.format, message.name, message.volumes], {}, status => {
             setFiles(pieces);
             messages.post(self, {type: 'done', status});
           });
    }
  }

  // However the program fails (out of memory, a fault, an abort), the page
  // hears of it and ends the run, rather than waiting for a 'done'.
  function failed(error) {
    messages.post(self, {type: 'failed', text: String(error && error.message || error)});
  }
  Module['onAbort'] = failed;
  // The program posts its own messages (see PageMessage) the same way.
  Module['post'] = message => messages.post(self, message);
  self.addEventListener('unhandledrejection', event => failed(event.reason));

  Module['onRuntimeInitialized'] = function () {
    worker.ready = true;
    worker.facts = JSON.parse(Module.ccall('meldry_web_facts', 'string'));
    messages.post(self, {type: 'facts', facts: worker.facts});
    worker.waiting.splice(0).forEach(handle);
  };
  self.onmessage = function (event) {
    const message = messages.took(event.data);
    if (message.type === 'lock') {
      navigator.locks.request(message.name, () => {
        messages.post(self, {type: 'alive'});
        return new Promise(() => {});
      });
    } else if (message.type === 'reader') {
      const reader = {port: message.port, reads: 0};
      worker.readers.push(reader);
      reader.port.onmessage = answer => {
        reader.reads -= 1;
        arrived(messages.took(answer.data));
      };
    } else if (message.type === 'writer') {
      worker.writer = message.port;
      worker.writer.onmessage = event => {
        const made = messages.took(event.data);
        if (made.run !== state.run) return;
        messages.post(self, {type: 'blob', blob: made.blob});
        handedBack(made.block, made.run);
      };
    } else if (message.type === 'written') {
      handedBack(message.block, message.run);
    } else if (worker.ready) {
      handle(message);
    } else {
      worker.waiting.push(message);
    }
  };
})();
