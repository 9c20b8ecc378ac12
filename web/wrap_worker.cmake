# Wraps the worker script in a function, so the page can make the worker from
# the function's own source text: a page opened from the disk can load a script
# but may not start a worker from a file.
file(READ ${INPUT} body)
file(WRITE ${OUTPUT} "// Generated from the meldry worker build; do not edit.\nfunction meldryWorker() {\n${body}\n}\n")
