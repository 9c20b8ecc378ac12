// The page's side: finds the set among the picked files, draws a tile per
// piece from the states the pass reports, shows the program's messages and
// offers the recreated file for saving; and cuts a file into pieces, each
// offered for saving on its own tile.
'use strict';

// A page opened from the disk may load scripts but not start a worker from a
// file, so the worker is made from the source text of meldry_worker.js.
const worker = new Worker(URL.createObjectURL(
    new Blob(['(' + meldryWorker.toString() + ')();'], {type: 'text/javascript'})));

const $ = id => document.getElementById(id);

const picked = new Map();  // name -> File, every file the user gave
let numbers = new Map();   // name -> its piece number, or -1 when it names no piece
let set = null;            // {base, pieces: Map number -> File}
let reports = new Map();   // number -> the pass's latest {state, header, last} for it
let lastNumber = null;     // number of the piece marked last, once the pass met it
let running = null;        // 'check', 'restore' or 'split' while a program runs
let lastRun = null;        // what to run again when a missing piece is added
let output = null;         // {name, blobs, size, finished} of the run's recreated file
let downloadUrl = null;
let splitFile = null;      // the File to cut into pieces
let cut = [];              // {name, blobs, size, finished} of each piece the split wrote
let cutUrls = [];

const labels = {
  absent: 'Not added',
  pending: 'Not checked yet',
  opened: 'Reading…',
  checked: 'Checked',
  checksum_failed: 'Checksum failed',
  missing: 'Missing',
  wrong_number: 'Wrong number',
  other_version: 'Other version',
  incompatible: 'Incompatible version',
  unsafe_name: 'Unsafe stored name',
  incorrect_length: 'Incorrect length',
  read_failed: 'Could not be read',
  beyond: 'After the last piece',
};

function pieceName(n) { return set.base + n; }
function versionText(v) { return Math.floor(v / 10) + '.' + (v % 10); }
function bytesText(n) { return n.toLocaleString('en') + ' bytes'; }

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

// --- Finding the set -------------------------------------------------------

function addFiles(list) {
  for (const file of list) picked.set(file.name, file);
  worker.postMessage({type: 'pieces', files: Array.from(picked.values())});
}

// Groups the piece names by their base and takes the set with piece 0 and the
// most pieces; the program itself decided which names are pieces.
function findSet(reply) {
  numbers = new Map();
  const groups = new Map();
  Array.from(picked.values()).forEach((file, i) => {
    const n = reply.numbers[i];
    numbers.set(file.name, n);
    if (n < 0) return;
    const base = file.name.slice(0, file.name.length - String(n).length);
    if (!groups.has(base)) groups.set(base, new Map());
    groups.get(base).set(n, file);
  });
  const ranked = Array.from(groups.entries()).sort(([baseA, a], [baseB, b]) =>
      (b.has(0) - a.has(0)) || (b.size - a.size) || baseA.localeCompare(baseB));
  const before = set && set.base;
  set = ranked.length ? {base: ranked[0][0], pieces: ranked[0][1]} : null;
  if (!set || set.base !== before) clearRun();

  const inSet = new Set(set ? set.pieces.values() : []);
  const ignored = Array.from(picked.values()).filter(file => !inSet.has(file)).map(f => f.name);
  $('ignored').hidden = !ignored.length;
  $('ignored').textContent = ignored.length ?
      'Not pieces of this set, left aside: ' + ignored.join(', ') : '';
  draw();

  // A run that stopped at a missing piece goes on once that piece is there.
  const wanted = missingNumber();
  if (lastRun && wanted !== null && set && set.pieces.has(wanted) && !running) start(lastRun);
}

function missingNumber() {
  for (const [n, report] of reports) if (report.state === 'missing') return n;
  return null;
}

// --- Running ---------------------------------------------------------------

function clearRun() {
  reports = new Map();
  lastNumber = null;
  output = null;
  lastRun = null;
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  $('download').hidden = true;
  $('explain').hidden = true;
  $('verdict').textContent = '';
  $('verdict').className = '';
}

function start(what) {
  clearRun();
  lastRun = what;
  running = what;
  $('log').textContent = '';
  $('verdict').textContent = what === 'check' ? 'Checking…' : 'Recreating…';
  draw();
  worker.postMessage({type: 'run', restore: what === 'restore', pieceName: 'in/' + pieceName(0)});
}

