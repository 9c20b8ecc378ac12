// The reader beside the program's worker: reads stretches of the picked files
// while the program checks and copies the stretches before them, so reading
// and checking overlap instead of taking turns.
//
// The page starts it with {port}, a MessagePort whose other end the program's
// worker holds. Over that port come {files: [File]}, which replaces the files,
// and {run, index, start, end}, which reads bytes start to end of file index
// and answers {run, index, start, bytes}: an ArrayBuffer, moved rather than
// copied, or null when the file went away or changed since it was picked.
// {run, blob, start, end} reads bytes start to end of the Blob instead and
// answers {run, start, digest}, their digest (see digest.js), or digest null
// when the browser cannot give them back. Requests are answered in the order
// they came. The reads are synchronous: a File's stream read into a given
// buffer was seen to stall in a worker.
function meldryReader() {
  const digests = meldryDigest();
  let files = [];
  self.onmessage = event => {
    const port = event.data.port;
    port.onmessage = message => {
      const request = message.data;
      if (request.files) {
        files = request.files;
        return;
      }
      if (request.blob) {
        let digest = null;
        try {
          digest = digests.add(new Uint8Array(new FileReaderSync().readAsArrayBuffer(
              request.blob.slice(request.start, request.end))), digests.fresh());
        } catch (e) {
          digest = null;
        }
        port.postMessage({run: request.run, start: request.start, digest});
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
