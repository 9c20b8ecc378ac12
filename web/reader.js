// The reader beside the program's worker: reads stretches of the picked files
// while the program checks and copies the stretches before them, so reading
// and checking overlap instead of taking turns.
//
// The page starts it with {port}, a MessagePort whose other end the program's
// worker holds. Over that port come {files: [File]}, which replaces the files,
// and {run, index, start, end}, which reads bytes start to end of file index
// and answers {run, index, start, bytes}: an ArrayBuffer, moved rather than
// copied, or null when the file went away or changed since it was picked.
// Requests are answered in the order they came. The reads are synchronous:
// a File's stream read into a given buffer was seen to stall in a worker.
function meldryReader() {
  let files = [];
  self.onmessage = event => {
    const port = event.data.port;
    port.onmessage = message => {
      const request = message.data;
      if (request.files) {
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
      port.postMessage({run: request.run, index: request.index, start: request.start, bytes},
                       bytes ? [bytes] : []);
    };
  };
}