worker.onmessage = event => {
  const m = event.data;
  switch (m.type) {
    case 'pieces':
      findSet(m);
      break;
    case 'log':
      $('log').textContent += m.text;
      break;
    case 'piece':
      reports.set(m.number, m);
      if (m.last) lastNumber = m.number;
      draw();
      break;
    case 'output':
      if (running === 'split') {
        cut.push({name: m.name, blobs: [], size: 0, finished: false});
      } else {
        output = {name: m.name, blobs: [], size: 0, finished: false};
      }
      break;
    case 'block': {
      // Each block becomes a Blob of its own, which the browser may keep on
      // its disk, so the page holds no second copy of the file.
      const into = running === 'split' ? cut[cut.length - 1] : output;
      into.blobs.push(new Blob([m.block]));
      into.size += m.block.length;
      break;
    }
    case 'finished':
      (running === 'split' ? cut[cut.length - 1] : output).finished = true;
      break;
    case 'done':
      if (running === 'split') finishSplit(m.status); else finish(m.status);
      break;
  }
};

function finish(status) {
  const what = running;
  running = null;
  const verdict = $('verdict');
  if (what === 'check') {
    verdict.textContent = status === 0 ? 'Check passed: every piece is sound.' : 'Check failed.';
  } else if (output && output.finished) {
    const shown = shownName(output.name);
    verdict.textContent = status === 0 ? 'Recreated ' + shown + '.' :
        'Recreated ' + shown + ', but a piece failed its checksum: the file is damaged.';
    offer();
  } else {
    verdict.textContent = 'The file could not be recreated.';
    output = null;  // what was written before the run stopped is of no use
  }
  verdict.className = status === 0 ? 'good' : 'bad';
  if (missingNumber() === null) lastRun = null;
  explain();
  draw();
}

function offer() {
  const blob = new Blob(output.blobs, {type: 'application/octet-stream'});
  output.blobs = [];
  downloadUrl = URL.createObjectURL(blob);
  const save = $('save');
  save.href = downloadUrl;
  save.download = output.name;
  save.textContent = 'Save ' + shownName(output.name) + ' (' + bytesText(blob.size) + ')';
  $('download').hidden = false;
}

// --- Explaining ------------------------------------------------------------

// Plain words beside the program's own message, for every way a run stops short.
function explain() {
  const lines = [];
  for (const [n, r] of reports) {
    const h = r.header;
    switch (r.state) {
      case 'missing':
        lines.push(n === 0 ?
            'The first piece, ' + pieceName(0) + ', is needed to begin. Add it (drop it here ' +
                'or choose it) and the run starts again by itself.' :
            'Piece ' + n + ' is missing: add ' + pieceName(n) + ' (drop it here or choose it) ' +
                'and the run starts again by itself.');
        break;
      case 'unsafe_name':
        lines.push('Refused: piece 0 says the original was called “' + shownName(h.name) +
                   '”. That is not a file name that is safe everywhere: it could reach ' +
                   'outside the folder the file belongs in, hold characters a name must not ' +
                   '(such as ? or * on Windows), end in a dot or a space, or name a device ' +
                   '(such as CON or PRN on Windows). Nothing is offered for saving.');
        break;
      case 'incompatible':
        lines.push('Refused: these pieces were made by a version of the splitter (' +
                   versionText(h.version) + ') that this program cannot read.');
        break;
      case 'other_version':
        lines.push('Piece ' + n + ' was made by another version of the splitter (' +
                   versionText(h.version) + ') than piece 0: the pieces come from different ' +
                   'sets, or one is damaged.');
        break;
      case 'wrong_number':
        lines.push('The file ' + pieceName(n) + ' holds piece ' + h.piece_number + ', not piece ' +
                   n + ': it was renamed or belongs to another set. Add the right ' +
                   pieceName(n) + '.');
        break;
      case 'incorrect_length':
        lines.push('Piece ' + n + ' is shorter than it says, or its lengths cannot be right: ' +
                   'it was cut off while being copied, or is damaged.');
        break;
      case 'read_failed':
        lines.push('Piece ' + n + ' could not be read: it may have been moved, changed or ' +
                   'deleted since it was picked.');
        break;
      case 'checksum_failed':
        lines.push('Piece ' + n + ' fails its checksum: its data are not what the splitter ' +
                   'wrote, so the recreated file would be damaged there.');
        break;
    }
  }
  $('explain').hidden = !lines.length;
  // A missing piece only waits for the user; everything else is a fault.
  const waits = lines.length === 1 && missingNumber() !== null;
  $('explain').className = 'explain' + (waits ? ' wait' : '');
  $('explain').replaceChildren(...lines.map(text => {
    const p = document.createElement('p');
    p.textContent = text;
    return p;
  }));
}

// --- Drawing ---------------------------------------------------------------

function tileState(n) {
  const report = reports.get(n);
  if (report) return report.state;
  if (lastNumber !== null && n > lastNumber) return 'beyond';
  return set.pieces.has(n) ? 'pending' : 'absent';
}

