// Every message between the page, the program's worker, its readers and its
// writer, listed once: who sends it, who takes it, and the fields it carries
// beside its type. Each side posts through `post`, which in the tests also
// checks each message against this table, as does `took` on the side that
// takes it; a message the table does not describe is a misfit. A worker's
// misfits go to the page as 'misfit' messages, where the tests see them.
//
// The page loads this file as a script; each worker gets its source text put
// before its own (see page.js, scriptUrl), so all of them read one table.
// `side` is the one that calls: 'page', 'worker', 'reader' or 'writer'.
function meldryMessages(side, checking, report) {
  // A field ending in '?' may be left out.
  const table = {
    // page -> reader, writer: the port whose other end the worker holds.
    start: {from: 'page', to: 'reader writer', fields: ['port']},
    // page -> worker: the ports to the readers and the writer, sent first.
    reader: {from: 'page', to: 'worker', fields: ['port']},
    writer: {from: 'page', to: 'worker', fields: ['port']},
    // The worker holds the lock named for its whole life and says 'alive'
    // once it does, so the page learns of its end however it comes.
    lock: {from: 'page', to: 'worker', fields: ['name']},
    alive: {from: 'worker', to: 'page', fields: []},
    // What the page needs to know of pieces (see meldry_web_facts), once the
    // worker is ready.
    facts: {from: 'worker', to: 'page', fields: ['facts']},
    // Each name's piece number or why it is none (below 0, see
    // meldry_web_piece_number) and the name without its number, or for a
    // recovery file (facts.recovery_file) the base of its set.
    names: {from: 'page', to: 'worker', fields: ['names']},
    numbers: {from: 'worker', to: 'page', fields: ['names', 'numbers', 'bases']},
    // Replaces the Files the program may open, the set's pieces and recovery
    // files.
    pieces: {from: 'page', to: 'worker', fields: ['files']},
    // A look at a piece's header, before a run; none when it cannot be read.
    peek: {from: 'page', to: 'worker', fields: ['pieceName']},
    header: {from: 'worker', to: 'page', fields: ['header?']},
    // Runs the program, which ends with 'done' or 'failed'. With stream set
    // the bytes come in 'block's, else as 'blob's; crash, for the tests
    // alone, is 'abort' or 'close' to make the worker die as it first reads.
    run: {from: 'page', to: 'worker', fields: ['restore', 'stream', 'pieceName', 'crash']},
    // Cuts the file into pieces and that many recovery volumes, the picked
    // pieces kept aside meanwhile; ends as a run does.
    split: {from: 'page', to: 'worker', fields: ['file', 'format', 'name', 'volumes']},
    // Reads a file back: its digest, null when it cannot be read.
    verify: {from: 'page', to: 'worker', fields: ['file']},
    verified: {from: 'worker', to: 'page', fields: ['digest']},
    // What the host and the pass say during a run: the program's text, a
    // piece's state (with its header once read, last when it is marked the
    // last), how far into a piece the pass is, and each file written.
    log: {from: 'worker', to: 'page', fields: ['text']},
    piece: {from: 'worker', to: 'page', fields: ['number', 'state', 'last', 'header?']},
    progress: {from: 'worker', to: 'page', fields: ['name', 'offset', 'size']},
    output: {from: 'worker', to: 'page', fields: ['name']},
    // A batch of the file: a Blob the writer made, or, when streaming, the
    // bytes, which the page hands back with their run once they are on the
    // disk.
    blob: {from: 'worker', to: 'page', fields: ['blob']},
    block: {from: 'worker', to: 'page', fields: ['block', 'run']},
    written: {from: 'page', to: 'worker', fields: ['block', 'run']},
    // The digest of what was sent of a file, then the file's attributes,
    // date and time, at its end.
    digest: {from: 'worker', to: 'page', fields: ['digest']},
    finished: {from: 'worker', to: 'page', fields: ['attributes', 'date', 'time']},
    // How a call ended: its status, or how the program failed.
    done: {from: 'worker', to: 'page', fields: ['status']},
    failed: {from: 'worker', to: 'page', fields: ['text']},
    // worker -> reader: replaces the files; asks for bytes start to end of
    // file index, answered in order with them (moved, not copied), or null
    // when the file went away or changed since it was picked.
    files: {from: 'worker', to: 'reader', fields: ['files']},
    read: {from: 'worker', to: 'reader', fields: ['run', 'index', 'start', 'end']},
    stretch: {from: 'reader', to: 'worker', fields: ['run', 'index', 'start', 'bytes']},
    // worker -> writer: a batch, answered in order with a Blob of a copy of
    // it and the bytes handed back (moved) for the next batch.
    batch: {from: 'worker', to: 'writer', fields: ['block', 'run']},
    made: {from: 'writer', to: 'worker', fields: ['blob', 'block', 'run']},
    // In the tests alone: a message in the worker that did not fit.
    misfit: {from: 'worker', to: 'page', fields: ['text']},
  };

  // Why `message`, posted (or else taken) on this side, does not fit the
  // table, or null when it does.
  function misfit(message, posted) {
    const entry = table[message.type];
    if (!entry) return 'a message of no known type: ' + JSON.stringify(message.type);
    const between = posted ? entry.from : entry.to;
    if (!between.split(' ').includes(side)) {
      return "'" + message.type + "' " + (posted ? 'posted' : 'taken') + ' by the ' + side;
    }
    const given = Object.keys(message).filter(field => field !== 'type');
    const unknown = given.filter(
        field => !entry.fields.includes(field) && !entry.fields.includes(field + '?'));
    const lacking = entry.fields.filter(field => !field.endsWith('?') && !given.includes(field));
    if (!unknown.length && !lacking.length) return null;
    return "'" + message.type + "'" + (unknown.length ? ' with ' + unknown.join(', ') : '') +
        (lacking.length ? ' without ' + lacking.join(', ') : '');
  }

  // Each type seen and, unless `report` takes them, each misfit, while checking.
  const seen = new Set();
  const misfits = [];
  function check(message, posted) {
    if (!checking) return;
    seen.add(message.type);
    const why = misfit(message, posted);
    if (why) (report || (text => misfits.push(text)))(why);
  }

  return {
    table,
    seen,
    misfits,
    // Posts the message to `to` (a Worker, a MessagePort or the worker's own
    // scope), moving `transfer`.
    post(to, message, transfer) {
      check(message, true);
      to.postMessage(message, transfer || []);
    },
    // Called with each message taken; answers it.
    took(message) {
      check(message, false);
      return message;
    },
  };
}
