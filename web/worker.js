// The worker's side of the page, placed before the program's own script: keeps
// the files the user picked and runs the program when the page asks.
//
// From the page: {type: 'pieces', files: [File]} replaces the picked files and
// is answered with {type: 'pieces', numbers: [n]}, each file's piece number
// or why it is none (below 0, see meldry_web_piece_number); {type: 'peek',
// pieceName} is answered with {type: 'peek', header} (no header when the
// piece cannot be read); {type: 'run', restore: bool, pieceName} runs the
// program and ends with {type: 'done', status}; {type: 'split', file: File,
// format, name} cuts the file into pieces and ends the same way, the picked
// pieces kept aside meanwhile. In between the host and the pass post 'log',
// 'piece', 'progress', 'output', 'block' and 'finished' messages. The page
// stops a run by ending the worker and starting another.
Module['pieces'] = [];
(function () {
  let ready = false;
  const waiting = [];

  function handle(message) {
    if (message.type === 'pieces') {
      Module['pieces'] = message.files;
      const numbers = message.files.map(file =>
        Module.ccall('meldry_web_piece_number', 'number', ['string'], [file.name]));
      postMessage({type: 'pieces', numbers: numbers});
    } else if (message.type === 'peek') {
      Module.ccall('meldry_web_peek', null, ['string'], [message.pieceName]);
      Module['readWindow'] = null;
    } else if (message.type === 'run') {
      const status = Module.ccall('meldry_web_run', 'number', ['number', 'string'],
                                  [message.restore ? 1 : 0, message.pieceName]);
      // The host's last read window and any batch of a run that stopped
      // short are of no use to the next run.
      Module['readWindow'] = null;
      Module['batch'] = null;
      postMessage({type: 'done', status: status});
    } else if (message.type === 'split') {
      const pieces = Module['pieces'];
      Module['pieces'] = [message.file];
      const status = Module.ccall('meldry_web_split', 'number', ['string', 'string', 'string'],
                                  [message.file.name, message.format, message.name]);
      Module['pieces'] = pieces;
      Module['readWindow'] = null;
      postMessage({type: 'done', status: status});
    }
  }

  Module['onRuntimeInitialized'] = function () {
    ready = true;
    waiting.splice(0).forEach(handle);
  };
  self.onmessage = function (event) {
    if (ready) handle(event.data); else waiting.push(event.data);
  };
})();
