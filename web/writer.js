// The writer beside the program's worker: makes each batch of the recreated
// file into a Blob on a thread of its own, as copying a batch into the
// browser's store costs about as much as checking it, so the two overlap
// instead of taking turns.
//
// The page starts it with {port}, a MessagePort whose other end the program's
// worker holds. Each {block, run} that comes over it, a Uint8Array, is answered
// with {blob, block, run}: a Blob holding a copy of the bytes, and the same bytes
// handed back (moved, not copied) for the next batch. Batches are answered in
// the order they came, each with the run it came with.
function meldryWriter() {
  self.onmessage = event => {
    const port = event.data.port;
    port.onmessage = message => {
      const {block, run} = message.data;
      port.postMessage({blob: new Blob([block]), block, run}, [block.buffer]);
    };
  };
}
