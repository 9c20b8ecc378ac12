// The writer beside the program's worker: makes each batch of the recreated
// file into a Blob on a thread of its own, as copying a batch into the
// browser's store costs about as much as checking it, so the two overlap
// instead of taking turns.
//
// The page starts it with a MessagePort whose other end the program's worker
// holds; each 'batch' that comes over it is answered with 'made' (see
// messages.js): a Blob holding a copy of the bytes, and the same bytes handed
// back (moved, not copied) for the next batch. Batches are answered in the
// order they came, each with the run it came with.
function meldryWriter() {
  self.onmessage = event => {
    const port = messages.took(event.data).port;
    port.onmessage = message => {
      const {block, run} = messages.took(message.data);
      messages.post(port, {type: 'made', blob: new Blob([block]), block, run}, [block.buffer]);
    };
  };
}
