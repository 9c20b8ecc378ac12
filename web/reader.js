// The reader beside the program's worker: reads stretches of the picked files
// while the program checks and copies the stretches before them, so reading
// and checking overlap instead of taking turns.
//
// The page starts it with a MessagePort whose other end the program's worker
// holds; over it come 'files' and 'read', answered with 'stretch' (see
// messages.js). Requests are answered in the order they came. The reads are
// synchronous: a File's stream read into a given buffer was seen to stall in
// a worker.
function meldryReader() {
  let files = [];
  self.onmessage = event => {
    const port = messages.took(event.data).port;
    port.onmessage = message => {
      const request = messages.took(message.data);
      if (request.type === 'files') {
        files = request.files;
        return;
      }
      let bytes = null;
      try {
        bytes = new FileReaderSync().readAsArrayBuffer(
            files[request.index].slice(request.start, request.end));
      } catch (e) {
        bytes = null;
      }
      messages.post(port, {type: 'stretch', run: request.run, index: request.index,
                           start: request.start, bytes}, bytes ? [bytes] : []);
    };
  };
}
