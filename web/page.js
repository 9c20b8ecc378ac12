// The page's side: finds the set among the picked files, draws a tile per
// piece from the states the pass reports, shows the program's messages and
// offers the recreated file for saving, or streams it to a file the user
// chose where the browser lets a page write one; and cuts a file into pieces,
// each offered for saving on its own tile.
'use strict';

const $ = id => document.getElementById(id);

const picked = new Map();  // name -> File, every file the user gave
const doubles = new Map(); // name -> another file given under a picked name, until the user chooses

// The set found among the picked files, as findSet last left it.
const found = {
  set: null,            // {base, pieces: Map number -> File, recovery: [File]}
  numbers: new Map(),   // name -> its piece number, or below 0 why it is none
  bases: new Map(),     // name -> the name without its piece number
  shownDoubles: '',     // the names in doubles when the set was last found
  listing: false,       // the worker is still to say which picked files are pieces
};

// A Check or a Recreate and what it leaves, until clearRun starts afresh.
function freshRun() {
  return {
    reports: new Map(),  // number -> the pass's latest {state, header, last} for it
    lastNumber: null,    // number of the piece marked last, once the pass met it
    again: null,         // what to run again when a missing piece is added
    handle: null,        // the file the user chose to save into for that run
    output: null,        // the run's recreated file, see beginOutput
    downloadUrl: null,
    progress: null,      // how far a run is, see start
  };
}
let run = freshRun();

// The program's worker and its helpers, which startWorker replaces, and what
// the page waits for of them.
const program = {
  worker: null,
  helpers: [],
  started: 0,      // the workers so far, each lock named with its count
  facts: null,     // the program's word on pieces, see meldry_web_facts
  running: null,   // 'check', 'restore' or 'split' while a program runs
  given: null,     // the Files the worker holds
  peeked: null,    // resolves the pending look at piece 0's header
  verified: null,  // resolves the pending read back of a recreated file
};

// What waits to be drawn, and the question that holds everything behind it.
const view = {
  log: '',              // the program's text still to be shown
  drawPending: false,   // a frame is asked for
  asking: null,         // what to do once the user lets the unsaved file go
};

// A page opened from the disk may load scripts but not start a worker from a
// file, so the workers are made from the source text of meldry_worker.js,
// reader.js and writer.js, each after that of messages.js: the tests set
// meldryCheckMessages before the page loads, and every side then checks the
// messages it posts and takes against the table. A run is stopped by ending
// its worker and the worker's readers and writer; new ones take the picked
// files over. Four readers take the stretches of the pieces, as fewer cannot
// keep up with the program: two read a set of 64 floppies in 0.22-0.3 s,
// four in 0.10-0.13 s.
const checkingMessages = !!window.meldryCheckMessages;
const messages = meldryMessages('page', checkingMessages);
function scriptUrl(body, side) {
  const table = meldryMessages.toString() + "\nconst messages = meldryMessages('" + side +
      "', " + checkingMessages + ", why => postMessage({type: 'misfit', text: why}));\n";
  return URL.createObjectURL(
      new Blob([table + '(' + body.toString() + ')();'], {type: 'text/javascript'}));
}
const workerUrl = scriptUrl(meldryWorker, 'worker');
const readerUrl = scriptUrl(meldryReader, 'reader');
const helperUrls = [['reader', readerUrl], ['reader', readerUrl], ['reader', readerUrl],
                    ['reader', readerUrl], ['writer', scriptUrl(meldryWriter, 'writer')]];

// Each worker holds a lock of its own for its whole life, so the page hears
// when it ends without a word, as a worker the browser closes does.
function startWorker() {
  if (program.worker) program.worker.terminate();
  program.helpers.forEach(helper => helper.terminate());
  const current = program.worker = new Worker(workerUrl);
  current.onerror = event => {
    event.preventDefault();
    died(current, event.message || 'an error in the program');
  };
  program.helpers = helperUrls.map(([type, url]) => {
    const helper = new Worker(url);
    const channel = new MessageChannel();
    helper.onmessage = event => receive(event.data);  // only misfits, in the tests
    messages.post(helper, {type: 'start', port: channel.port2}, [channel.port2]);
    messages.post(program.worker, {type, port: channel.port1}, [channel.port1]);
    return helper;
  });
  program.worker.onmessage = event => { if (event.target === program.worker) receive(event.data); };
  program.given = null;
  giveSet();
  if (navigator.locks) {
    current.lockName = 'meldry-worker-' + performance.timeOrigin + '-' + Math.random() + '-' +
        ++program.started;
    messages.post(current, {type: 'lock', name: current.lockName});
  }
}

// A worker that died (an error, no memory left, closed by the browser) ends
// its run with a verdict that says so; a fresh one takes the picked files.
function died(from, why) {
  if (from !== program.worker) return;  // one the page ended itself
  const what = program.running;
  program.running = null;
  run.progress = null;
  startWorker();
  if (program.peeked) program.peeked(null);
  if (program.verified) program.verified(null);
  program.peeked = program.verified = null;
  if (what === 'split') {
    splitting.cut = [];
    $('split-verdict').textContent = 'The splitter stopped before the end (' + why + '): ' +
        'nothing was saved. Press Split to try again.';
    $('split-verdict').className = 'bad';
  } else if (what) {
    for (const [n, r] of run.reports) if (r.state === 'opened') run.reports.delete(n);
    releaseOutput();
    $('download').hidden = true;
    run.again = null;
    const text = 'The program stopped before the end (' + why + '): nothing was ' +
        (what === 'check' ? 'checked. Press Check' : 'recreated. Press Recreate') +
        ' to try again.';
    setVerdict(text, 'bad');
    announce(text);
  }
  draw();
  if (what && what !== 'split') $(what === 'check' ? 'check' : 'restore').focus();
}

// The file to cut into pieces and what the last split of it left; each
// split starts afresh.
function freshSplit(file) {
  return {
    file,
    cut: [],      // {name, blobs, size, finished} of each file the split wrote
    said: '',     // what the split printed, for its plan
    urls: [],
    offered: [],  // {name, blob, link, tile} of each file offered for saving
  };
}
let splitting = freshSplit(null);

const labels = {
  absent: 'Not added',
  pending: 'Not checked yet',
  opened: 'Reading…',
  checked: 'Checked',
  checksum_failed: 'Checksum failed',
  missing: 'Missing',
  wrong_number: 'Wrong number',
  other_version: 'Other version',
  other_set: 'Another set',
  incompatible: 'Incompatible version',
  not_a_piece: 'Not a piece',
  unsafe_name: 'Unsafe stored name',
  incorrect_length: 'Incorrect length',
  read_failed: 'Could not be read',
  beyond: 'After the last piece',
  two_files: 'Two files: choose one',
  rebuilt: 'Rebuilt from recovery data',
};