function draw() {
  $('split-run').disabled = !splitFile || !!running;
  $('set').hidden = !set;
  $('clear').disabled = !picked.size || !!running;
  $('check').disabled = $('restore').disabled = !set || !!running;
  if (!set) return;

  let highest = Math.max(...set.pieces.keys(), ...reports.keys());
  const tiles = [];
  for (let n = 0; n <= highest; ++n) {
    const state = tileState(n);
    const file = set.pieces.get(n);
    const li = document.createElement('li');
    li.className = 'tile ' + state;
    li.dataset.number = n;
    li.dataset.state = state;
    const report = reports.get(n);
    let detail = file ? bytesText(file.size) : '';
    if (state === 'missing' || state === 'absent') detail = 'Add ' + pieceName(n);
    if (state === 'wrong_number') detail = 'holds piece ' + report.header.piece_number;
    if (state === 'other_version') detail = 'version ' + versionText(report.header.version);
    li.innerHTML = '<span class="number"></span><span class="name"></span>' +
                   '<span class="detail"></span><span class="state"></span>';
    li.querySelector('.number').textContent = n;
    li.querySelector('.name').textContent = pieceName(n);
    li.querySelector('.detail').textContent = detail;
    li.querySelector('.state').textContent = labels[state];
    tiles.push(li);
  }
  $('tiles').replaceChildren(...tiles);
  drawOriginal();
}

// The original as the pass found it: its name from piece 0, its size summed
// over the pieces read, its date, time and attributes from the last piece read.
function drawOriginal() {
  let name = null, latest = null, size = 0;
  for (const [n, r] of reports) {
    if (!r.header) continue;
    if (n === 0) name = r.header.name;
    latest = r.header;
    if (r.state === 'checked' || r.state === 'checksum_failed') size += r.header.data_length;
  }
  $('o-name').textContent = name === null ? '—' : shownName(name);
  const read = Array.from(reports.values()).some(
      r => r.state === 'checked' || r.state === 'checksum_failed');
  $('o-size').textContent = !read ? '—' : bytesText(size) + (lastNumber === null ? ' so far' : '');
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
  drop.classList.remove('over');
  addFiles(event.dataTransfer.files);
});
// A file dropped beside the zone must not make the browser leave the page.
window.addEventListener('dragover', event => event.preventDefault());
window.addEventListener('drop', event => event.preventDefault());

$('check').addEventListener('click', () => start('check'));
$('restore').addEventListener('click', () => start('restore'));
$('clear').addEventListener('click', () => {
  picked.clear();
  set = null;
  clearRun();
  $('log').textContent = '';
  $('ignored').hidden = true;
  worker.postMessage({type: 'pieces', files: []});
});

// --- Splitting -------------------------------------------------------------

$('split-pick').addEventListener('change', event => {
  splitFile = event.target.files[0] || null;
  $('split-file').textContent = splitFile ? splitFile.name + ' (' + bytesText(splitFile.size) + ')' : '';
  event.target.value = '';
  draw();
});

$('split-run').addEventListener('click', () => {
  cutUrls.forEach(url => URL.revokeObjectURL(url));
  cutUrls = [];
  cut = [];
  running = 'split';
  $('log').textContent = '';
  $('split-verdict').textContent = 'Splitting…';
  $('split-verdict').className = '';
  $('split-tiles').replaceChildren();
  draw();
  worker.postMessage({type: 'split', file: splitFile, format: $('split-format').value,
                      name: $('split-name').value.trim()});
});

// Offers every piece only once all of them are written: a set cut short is
// of no use, and the splitter has taken it back.
function finishSplit(status) {
  running = null;
  const verdict = $('split-verdict');
  verdict.className = status === 0 ? 'good' : 'bad';
  verdict.textContent = status === 0 ? 'Cut into ' + cut.length + ' pieces: save each one.' :
      'The file could not be split; see the messages below.';
  const tiles = status !== 0 ? [] : cut.map((piece, n) => {
    const url = URL.createObjectURL(new Blob(piece.blobs, {type: 'application/octet-stream'}));
    cutUrls.push(url);
    const li = document.createElement('li');
    li.className = 'tile checked';
    li.innerHTML = '<span class="number"></span><span class="name"></span>' +
                   '<span class="detail"></span><a class="button"></a>';
    li.querySelector('.number').textContent = n;
    li.querySelector('.name').textContent = piece.name;
    li.querySelector('.detail').textContent = bytesText(piece.size);
    const save = li.querySelector('a');
    save.href = url;
    save.download = piece.name;
    save.textContent = 'Save';
    return li;
  });
  cut = [];
  $('split-tiles').replaceChildren(...tiles);
  draw();
}