function pieceName(n) { return found.set.base + n; }
function shownPiece(n) { return shownName(pieceName(n)); }
function versionText(v) { return Math.floor(v / 10) + '.' + (v % 10); }
function bytesText(n) { return n.toLocaleString('en') + ' bytes'; }

// A size in the unit that suits it, with the exact bytes beside.
function sizeText(n) {
  const units = ['KiB', 'MiB', 'GiB'];
  let unit = -1, value = n;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    ++unit;
  }
  return unit < 0 ? bytesText(n) : value.toFixed(1) + ' ' + units[unit] + ' (' + bytesText(n) + ')';
}
function shortSize(n) { return sizeText(n).replace(/ \(.*\)$/, ''); }

// A name as the program decoded it, with every character that shows nothing
// or turns the text around (controls, format and bidirectional marks, spaces
// other than the plain one, fillers, variation selectors) written as <U+XXXX>,
// so a name cannot pose as another.
function shownName(name) {
  return name.replace(
      /[\p{Cc}\p{Cf}\p{Z}\u034f\u115f\u1160\u17b4\u17b5\u3164\ufe00-\ufe0f\uffa0]/gu,
      c => c === ' ' ? c :
          '<U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + '>');
}

// What each bit of the MS-DOS attribute word says, from bit 0 up.
const attributeWords = ['read-only', 'hidden', 'system', 'volume label', 'directory', 'archive',
                        'bit 6', 'bit 7'];

function attributesText(a) {
  const set = attributeWords.filter((word, bit) => a & (1 << bit));
  return set.length ? set.join(', ') : 'none';
}

function two(n) { return String(n).padStart(2, '0'); }

function paragraphs(element, lines) {
  element.replaceChildren(...lines.map(text => {
    const p = document.createElement('p');
    p.textContent = text;
    return p;
  }));
}

// --- Finding the set -------------------------------------------------------

// Files given while a run goes are refused; files that would discard a
// recreated file not yet saved wait until the user says so.
function addFiles(list) {
  const files = Array.from(list);
  if (!files.length) return;
  if (view.asking) {
    $('ask-note').textContent = 'Answer this first, then add the files again.';
    return;
  }
  if (program.running) {
    notice('A run is going: the files were not added. Wait for it to end, or Cancel it, ' +
           'then add them again.');
    return;
  }
  unlessUnsaved('Adding files', async () => {
    found.listing = true;
    draw();
    for (const file of files) {
      const first = picked.get(file.name);
      if (!first || first === file) {
        picked.set(file.name, file);
      } else if (!await sameBytes(first, file)) {
        doubles.set(file.name, file);
      }
    }
    listPieces();
  });
}

// Two files are one piece only when every byte is the same: two cuts of
// files with one name and date differ in their data alone, and each piece's
// checksum holds for either.
async function sameBytes(a, b) {
  if (a.size !== b.size) return false;
  const step = 4 << 20;
  try {
    for (let at = 0; at < a.size; at += step) {
      const [x, y] = (await Promise.all([a.slice(at, at + step).arrayBuffer(),
                                         b.slice(at, at + step).arrayBuffer()]))
          .map(bytes => new Uint8Array(bytes));
      if (x.length !== y.length) return false;
      for (let i = 0; i < x.length; ++i) if (x[i] !== y[i]) return false;
    }
  } catch (e) {
    return false;  // one cannot be read: not known to be the same
  }
  return true;
}

// The user's answer to two files under one name: the one given first, or the later.
function chooseDouble(name, later) {
  if (program.running) return;
  if (later) picked.set(name, doubles.get(name));
  doubles.delete(name);
  listPieces();
}

// Pieces given twice, as different files, whose choice the user still owes.
function undecided() {
  if (!found.set) return [];
  return Array.from(found.set.pieces.keys()).filter(n => doubles.has(pieceName(n)));
}

function removeFile(name) {
  if (program.running) return;
  unlessUnsaved('Removing ' + name, () => {
    picked.delete(name);
    doubles.delete(name);
    listPieces();
  });
}

// Until the worker answers, the set on show is not the picked one: no run
// starts from it. The worker is asked about the names alone: a File costs
// the page a quarter of a millisecond to post, so of a drop of thousands
// only the set's pieces go to the worker (see giveSet).
function listPieces() {
  found.listing = true;
  draw();
  messages.post(program.worker, {type: 'names', names: Array.from(picked.keys())});
}

// The files of the set on show: its pieces, then its recovery files.
function setFiles() {
  return found.set ? [...found.set.pieces.values(), ...found.set.recovery] : [];
}

// The worker holds the files of the set on show, the only ones a run opens.
function giveSet() {
  const files = setFiles();
  const given = program.given;
  if (given && given.length === files.length && given.every((file, i) => file === files[i])) {
    return;
  }
  program.given = files;
  messages.post(program.worker, {type: 'pieces', files});
}

function notice(text) {
  $('notice').textContent = text;
  $('notice').hidden = !text;
  if (text) announce(text);
}

// Runs `then` at once, or, while a recreated file waits unsaved, after the
// user agreed to let it go. The question is modal: until it is answered
// nothing behind it acts, so the answer does what was asked and nothing else.
function unlessUnsaved(what, then) {
  if (view.asking) return;
  if (!run.output || !run.output.finished || run.output.saved || run.output.stream) return then();
  view.asking = then;
  $('ask-text').textContent =
      what + ' lets go of ' + shownName(run.output.name) + ', recreated but not saved.';
  $('ask-note').textContent = '';
  $('ask').showModal();
  $('ask-keep').focus();
}

const shownAside = 100;
function leftAsideReason(n) {
  return n === -1 ? 'its name does not end in a piece number' :
      n === -2 ? 'its number has a leading zero, which the number of a piece never has' :
      'a set has at most ' + program.facts.max_pieces + ' pieces, numbered 0 to ' +
          (program.facts.max_pieces - 1);
}

// Takes the set among the names the worker sorted: the picked pieces grouped
// by their base, the best group the set, with the recovery files of its base;
// the program itself decided which names are pieces and which are recovery
// files of which set.
function findSet(reply) {
  found.listing = false;
  const before = found.set;
  found.set = bestSet(groupPieces(reply));
  const doubled = Array.from(doubles.keys()).join('/');
  const changed = doubled !== found.shownDoubles || !sameSet(found.set, before);
  found.shownDoubles = doubled;
  giveSet();
  showAside();
  goOn(before, changed);
}

// Each base's pieces among the picked files, number -> File, and its
// recovery files; found.numbers and found.bases keep what the worker said of
// each picked name.
function groupPieces(reply) {
  found.numbers = new Map();
  found.bases = new Map();
  const groups = {pieces: new Map(), recovery: new Map()};
  reply.names.forEach((name, i) => {
    const file = picked.get(name);
    if (!file) return;  // removed since it was asked about
    const n = reply.numbers[i];
    found.numbers.set(name, n);
    found.bases.set(name, reply.bases[i]);
    const base = reply.bases[i];
    if (n === program.facts.recovery_file) {
      groups.recovery.set(base, [...groups.recovery.get(base) || [], file]);
    }
    if (n < 0) return;
    if (!groups.pieces.has(base)) groups.pieces.set(base, new Map());
    groups.pieces.get(base).set(n, file);
  });
  return groups;
}

// The group with piece 0 and the most pieces, the first base in order among
// equals, with the recovery files of its base; null when there is none.
function bestSet(groups) {
  const ranked = Array.from(groups.pieces.entries()).sort(([baseA, a], [baseB, b]) =>
      (b.has(0) - a.has(0)) || (b.size - a.size) || baseA.localeCompare(baseB));
  if (!ranked.length) return null;
  const [base, pieces] = ranked[0];
  return {base, pieces, recovery: groups.recovery.get(base) || []};
}

// Whether two sets, either maybe null, are one: the same base, the same File
// for every number and the same recovery files.
function sameSet(a, b) {
  return !!a && !!b && a.base === b.base && a.pieces.size === b.pieces.size &&
      Array.from(a.pieces).every(([n, file]) => b.pieces.get(n) === file) &&
      a.recovery.length === b.recovery.length &&
      a.recovery.every((file, i) => b.recovery[i] === file);
}

// Says of every picked file outside the set why it is left aside.
function showAside() {
  const inSet = new Set(setFiles());
  const aside = Array.from(picked.values()).filter(file => !inSet.has(file));
  $('ignored').hidden = !aside.length;
  // A folder of thousands of files is said in a hundred lines and a count.
  const lines = aside.slice(0, shownAside).map(file => {
    const n = found.numbers.get(file.name);
    const base = shownName(found.bases.get(file.name) || '');
    return shownName(file.name) + ': ' +
        (n >= 0 ? 'belongs to the set of ' + base + '…, not this one' :
         n === program.facts.recovery_file ?
             'recovery data for the set of ' + base + '…, not this one' :
             leftAsideReason(n));
  });
  if (aside.length > shownAside) {
    lines.push('… and ' + (aside.length - shownAside).toLocaleString('en') + ' more files.');
  }
  $('ignored-list').replaceChildren(...lines.map(text => {
    const li = document.createElement('li');
    li.textContent = text;
    return li;
  }));
}

// A run that stopped at a missing piece goes on once that piece is there, or
// once recovery files come to the same pieces, which may rebuild it; any
// other change of the set (from `before`) makes the last verdict and file
// stale.
function goOn(before, changed) {
  const wanted = missingNumber();
  if (run.again && wanted !== null && found.set && before && found.set.base === before.base &&
      !undecided().length && (found.set.pieces.has(wanted) || gainsRecovery(before, found.set))) {
    restart();
    return;
  }
  if (changed) {
    const hadResult = !!(run.reports.size || run.output || $('verdict').textContent);
    clearRun();
    if (hadResult && found.set) setVerdict('The pieces changed: Check or Recreate again.', 'wait');
  }
  explain();
  draw();
}

// Whether `now` holds the pieces of `before` and its recovery files, and more
// of these.
function gainsRecovery(before, now) {
  return now.recovery.length > before.recovery.length &&
      sameSet(before, {...now, recovery: now.recovery.filter(f => before.recovery.includes(f))});
}

function missingNumber() {
  for (const [n, report] of run.reports) if (report.state === 'missing') return n;
  return null;
}

// --- Running ---------------------------------------------------------------

function releaseOutput() {
  const output = run.output;
  if (output && output.stream && !output.closed) output.stream.abort().catch(() => {});
  run.output = null;
  if (run.downloadUrl) URL.revokeObjectURL(run.downloadUrl);
  run.downloadUrl = null;
}

function clearRun() {
  releaseOutput();
  run = freshRun();
  $('download').hidden = true;
  $('explain').hidden = true;
  $('progress').hidden = true;
  setVerdict('', '');
}

// The live region says the verdict too, once, whenever it is not the one
// a run already announced.
function setVerdict(text, kind) {
  $('verdict').textContent = text;
  $('verdict').className = kind;
  announce(text);
}

function announce(text) { $('announce').textContent = text; }

// A Recreate writes straight into a file the user chooses where the browser
// can; the choice is asked for before the run, named after piece 0's header.
async function chooseTarget() {
  if (!window.showSaveFilePicker) return null;
  const header = await new Promise(resolve => {
    program.peeked = resolve;
    messages.post(program.worker, {type: 'peek', pieceName: 'in/' + pieceName(0)});
  });
  // Without a readable piece 0 the run stops at once: nothing to ask for.
  if (!header) return null;
  // The name is suggested whatever its letters; a browser that will not
  // take it as it is asks without one.
  try {
    const handle = await window.showSaveFilePicker({suggestedName: header.name})
        .catch(e => e.name === 'TypeError' ? window.showSaveFilePicker({}) : Promise.reject(e));
    return {handle, stream: await handle.createWritable()};
  } catch (e) {
    return e.name === 'AbortError' ? 'cancelled' : null;  // no picker: the Blob path
  }
}

function request(what) {
  unlessUnsaved(what === 'check' ? 'Checking again' : 'Recreating again', async () => {
    if (what === 'restore') {
      const target = await chooseTarget();
      if (target === 'cancelled') {
        setVerdict('Nothing was recreated: no place to save the file was chosen.', 'wait');
        return;
      }
      start(what, target);
    } else {
      start(what, null);
    }
  });
}

function start(what, target) {
  clearRun();
  run.again = what;
  run.handle = target && target.handle;
  program.running = what;
  notice('');
  $('log').textContent = '';
  view.log = '';
  setVerdict(what === 'check' ? 'Checking…' : 'Recreating…', '');
  announce(what === 'check' ? 'Checking…' : 'Recreating…');
  run.output = target;
  // Bytes of the pieces done and of the one being read; the latest note on
  // that piece, shown until the next.
  run.progress = {started: performance.now(), done: 0, inPiece: 0, shown: null};
  draw();
  messages.post(program.worker, {type: 'run', restore: what === 'restore', stream: !!target,
                         pieceName: 'in/' + pieceName(0), crash: window.meldryTestCrash || null});
}

// The run that stopped at a missing piece goes on into the file the user
// chose for it, written afresh: what the stopped run wrote there was let go.
async function restart() {
  const what = run.again, handle = run.handle;
  let target = null;
  if (what === 'restore' && handle) {
    program.running = what;  // nothing else starts meanwhile
    try {
      target = {handle, stream: await handle.createWritable()};
    } catch (e) {
      program.running = null;
      setVerdict('The file you chose cannot be written again: press Recreate to choose ' +
                 'another place.', 'bad');
      draw();
      return;
    }
  }
  start(what, target);
}

function cancel() {
  if (!program.running) return;
  const what = program.running;
  program.running = null;
  startWorker();
  if (what === 'split') {
    splitting.cut = [];
    $('split-verdict').textContent = 'Split cancelled: nothing was saved.';
    $('split-verdict').className = '';
    draw();
    $('split-verdict').focus();
    return;
  }
  for (const [n, r] of run.reports) if (r.state === 'opened') run.reports.delete(n);
  releaseOutput();
  run.again = null;
  run.progress = null;
  const text = what === 'check' ? 'Check cancelled.' : 'Recreate cancelled: nothing was saved.';
  setVerdict(text, 'wait');
  draw();
  $('verdict').focus();  // the Cancel button is gone
}

// The recreated file: {name, blobs, size, finished, damaged, saved, digest}
// on the Blob path, with the Blob made of them once it is read back; with
// {handle, stream, writes} instead of blobs when it streams to disk.
function beginOutput(name) {
  const stream = run.output && run.output.stream, handle = run.output && run.output.handle;
  run.output = {name, blobs: [], size: 0, finished: false, saved: false, stream, handle,
                digest: null, writes: Promise.resolve(), failed: false, closed: false};
}

// Each batch comes as a Blob of its own, which the browser may keep on its
// disk, so the page holds no copy of the file's bytes; or, when streaming, as
// the bytes, handed back once written. Until then the worker waits with more,
// so a slow disk holds up the run rather than filling the memory.
function takeBlock(m) {
  if (!run.output.stream) {
    run.output.size += m.blob.size;
    run.output.blobs.push(m.blob);
    return;
  }
  // The stream queues writes in order; waiting for each would leave the disk
  // idle between them.
  const current = run.output;
  const from = program.worker;
  current.size += m.block.length;
  current.writes = current.stream.write(m.block).catch(() => {
    current.failed = true;
  }).then(() => messages.post(from, {type: 'written', block: m.block, run: m.run},
                              [m.block.buffer]));
}


// The console's lines about how to call it or ask it for help, and the
// directory the worker names the pieces under, mean nothing on the page;
// the names in the rest are shown with invisible characters spelled out.
// Nor does the worker's output directory, which holds nothing it can read
// again: a rebuild too large for memory is said in the page's words.
function pageText(text) {
  return text.replace(/Usage is:[^\n]*\n\n?|Enter meldry -h[^\n]*\n/g, '')
      .replace(/^(Unable to rebuild: the rebuilt files) cannot be kept aside in out\/\.$/gm,
               '$1 are more than the page can hold in its memory.')
      .replace(/\bin\//g, '').split('\n').map(shownName).join('\n');
}

// quarn's lines that name its options, said with the page's own controls;
// and the worker's directory for the pieces, which means nothing here.
function splitText(text) {
  return pageText(text).replace(/\bout\//g, '')
      .replace(/^Give the name to store with -n, for example -n (.*)\.$/gm,
               'Type the name to store in the Stored name field, for example $1.')
      .replace(/^(The smallest piece size that works is \d+ bytes): give -s \d+ or more\.$/gm,
               (line, lead) => lead + ': ' + (splitFormats.largest ?
                   'no disk format holds pieces that large, so this file cannot be cut ' +
                       'into one set here.' :
                   'choose a larger disk format in the Disk format menu.'));
}

// What the worker says: what the pass reports and writes during a run go on
// below; the rest answers the page or ends a call or the worker.
function receive(m) {
  const type = messages.took(m).type;
  if (type === 'log' || type === 'piece' || type === 'progress') return reported(m);
  if (['output', 'block', 'blob', 'digest', 'finished'].includes(type)) {
    return program.running === 'split' ? cutWritten(m) : recreateWritten(m);
  }
  switch (type) {
    case 'facts':
      program.facts = m.facts;
      break;
    case 'numbers':
      findSet(m);
      break;
    case 'header':
      if (program.peeked) program.peeked(m.header);
      program.peeked = null;
      break;
    case 'verified':
      if (program.verified) program.verified(m.digest);
      program.verified = null;
      break;
    case 'alive': {
      const from = program.worker;
      navigator.locks.request(from.lockName, () => died(from, 'the browser closed it'));
      break;
    }
    case 'failed':
      died(program.worker, m.text);
      break;
    case 'done':
      if (program.running === 'split') finishSplit(m.status); else finish(m.status);
      break;
    case 'misfit':
      messages.misfits.push(m.text);
      break;
  }
}

// The program's text, a piece's state, how far into a piece the pass is:
// each changes what is drawn at the next frame.
function reported(m) {
  if (m.type === 'log') {
    if (program.running === 'split') splitting.said += m.text;
    view.log += program.running === 'split' ? splitText(m.text) : pageText(m.text);
  } else if (m.type === 'piece') {
    run.reports.set(m.number, m);
    if (m.last) run.lastNumber = m.number;
    if (run.progress && m.state !== 'opened' && found.set.pieces.has(m.number)) {
      run.progress.done += found.set.pieces.get(m.number).size;
      run.progress.inPiece = 0;
    }
  } else if (run.progress) {
    run.progress.inPiece = m.offset;
    run.progress.shown = m;
  }
  scheduleDraw();
}

// Each file the splitter writes, gathered for finishSplit; a split never
// streams, and its digests are not read back.
function cutWritten(m) {
  if (m.type === 'output') {
    splitting.cut.push({name: m.name, blobs: [], size: 0, finished: false});
    return;
  }
  const into = splitting.cut[splitting.cut.length - 1];
  if (m.type === 'blob') {
    into.blobs.push(m.blob);
    into.size += m.blob.size;
  } else if (m.type === 'finished') {
    into.finished = true;
  }
}

// The recreated file, see beginOutput.
function recreateWritten(m) {
  if (m.type === 'output') {
    beginOutput(m.name);
  } else if (m.type === 'block' || m.type === 'blob') {
    takeBlock(m);
  } else if (m.type === 'digest') {
    if (run.output) run.output.digest = m.digest;
  } else {
    run.output.finished = true;
  }
}

async function finish(status) {
  const what = program.running;
  if (what === 'restore' && run.output && run.output.finished) {
    const current = run.output;
    setVerdict('Reading ' + shownName(current.name) + ' back…', '');
    const fault = await readBack(current);
    // Cancelled, or the worker died.
    if (program.running !== what || run.output !== current) return;
    if (fault) {
      program.running = null;
      run.progress = null;
      run.again = null;
      releaseOutput();
      setVerdict(fault, 'bad');
      explain();
      draw();
      announce(fault);
      $('restore').focus();
      return;
    }
  }
  program.running = null;
  run.progress = null;
  let text, kind = status === 0 ? 'good' : 'bad';
  const damaged = status !== 0 && run.output && run.output.finished;
  const rebuilt = rebuiltPieces();
  if (what === 'check') {
    text = status === 0 ? 'Check passed: every piece is sound.' :
        rebuilt ? 'Check failed: ' + rebuilt.which + ' ' + rebuilt.are +
            ' missing or damaged here, but the recovery data can rebuild ' + rebuilt.them +
            ': Recreate gives the whole file.' :
        'Check failed.';
  } else if (run.output && run.output.finished) {
    run.output.damaged = damaged;
    if (damaged) kind = 'warn';
    const shown = shownName(run.output.name);
    text = status === 0 ?
        'Recreated ' + shown +
            (rebuilt ? ', with ' + rebuilt.which + ' rebuilt from the recovery data.' : '.') :
        'Recreated ' + shown + ', but a piece failed its checksum: the file is damaged.';
  } else {
    text = 'The file could not be recreated.';
    releaseOutput();  // what was written before the run stopped is of no use
  }
  setVerdict(text, kind);
  if (missingNumber() === null) run.again = null;
  explain();
  draw();
  announce(text + ' ' + pieceSummary());
  if (run.output && run.output.finished) await offer();
  const result = $('download').hidden ? $('verdict') : $('download');
  const box = result.getBoundingClientRect();
  if (box.top < 0 || box.bottom > window.innerHeight) result.scrollIntoView({block: 'nearest'});
  // The button pressed is disabled during the run, and focus would fall to
  // the page itself: it goes to what the run offers, or to its verdict.
  ($('download').hidden || $('save').hidden ? $('verdict') : $('save')).focus();
}

// The pieces the recovery data gave back, in words, when the pass read every
// piece to the last and found all the others sound; else null.
function rebuiltPieces() {
  const numbers = [];
  for (const [n, r] of run.reports) {
    if (r.state === 'rebuilt') numbers.push(n);
    else if (r.state !== 'checked') return null;
  }
  if (!numbers.length || run.lastNumber === null) {
    return null;
  }
  const one = numbers.length === 1;
  return {which: (one ? 'piece ' : 'pieces ') + ranges(numbers.sort((a, b) => a - b)),
          are: one ? 'is' : 'are', them: one ? 'it' : 'them'};
}

// The state of every piece the run reached, once, for the live region.
function pieceSummary() {
  const byState = new Map();
  for (const n of Array.from(run.reports.keys()).sort((a, b) => a - b)) {
    const label = labels[tileState(n)];
    if (!byState.has(label)) byState.set(label, []);
    byState.get(label).push(n);
  }
  return Array.from(byState, ([label, ns]) =>
      (ns.length === 1 ? 'Piece ' : 'Pieces ') + ranges(ns) + ': ' + label.toLowerCase() +
      '.').join(' ');
}

// Ascending numbers said shortly: [0, 1, 2, 5] as "0 to 2, 5".
function ranges(ns) {
  const parts = [];
  for (let i = 0; i < ns.length;) {
    let j = i;
    while (j + 1 < ns.length && ns[j + 1] === ns[j] + 1) ++j;
    parts.push(j > i + 1 ? ns[i] + ' to ' + ns[j] : ns.slice(i, j + 1).join(', '));
    i = j + 1;
  }
  return parts.join(', ');
}

// The recreated file is offered, or said to be saved, only once the browser
// gave back as many bytes as the program wrote, with the same digest: a Blob
// the browser lost or cut short, or a file not written whole where the user
// chose, is never called recreated. Answers null when the file is sound, else
// the verdict that says what went wrong.
async function readBack(current) {
  const name = shownName(current.name);
  let file;
  if (current.stream) {
    await current.writes;
    const unwritten = name + ' could not be written where you chose: nothing was saved. ' +
        'Recreate it again, maybe to another place.';
    if (current.failed) {
      current.stream.abort().catch(() => {});
      current.closed = true;
      return unwritten;
    }
    try {
      await current.stream.close();
      current.closed = true;
      file = await current.handle.getFile();
    } catch (e) {
      current.closed = true;
      return unwritten;
    }
  } else {
    file = new Blob(current.blobs, {type: 'application/octet-stream'});
    current.blobs = [];
    current.blob = file;
  }
  const wanted = current.digest;
  const got = wanted && file.size === wanted.size && await new Promise(resolve => {
    program.verified = resolve;
    messages.post(program.worker, {type: 'verify', file});
  });
  if (got && got.a === wanted.a && got.b === wanted.b) return null;
  return current.stream ?
      name + ' was written where you chose, but what reads back from there is not what was ' +
          'written: do not use that copy. Recreate it again, maybe to another place.' :
      name + ' was recreated, but the browser could not give it back whole: nothing is ' +
          'offered for saving. Recreate it again.';
}

async function offer() {
  const damaged = run.output.damaged;
  $('download').className = 'download' + (damaged ? ' warn' : '');
  if (run.output.stream) {
    $('save-note').textContent = (damaged ? 'Saved, damaged: ' : 'Saved: ') +
        shownName(run.output.name) + ', ' + sizeText(run.output.size) +
        ', is written where you chose.';
    $('save').hidden = true;
  } else {
    const blob = run.output.blob;
    run.downloadUrl = URL.createObjectURL(blob);
    const save = $('save');
    save.hidden = false;
    save.href = run.downloadUrl;
    save.download = run.output.name;
    save.textContent = (damaged ? 'Save the damaged ' : 'Save ') + shownName(run.output.name) +
        ', ' + sizeText(blob.size);
    $('save-note').textContent = '';
  }
  $('download').hidden = false;
}

// A page never learns whether a download arrived: the note says what the
// page did, and the file stays to be saved again until the pieces change.
$('save').addEventListener('click', () => {
  if (!run.output) return;
  run.output.saved = true;
  $('save-note').textContent = 'Your browser was asked to save ' + shownName(run.output.name) +
      ' with its downloads. The page cannot see whether it arrived: if it is not there, ' +
      'press Save again.';
});

// --- Explaining ------------------------------------------------------------

// A file whose header's lengths do not add up to its size is no piece at all,
// whatever its first bytes say about a version or a number.
function notAPiece(n) {
  const r = run.reports.get(n);
  const file = found.set && found.set.pieces.get(n);
  if (!r || !r.header || !file) return false;
  if (!['incompatible', 'other_version', 'other_set', 'wrong_number'].includes(r.state)) {
    return false;
  }
  // The data follow the header, at data_start plus a bias when that is
  // further on, and the trailer follows them.
  const facts = program.facts;
  const start = Math.max(r.header.data_start + facts.data_offset_bias, facts.header_size);
  return start + r.header.data_length + facts.trailer_size !== file.size;
}

// What a piece of another set stores otherwise than piece 0, each with the
// piece's own value: the name, the date and time, the attributes. The pass
// holds to piece 0 as it first read it; when piece 0 has changed since, no
// field differs from what the page heard of it, and that is said instead.
function otherSetFields(header) {
  const first = run.reports.get(0).header;
  const when = h => h.when ? h.when[0] + '-' + two(h.when[1]) + '-' + two(h.when[2]) + ' ' +
      two(h.when[3]) + ':' + two(h.when[4]) + ':' + two(h.when[5]) : 'a date that is no real date';
  const fields = [];
  if (header.name !== first.name) fields.push('the name ' + shownName(header.name));
  if (header.date !== first.date || header.time !== first.time) fields.push(when(header));
  if (header.attributes !== first.attributes) {
    fields.push('attributes ' + attributesText(header.attributes));
  }
  return fields.length ? fields : ['other fields than piece 0 held when the run began'];
}

// Plain words beside the program's own message, for every way a run stops short.
function explain() {
  const lines = undecided().map(n => 'Two different files are named ' + shownPiece(n) +
      ': only one of them can be piece ' + n + '. Choose on its tile the one that belongs ' +
      'with the others; until then nothing is checked or recreated.');
  let waits = true;
  for (const [n, r] of run.reports) {
    const notPiece = notAPiece(n);
    if (notPiece || r.state !== 'missing') waits = false;
    const words = notPiece ? notAPieceWords : stateWords[r.state];
    if (words) lines.push(words(n, r.header));
  }
  $('explain').hidden = !lines.length;
  // A missing piece only waits for the user; everything else is a fault.
  $('explain').className = 'explain' + (waits ? ' wait' : '');
  paragraphs($('explain'), lines);
}

function notAPieceWords(n) {
  return shownPiece(n) + ' is not a piece: its first bytes are not a piece\'s header. ' +
      'It may be another file under that name; add the real ' + shownPiece(n) + '.';
}

// What explain says of piece n in each state that stops a run or spoils its
// file, from the piece's header h when it was read.
const stateWords = {
  missing: n => missingWords(n),
  unsafe_name: (n, h) => 'Refused: piece 0 says the original was called “' + shownName(h.name) +
      '”. That is not a file name that is safe everywhere: it could reach ' +
      'outside the folder the file belongs in, hold characters a name must not ' +
      '(such as ? or * on Windows), end in a dot or a space, or name a device ' +
      '(such as CON or PRN on Windows). Nothing is offered for saving.',
  incompatible: (n, h) => 'Refused: these pieces were made by a version of the splitter (' +
      versionText(h.version) + ') that this program cannot read.',
  other_version: (n, h) => 'Piece ' + n + ' was made by another version of the splitter (' +
      versionText(h.version) + ') than piece 0: the pieces come from different ' +
      'sets, or one is damaged.',
  other_set: (n, h) => 'Piece ' + n + ' belongs to another set: it stores ' +
      otherSetFields(h).join(' and ') + ', not what piece 0 stores. It comes ' +
      'from another cut of this file or from another file\'s set, so none of ' +
      'it is used. Add the right ' + shownPiece(n) + '.',
  wrong_number: (n, h) => 'The file ' + shownPiece(n) + ' holds piece ' + h.piece_number +
      ', not piece ' + n + ': it was renamed or belongs to another set. Add the right ' +
      shownPiece(n) + '.',
  incorrect_length: n => 'Piece ' + n + ' is shorter than it says, or its lengths cannot be ' +
      'right: it was cut off while being copied, or is damaged.',
  read_failed: n => 'Piece ' + n + ' could not be read: it may have been moved, changed or ' +
      'deleted since it was picked.',
  checksum_failed: n => 'Piece ' + n + ' fails its checksum: its data are not what the ' +
      'splitter wrote, so the recreated file would be damaged there.',
};

// A missing piece after the highest one picked, before any piece said it
// was the last, may not exist at all.
function missingWords(n) {
  if (n > 0 && run.lastNumber === null && !found.set.pieces.has(n) &&
      n > Math.max(...found.set.pieces.keys())) {
    return 'No piece read so far is marked as the last one. Either ' + shownPiece(n) +
        ' exists and is missing here: add it, and the run starts again by ' +
        'itself; or the last piece, ' + shownPiece(n - 1) + ', may be damaged or ' +
        'cut off, and the file cannot be recreated whole.';
  }
  return n === 0 ?
      'The first piece, ' + shownPiece(0) + ', is needed to begin. Add it (drop it ' +
          'here or choose it) and the run starts again by itself.' :
      'Piece ' + n + ' is missing: add ' + shownPiece(n) + ' (drop it here or choose ' +
          'it) and the run starts again by itself.';
}

// --- Drawing ---------------------------------------------------------------

function tileState(n) {
  if (found.set.pieces.has(n) && doubles.has(pieceName(n))) return 'two_files';
  if (notAPiece(n)) return 'not_a_piece';
  const report = run.reports.get(n);
  if (report) return report.state;
  if (run.lastNumber !== null && n > run.lastNumber) return 'beyond';
  return found.set.pieces.has(n) ? 'pending' : 'absent';
}

// Messages come faster than frames: they change the state, and the page is
// drawn once a frame, touching only the tiles whose text changed.
function scheduleDraw() {
  if (view.drawPending) return;
  view.drawPending = true;
  requestAnimationFrame(() => {
    view.drawPending = false;
    draw();
  });
}

function drawTile(li, n) {
  const state = tileState(n);
  const file = found.set.pieces.get(n);
  const report = run.reports.get(n);
  let detail = file ? sizeText(file.size) : '';
  if (state === 'missing' || state === 'absent') detail = 'Add ' + shownPiece(n);
  if (state === 'rebuilt') detail = file ? 'damaged as given' : 'not given';
  if (state === 'wrong_number') detail = 'holds piece ' + report.header.piece_number;
  if (state === 'other_version') detail = 'version ' + versionText(report.header.version);
  if (state === 'other_set') detail = otherSetFields(report.header).join(', ');
  if (state === 'two_files') {
    detail = 'first ' + fileText(file) + '; later ' + fileText(doubles.get(pieceName(n)));
  }
  const key = state + '|' + detail + '|' + pieceName(n);
  if (li.dataset.key === key) return;
  li.dataset.key = key;
  li.className = 'tile ' + state;
  li.dataset.number = n;
  li.dataset.state = state;
  if (!li.firstChild) {
    li.innerHTML = '<span class="number"></span><span class="name"></span>' +
                   '<span class="detail"></span><span class="state"></span>' +
                   '<button type="button" class="first quiet">Use the first</button>' +
                   '<button type="button" class="later quiet">Use the later</button>' +
                   '<button type="button" class="remove quiet">Remove</button>';
  }
  li.querySelector('.number').textContent = n;
  li.querySelector('.name').textContent = shownPiece(n);
  li.querySelector('.detail').textContent = detail;
  li.querySelector('.state').textContent = labels[state];
  const remove = li.querySelector('.remove');
  remove.hidden = !file;
  remove.setAttribute('aria-label', 'Remove ' + shownPiece(n));
  for (const which of ['first', 'later']) {
    const choose = li.querySelector('.' + which);
    choose.hidden = state !== 'two_files';
    choose.setAttribute('aria-label', 'Use the ' + which + ' ' + shownPiece(n));
  }
}

// A file's size and when it was last changed, to tell two of one name apart.
function fileText(file) {
  const d = new Date(file.lastModified);
  return shortSize(file.size) + ', changed ' + d.getFullYear() + '-' + two(d.getMonth() + 1) +
      '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes()) + ':' +
      two(d.getSeconds());
}

function draw() {
  $('split-run').disabled = !splitting.file || !!program.running;
  $('set').hidden = !found.set;
  $('clear').disabled = !picked.size || !!program.running;
  $('check').disabled = $('restore').disabled =
      !found.set || !!program.running || found.listing || undecided().length > 0;
  $('pick').disabled = !!program.running;
  $('cancel').hidden = !program.running;
  $('tiles').classList.toggle('busy', !!program.running);
  if (view.log) {
    $('log').append(view.log);
    view.log = '';
  }
  if (!found.set) return;

  const highest = Math.max(...found.set.pieces.keys(), ...run.reports.keys());
  const tiles = $('tiles');
  while (tiles.children.length > highest + 1) tiles.lastChild.remove();
  while (tiles.children.length < highest + 1) tiles.append(document.createElement('li'));
  for (let n = 0; n <= highest; ++n) drawTile(tiles.children[n], n);
  $('recovery').hidden = !found.set.recovery.length;
  $('recovery-files').textContent =
      found.set.recovery.map(file => shownName(file.name)).join(', ');
  drawOriginal();
  drawProgress();
}

// How far the run is: within the piece being read, over the whole set, and
// an estimate of the time left once the run has gone on for a while.
function drawProgress() {
  $('progress').hidden = !run.progress;
  if (!run.progress) return;
  const total = Array.from(found.set.pieces.values()).reduce((sum, file) => sum + file.size, 0);
  const done = Math.min(total, run.progress.done + run.progress.inPiece);
  const share = total ? done / total : 0;
  $('progress-bar').value = share;
  let text = '';
  const piece = run.progress.shown;
  if (piece) {
    text = shownName(piece.name) + ': ' + shortSize(piece.offset) + ' of ' + shortSize(piece.size) + ' (' +
        Math.floor(100 * piece.offset / piece.size) + ' %). ';
  }
  text += 'The set: ' + Math.floor(100 * share) + ' % of ' + shortSize(total) + '.';
  const elapsed = (performance.now() - run.progress.started) / 1000;
  if (elapsed > 3 && share > 0.02) {
    text += ' About ' + Math.ceil(elapsed * (1 - share) / share) + ' s left.';
  }
  $('progress-text').textContent = text;
}

// The original as the pass found it: its name from piece 0, its size summed
// over the pieces read, its date, time and attributes from the last piece read
// of this set.
function drawOriginal() {
  const read = r => ['checked', 'checksum_failed', 'rebuilt'].includes(r.state);
  let name = null, latest = null, size = 0;
  for (const [n, r] of run.reports) {
    if (!r.header || r.state === 'other_set') continue;
    if (n === 0) name = r.header.name;
    latest = r.header;
    if (read(r)) size += r.header.data_length;
  }
  $('o-name').textContent = name === null ? '—' : shownName(name);
  $('o-size').textContent = !Array.from(run.reports.values()).some(read) ? '—' :
      sizeText(size) + (run.lastNumber === null ? ' so far' : '');
  const when = latest && latest.when;
  $('o-date').textContent = !latest ? '—' : when ?
      when[0] + '-' + two(when[1]) + '-' + two(when[2]) : 'not a real date';
  $('o-time').textContent = !latest ? '—' : when ?
      two(when[3]) + ':' + two(when[4]) + ':' + two(when[5]) : 'not a real time';
  $('o-attributes').textContent = latest ? attributesText(latest.attributes) : '—';
}

// --- Input -----------------------------------------------------------------

$('pick').addEventListener('change', event => {
  addFiles(event.target.files);
  event.target.value = '';
});
const drop = $('drop');
drop.addEventListener('dragover', event => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', event => {
  event.preventDefault();
  event.stopPropagation();  // the files are the zone's: not refused again below
  drop.classList.remove('over');
  addFiles(event.dataTransfer.files);
});
// A file dropped beside the zone must not make the browser leave the page.
window.addEventListener('dragover', event => event.preventDefault());
window.addEventListener('drop', event => {
  event.preventDefault();
  if (view.asking) $('ask-note').textContent = 'Answer this first, then add the files again.';
});

$('check').addEventListener('click', () => request('check'));
$('restore').addEventListener('click', () => request('restore'));
$('cancel').addEventListener('click', cancel);
$('tiles').addEventListener('click', event => {
  const tile = event.target.closest('.tile');
  if (!tile) return;
  const name = pieceName(Number(tile.dataset.number));
  if (event.target.classList.contains('remove')) removeFile(name);
  if (event.target.classList.contains('first')) chooseDouble(name, false);
  if (event.target.classList.contains('later')) chooseDouble(name, true);
});
$('ask-discard').addEventListener('click', () => {
  $('ask').close();
  const then = view.asking;
  view.asking = null;
  releaseOutput();
  $('download').hidden = true;
  if (then) then();
  if (!program.running) $('verdict').textContent ? $('verdict').focus() : $('pick').focus();
});
$('ask-keep').addEventListener('click', () => $('ask').close());
// Escape, or the Keep button: the file stays.
$('ask').addEventListener('close', () => {
  view.asking = null;
});
$('clear').addEventListener('click', () => {
  unlessUnsaved('Starting over', () => {
    picked.clear();
    doubles.clear();
    found.set = null;
    clearRun();
    notice('');
    $('log').textContent = '';
    $('ignored').hidden = true;
    listPieces();
  });
});

startWorker();

// --- Splitting -------------------------------------------------------------

$('split-pick').addEventListener('change', event => {
  splitting.file = event.target.files[0] || null;
  const file = splitting.file;
  $('split-file').textContent = file ? file.name + ' (' + bytesText(file.size) + ')' : '';
  event.target.value = '';
  draw();
});

// What the split was asked for, for its messages.
const splitFormats = {largest: false};

$('split-run').addEventListener('click', () => {
  if (program.running || view.asking) return;
  splitting.urls.forEach(url => URL.revokeObjectURL(url));
  splitting = freshSplit(splitting.file);
  $('split-saving').hidden = true;
  $('split-save-note').textContent = '';
  const volumes = $('split-volumes');
  if (!volumes.checkValidity()) {
    $('split-verdict').textContent = 'Give a number of recovery volumes from 0 to 256.';
    $('split-verdict').className = 'bad';
    $('split-tiles').replaceChildren();
    return volumes.focus();
  }
  program.running = 'split';
  const menu = $('split-format');
  splitFormats.largest = menu.selectedIndex === menu.options.length - 1;
  $('log').textContent = '';
  $('split-verdict').textContent = 'Splitting…';
  $('split-verdict').className = '';
  $('split-tiles').replaceChildren();
  draw();
  messages.post(program.worker, {type: 'split', file: splitting.file,
                                 format: $('split-format').value,
                                 name: $('split-name').value.trim(),
                                 volumes: Number(volumes.value)});
});

// Offers every piece only once all of them are written: a set cut short is
// of no use, and the splitter has taken it back. The threads that carried
// the pieces' bytes end with the split: an idle worker seldom collects its
// garbage, and the handles it keeps of each batch's Blob would hold the
// bytes of every split made in the browser's memory until the page closes.
// The recovery files come after the pieces, and the plan the splitter
// printed says how many disks of the set may be lost.
function finishSplit(status) {
  program.running = null;
  startWorker();
  const verdict = $('split-verdict');
  const pieceCount = splitting.cut.filter(file => !isRecoveryFile(file.name)).length;
  const plan = splitting.said.match(/^.* recovery volumes?: any .* may be lost\.$/m);
  verdict.className = status === 0 ? 'good' : 'bad';
  verdict.textContent = status !== 0 ? 'The file could not be split: see the messages below.' :
      plan ? 'Cut: ' + plan[0] + ' Save each file, the recovery files too.' :
      splitting.cut.length === 1 ? 'Cut into 1 piece: save it.' :
      'Cut into ' + splitting.cut.length + ' pieces: save each one.';
  const tiles = status !== 0 ? [] : splitting.cut.map((piece, n) => {
    const blob = new Blob(piece.blobs, {type: 'application/octet-stream'});
    const url = URL.createObjectURL(blob);
    splitting.urls.push(url);
    const li = document.createElement('li');
    li.className = 'tile checked';
    li.innerHTML = '<span class="number"></span><span class="name"></span>' +
                   '<span class="detail"></span><span class="state"></span><a class="button"></a>';
    li.querySelector('.number').textContent = n < pieceCount ? n : '';
    li.querySelector('.name').textContent = shownName(piece.name);
    li.querySelector('.detail').textContent = bytesText(piece.size) +
        (n < pieceCount ? '' : ', recovery data');
    const save = li.querySelector('a');
    save.href = url;
    save.download = piece.name;
    save.textContent = 'Save ' + shownName(piece.name);
    const entry = {name: piece.name, blob, link: save, tile: li};
    save.addEventListener('click', () => markSaved(entry, 'Handed to your downloads'));
    splitting.offered.push(entry);
    return li;
  });
  splitting.cut = [];
  splitting.said = '';
  $('split-tiles').replaceChildren(...tiles);
  $('split-saving').hidden = !splitting.offered.length;
  const offered = splitting.offered;
  $('split-save-all').textContent = 'Save all ' + offered.length + ' ' + called(offered)[1] + '…';
  draw();
  (splitting.offered.length ? $('split-save-all') : verdict).focus();
}

// A recovery file's name ends in .par2, which no piece's name can.
function isRecoveryFile(name) {
  return /\.par2$/i.test(name);
}

// What the files offered are called, one and many: pieces, or files where
// recovery files are among them.
function called(files) {
  return files.some(file => isRecoveryFile(file.name)) ? ['file', 'files'] : ['piece', 'pieces'];
}

function markSaved(piece, how) {
  piece.tile.classList.add('saved');
  piece.tile.querySelector('.state').textContent = how;
}

// Every piece goes into a folder the user picks, where the browser lets a
// page write into one, and is read back there; a piece the folder already
// holds is not replaced. Elsewhere the pieces go to the downloads one after
// another, each handed over before the next, as a browser drops downloads
// asked for all at once.
async function saveAll() {
  const pieces = splitting.offered;
  const note = text => { $('split-save-note').textContent = text; };
  if (window.showDirectoryPicker) {
    let folder = null;
    try {
      folder = await window.showDirectoryPicker({mode: 'readwrite'});
    } catch (e) {
      if (e.name === 'AbortError') return note('Nothing was saved: no folder was chosen.');
    }
    if (folder) return saveInto(folder, pieces, note);
  }
  $('split-save-all').disabled = true;
  for (const [i, piece] of pieces.entries()) {
    if (pieces !== splitting.offered) return;  // another split began
    note('Handing ' + shownName(piece.name) + ' to your downloads (' + (i + 1) + ' of ' +
         pieces.length + ')…');
    piece.link.click();
    await new Promise(resolve => setTimeout(resolve, 1000));
  }
  $('split-save-all').disabled = false;
  const [one, many] = called(pieces);
  note('Each of the ' + pieces.length + ' ' + many + ' was handed to your downloads. The page ' +
       'cannot see them arrive: look there, and save again any ' + one + ' that is missing.');
}

async function saveInto(folder, pieces, note) {
  const there = [];
  for (const piece of pieces) {
    try {
      await folder.getFileHandle(piece.name);
      there.push(shownName(piece.name));
    } catch (e) {
      // not there: the piece may go in
    }
  }
  if (there.length) {
    return note('Nothing was saved: the folder ' + shownName(folder.name) + ' already holds ' +
                there.join(', ') + '. Choose another folder, or empty this one.');
  }
  for (const piece of pieces) {
    try {
      const handle = await folder.getFileHandle(piece.name, {create: true});
      const writable = await handle.createWritable();
      await writable.write(piece.blob);
      await writable.close();
      if ((await handle.getFile()).size !== piece.blob.size) throw new Error('short');
    } catch (e) {
      return note(shownName(piece.name) + ' could not be written into ' + shownName(folder.name) +
                  ': the ' + called(pieces)[1] + ' before it are saved there, this one and those ' +
                  'after it not.');
    }
    markSaved(piece, 'Saved in ' + shownName(folder.name));
  }
  note('All ' + pieces.length + ' ' + called(pieces)[1] + ' are saved in ' +
       shownName(folder.name) + '.');
}
$('split-save-all').addEventListener('click', saveAll);
